// Built where ALSA is absent: only the file-backed source can capture, so no
// device can be named.
#include <cstdio>

#include "devices.h"

bool ListCaptureDevices() {
  std::fprintf(stderr, "hzmonitor: built without ALSA: there are no devices to list\n");
  return false;
}
