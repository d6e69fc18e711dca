#include "detector_state.h"
#include "quenlo_hzdetect.h"

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(WAVEHDR) == 32, "the 32-bit wave header is 32 bytes");
#endif

namespace {

int32_t StartCapture() {
  g_stopRequested.store(0);
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = static_cast<DWORD>(g_sampleRate);
  format.nAvgBytesPerSec = static_cast<DWORD>(2 * g_sampleRate);
  format.nBlockAlign = 2;
  format.wBitsPerSample = 16;
  format.cbSize = 0;
  if (waveInOpen(&g_hWaveIn, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&WaveInProc), 0,
                 CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
    g_hWaveIn = nullptr;
    return 1;
  }
  g_waveHdr.lpData = g_captureBuffer;
  g_waveHdr.dwBufferLength = kCaptureBytes;
  g_waveHdr.dwBytesRecorded = 0;
  g_waveHdr.dwUser = 0;
  g_waveHdr.dwFlags = 0;
  g_waveHdr.dwLoops = 0;
  waveInPrepareHeader(g_hWaveIn, &g_waveHdr, sizeof(WAVEHDR));
  if (waveInAddBuffer(g_hWaveIn, &g_waveHdr, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return 2;
  if (waveInStart(g_hWaveIn) != MMSYSERR_NOERROR) return 3;
  return 999;
}

}  // namespace

void CloseCapture() {
  if (g_hWaveIn == nullptr) return;
  // First, so that the buffer handed back below is not queued again.
  g_stopRequested.store(1);
  waveInStop(g_hWaveIn);
  // A buffer queued but never started is only handed back by a reset.
  waveInReset(g_hWaveIn);
  waveInUnprepareHeader(g_hWaveIn, &g_waveHdr, sizeof(WAVEHDR));
  if (waveInClose(g_hWaveIn) == MMSYSERR_NOERROR) g_hWaveIn = nullptr;
}

#ifdef _WIN32
namespace {
bool g_processExiting;
}

// The runtime calls this before it destroys the statics at detach.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH) g_processExiting = reserved != nullptr;
  return TRUE;
}

void CloseCaptureForUnload() {
  // At process exit the audio threads are gone already: nothing to stop.
  if (g_hWaveIn == nullptr || g_processExiting) return;
  // Unloading runs under the loader lock, where waveInClose would wait for the
  // audio thread, which waits for that lock. Stopping and handing the buffer
  // back is enough for no callback to come; the device handle is left behind.
  g_stopRequested.store(1);
  waveInStop(g_hWaveIn);
  waveInReset(g_hWaveIn);
  waveInUnprepareHeader(g_hWaveIn, &g_waveHdr, sizeof(WAVEHDR));
  g_hWaveIn = nullptr;
}
#else
void CloseCaptureForUnload() { CloseCapture(); }
#endif

extern "C" {

QUENLO_HZ_API QuenloChar* HZReturnChar(void) { return g_resultText; }

QUENLO_HZ_API int32_t HZCheckStart(void) {
  // A second start must not open over a live device or refill a header in use.
  CloseCapture();
  g_bufferCount.store(0);
  return StartCapture();
}

QUENLO_HZ_API int32_t HZCheckStop(void) {
  g_stopRequested.store(1);
  CloseCapture();
  return g_bufferCount.load();
}

}  // extern "C"
