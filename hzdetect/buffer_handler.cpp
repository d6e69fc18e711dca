#include <cstring>

#include "detector_state.h"

namespace {

// The host reads the text at any moment through its pointer: the four digit slots
// change in one 64-bit store and the terminator after them never moves, so a
// reader always finds at most four digits and an end.
void PublishText(const WCHAR* text) {
  if (wcslen(text) > static_cast<size_t>(kResultSlots)) return;
  WCHAR slots[kResultSlots] = {};
  std::memcpy(slots, text, wcslen(text) * sizeof(WCHAR));
  uint64_t packed;
  static_assert(sizeof packed == sizeof slots, "four 16-bit slots make one word");
  std::memcpy(&packed, slots, sizeof packed);
  __atomic_store_n(TextSlots(), packed, __ATOMIC_RELEASE);
}

void AnalyzeCopy() {
  for (uint32_t k = 0; k < kWordsAnalysed; ++k) g_samples[k] = static_cast<float>(g_analysisWords[k]);
  g_analyzer.Analyze(g_samples, kWordsAnalysed, kTransformSize, 1);
  int value = static_cast<int>(g_analyzer.m_peakBin >> 1);

  char narrow[16];
  WCHAR wide[16] = {};
  _itoa(value, narrow, 10);
  MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide, static_cast<int>(strlen(narrow) + 1));
  PublishText(wide);
}

// Every buffer, from its own 16-bit samples (little-endian in the capture
// format), beside the text's analysis and apart from it. The tracker hears only
// the latest part of the buffer, so only that is taken.
void TrackPitch() {
  static int16_t samples[kCaptureSamples];
  constexpr uint32_t first = kCaptureSamples - CPitchTracker::kHeard;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(g_analysisWords);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(samples + first, bytes + 2 * first, 2 * CPitchTracker::kHeard);
#else
  for (uint32_t k = first; k < kCaptureSamples; ++k)
    samples[k] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8)));
#endif
  g_pitch.store(g_pitchTracker.Estimate(samples));
}

}  // namespace

void CALLBACK WaveInProc(HWAVEIN hwi, UINT uMsg, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  // Capture stopped delivering: a dead microphone is no estimate, not the last one.
  if (uMsg == WIM_STALLED) {
    if (g_stopRequested.load() == 0) {
      PublishText(WSTR(""));
      g_pitch.store(0);
    }
    return;
  }
  if (uMsg != WIM_DATA) return;
  g_lastDataTick.store(GetTickCount());
  if (g_stopRequested.load() == 0) {
    // The analysis reads the copy as 32-bit words, so each value pairs two samples:
    // 65536 x the later one plus the earlier one's unsigned 16-bit pattern. Values
    // come 8192 a second, so the 16384-point transform's bins are 0.5 Hz apart and
    // the published number (the bin halved) runs from 0 to 4096; a tone above
    // 4096 Hz folds to 8192 Hz minus the tone.
    std::memcpy(g_analysisWords, g_captureBuffer, kCaptureBytes);
    // Capture goes on while the copy is analysed.
    g_waveHdr.dwBytesRecorded = 0;
    waveInAddBuffer(hwi, &g_waveHdr, sizeof(WAVEHDR));
    if (g_skipNext.load(std::memory_order_relaxed) == 0) {
      AnalyzeCopy();
      g_skipNext.store(1, std::memory_order_relaxed);
    } else {
      g_skipNext.store(0, std::memory_order_relaxed);
    }
    TrackPitch();
  }
  g_bufferCount.fetch_add(1);
}
