#include "detector_state.h"
#include "quenlo_hzdetect.h"
#include "unload.h"

static_assert(sizeof(void*) != 4 || sizeof(WAVEHDR) == 32, "the 32-bit wave header is 32 bytes");

namespace {

// Starts and stops from several host threads take turns; the audio thread never
// takes this lock, and HZReturnChar does not need it.
SRWLOCK g_exportLock = SRWLOCK_INIT;

class ExportTurn {
 public:
  ExportTurn() { AcquireSRWLockExclusive(&g_exportLock); }
  ~ExportTurn() { ReleaseSRWLockExclusive(&g_exportLock); }
  ExportTurn(const ExportTurn&) = delete;
  ExportTurn& operator=(const ExportTurn&) = delete;
};

const UINT kHeaderSize = sizeof(WAVEHDR);

// The waveform calls throw nothing: winmm is C, and the POSIX layer turns what its
// threads and allocations throw into MMSYSERR_NOMEM, the call's own failure.

int32_t StartCapture() {
  g_stopRequested.store(0);
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = static_cast<DWORD>(g_sampleRate);
  format.nAvgBytesPerSec = static_cast<DWORD>(kBytesPerSample * g_sampleRate);
  format.nBlockAlign = kBytesPerSample;
  format.wBitsPerSample = 8 * kBytesPerSample;
  format.cbSize = 0;
  DWORD_PTR callback = reinterpret_cast<DWORD_PTR>(&WaveInProc);
  DWORD_PTR instance = 0;
  DWORD flags = CALLBACK_FUNCTION;
  if (waveInOpen(&g_hWaveIn, WAVE_MAPPER, &format, callback, instance, flags) != MMSYSERR_NOERROR) {
    g_hWaveIn = nullptr;
    return QUENLO_HZ_NO_DEVICE;
  }
  g_waveHdr.lpData = g_captureBuffer;
  g_waveHdr.dwBufferLength = kCaptureBytes;
  g_waveHdr.dwBytesRecorded = 0;
  g_waveHdr.dwUser = 0;
  g_waveHdr.dwFlags = 0;
  g_waveHdr.dwLoops = 0;
  waveInPrepareHeader(g_hWaveIn, &g_waveHdr, kHeaderSize);
  if (waveInAddBuffer(g_hWaveIn, &g_waveHdr, kHeaderSize) != MMSYSERR_NOERROR) return QUENLO_HZ_QUEUE_FAILED;
  if (waveInStart(g_hWaveIn) != MMSYSERR_NOERROR) return QUENLO_HZ_START_FAILED;
  return QUENLO_HZ_STARTED;
}

// Stop, restart and unload all end capture here: nothing is queued again, the
// device stops and hands back its buffer, the header is released; only the close
// depends on where this runs.
void StopCapture(bool mayClose) {
  // First, so that the buffer handed back below is not queued again.
  g_stopRequested.store(1);
  g_recording.store(0);
  if (g_hWaveIn == nullptr) return;
  waveInStop(g_hWaveIn);
  // A buffer queued but never started is only handed back by a reset.
  waveInReset(g_hWaveIn);
  waveInUnprepareHeader(g_hWaveIn, &g_waveHdr, kHeaderSize);
  // A handle that may not be closed here is left behind: no callback comes any more.
  if (!mayClose || waveInClose(g_hWaveIn) == MMSYSERR_NOERROR) g_hWaveIn = nullptr;
}

// The same as CloseCapture as the library goes away, within what the platform
// allows there.
void CloseCaptureForUnload() {
  UnloadCapture what = CaptureAtUnload();
  if (what != UnloadCapture::Nothing) StopCapture(what == UnloadCapture::Close);
}

// A library unloaded while recording stops its device before the analyzer and
// the code go away.
struct UnloadGuard {
  ~UnloadGuard() { CloseCaptureForUnload(); }
};

}  // namespace

void CloseCapture() { StopCapture(true); }

void ForgetStalePitch() {
  if (g_recording.load() == 0) return;
  const uint32_t last = g_lastDataTick.load();
  if (GetTickCount() - last <= kSilenceMs) return;
  int32_t seen = g_pitch.load();
  // As for the text: a pitch published meanwhile stands.
  if (seen != 0 && g_pitch.compare_exchange_strong(seen, 0) && g_lastDataTick.load() != last) {
    int32_t none = 0;
    g_pitch.compare_exchange_strong(none, seen);
  }
}

void ForgetStaleText() {
  if (g_recording.load() == 0) return;
  const uint32_t last = g_lastDataTick.load();
  if (GetTickCount() - last <= kSilenceMs) return;
  uint64_t seen = __atomic_load_n(TextSlots(), __ATOMIC_ACQUIRE);
  if (seen == 0) return;
  // Only the value seen is emptied: an estimate published meanwhile stands, and
  // so does this one if a buffer came in while it was being emptied.
  if (__atomic_compare_exchange_n(TextSlots(), &seen, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE) &&
      g_lastDataTick.load() != last) {
    uint64_t empty = 0;
    __atomic_compare_exchange_n(TextSlots(), &empty, seen, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  }
}

extern "C" {

QUENLO_HZ_API QuenloChar* HZReturnChar(void) {
  ForgetStaleText();
  return g_resultText;
}

QUENLO_HZ_API int32_t HZReturnPitch(void) {
  ForgetStalePitch();
  return g_pitch.load();
}

QUENLO_HZ_API int32_t HZCheckStart(void) {
  ExportTurn turn;
  // Built at the first start: after every static object (all are built at load),
  // so destroyed before them, g_analyzer among them, in whatever file; and
  // before the first device opens, so at exit it still runs after the capture
  // layer has noted the exit.
  static UnloadGuard unloadGuard;
  // A second start must not open over a live device or refill a header in use.
  CloseCapture();
  g_bufferCount.store(0);
  g_lastDataTick.store(GetTickCount());
  int32_t status = StartCapture();
  g_recording.store(status == QUENLO_HZ_STARTED ? 1 : 0);
  return status;
}

QUENLO_HZ_API int32_t HZCheckStop(void) {
  ExportTurn turn;
  CloseCapture();
  return g_bufferCount.load();
}

}  // extern "C"
