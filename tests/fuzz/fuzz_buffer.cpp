// Any 8192 bytes of capture, through the data notification: the published text is
// always 1 to 4 digits, a value from 0 to 4096, with its terminator in place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "detector_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::memset(g_captureBuffer, 0, kCaptureBytes);
  std::memcpy(g_captureBuffer, data, size < kCaptureBytes ? size : kCaptureBytes);
  g_skipNext = 0;
  g_stopRequested = 0;
  WaveInProc(nullptr, WIM_DATA, 0, 0, 0);
  int digits = 0, value = 0;
  while (digits < 5 && g_resultText[digits] != 0) {
    if (g_resultText[digits] < '0' || g_resultText[digits] > '9') std::abort();
    value = value * 10 + (g_resultText[digits] - '0');
    ++digits;
  }
  if (digits < 1 || digits > 4 || g_resultText[4] != 0 || value > 4096) std::abort();
  if (digits > 1 && g_resultText[0] == '0') std::abort();  // no leading zeros
  return 0;
}
