#include <cstdio>
#include <exception>

#include "detector_state.h"
#include "lock.h"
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

// The POSIX layer allocates and starts threads inside these calls. Whatever it
// throws becomes the call's failure, so no exception reaches the host and the
// status code still names the step that failed.
template <class Fn, class... Args>
MMRESULT NoThrow(Fn fn, Args... args) noexcept {
  try {
    return fn(args...);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "QuenloHZDetect: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "QuenloHZDetect: the capture device failed\n");
  }
  return MMSYSERR_NOMEM;
}

const UINT kHeaderSize = sizeof(WAVEHDR);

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
  DWORD_PTR callback = reinterpret_cast<DWORD_PTR>(&WaveInProc);
  DWORD_PTR instance = 0;
  DWORD flags = CALLBACK_FUNCTION;
  if (NoThrow(waveInOpen, &g_hWaveIn, WAVE_MAPPER, &format, callback, instance, flags) != MMSYSERR_NOERROR) {
    g_hWaveIn = nullptr;
    return 1;
  }
  g_waveHdr.lpData = g_captureBuffer;
  g_waveHdr.dwBufferLength = kCaptureBytes;
  g_waveHdr.dwBytesRecorded = 0;
  g_waveHdr.dwUser = 0;
  g_waveHdr.dwFlags = 0;
  g_waveHdr.dwLoops = 0;
  NoThrow(waveInPrepareHeader, g_hWaveIn, &g_waveHdr, kHeaderSize);
  if (NoThrow(waveInAddBuffer, g_hWaveIn, &g_waveHdr, kHeaderSize) != MMSYSERR_NOERROR) return 2;
  if (NoThrow(waveInStart, g_hWaveIn) != MMSYSERR_NOERROR) return 3;
  return 999;
}

// The one halt for stop, restart and unload: nothing is queued again, the device
// stops and hands back its buffer, the header is released; only the close depends
// on where the halt runs.
void HaltCapture(bool mayClose) {
  if (g_hWaveIn == nullptr) return;
  // First, so that the buffer handed back below is not queued again.
  g_stopRequested.store(1);
  NoThrow(waveInStop, g_hWaveIn);
  // A buffer queued but never started is only handed back by a reset.
  NoThrow(waveInReset, g_hWaveIn);
  NoThrow(waveInUnprepareHeader, g_hWaveIn, &g_waveHdr, kHeaderSize);
  // A handle that may not be closed here is left behind: no callback comes any more.
  if (!mayClose || NoThrow(waveInClose, g_hWaveIn) == MMSYSERR_NOERROR) g_hWaveIn = nullptr;
}

}  // namespace

void CloseCapture() { HaltCapture(true); }

void CloseCaptureForUnload() {
  // At process exit the audio threads are gone already: nothing to stop.
  if (ProcessIsExiting()) return;
  HaltCapture(UnloadMayCloseDevice());
}

extern "C" {

QUENLO_HZ_API QuenloChar* HZReturnChar(void) { return g_resultText; }

QUENLO_HZ_API int32_t HZCheckStart(void) {
  ExportTurn turn;
  // A second start must not open over a live device or refill a header in use.
  CloseCapture();
  g_bufferCount.store(0);
  return StartCapture();
}

QUENLO_HZ_API int32_t HZCheckStop(void) {
  ExportTurn turn;
  g_stopRequested.store(1);
  CloseCapture();
  return g_bufferCount.load();
}

}  // extern "C"
