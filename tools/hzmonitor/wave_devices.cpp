// Windows: the waveform-audio input devices winmm knows. The detector opens the
// wave mapper, which records from the one chosen in Windows's sound settings.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <cstdio>
#include <string>

#include "devices.h"

namespace {

std::string Utf8(const WCHAR* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return "";
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &s[0], n, nullptr, nullptr);
  s.resize(static_cast<size_t>(n - 1));
  return s;
}

}  // namespace

bool ListCaptureDevices() {
  UINT count = waveInGetNumDevs();
  if (count == 0) std::fprintf(stderr, "hzmonitor: winmm knows no recording device\n");
  bool written = true;
  for (UINT id = 0; id < count; ++id) {
    WAVEINCAPSW caps{};
    MMRESULT r = waveInGetDevCapsW(id, &caps, sizeof caps);
    if (r != MMSYSERR_NOERROR) {
      std::fprintf(stderr, "hzmonitor: cannot read the capabilities of device %u (winmm error %u)\n", id, r);
      return false;
    }
    written = std::printf("%u: %s\n    %u channel%s\n", id, Utf8(caps.szPname).c_str(), caps.wChannels,
                          caps.wChannels == 1 ? "" : "s") >= 0 &&
              written;
  }
  if (std::fflush(stdout) != 0 || !written) {
    std::fprintf(stderr, "hzmonitor: cannot write the list of devices\n");
    return false;
  }
  return true;
}
