// The C exports of both libraries, typed by their declarations in include/.
#pragma once

#include "library.h"
#include "quenlo_hzdetect.h"
#include "quenlo_led.h"

namespace hostkit {

struct DetectorExports {
  decltype(&HZCheckStart) start = nullptr;
  decltype(&HZCheckStop) stop = nullptr;
  decltype(&HZReturnChar) text = nullptr;
  decltype(&HZReturnPitch) pitch = nullptr;

  // False (with the first missing name in *missing) unless every export is bound.
  bool Bind(const Library& lib, const char** missing = nullptr) {
    const char* gap = !lib.Bind("HZCheckStart", &start)    ? "HZCheckStart"
                      : !lib.Bind("HZCheckStop", &stop)    ? "HZCheckStop"
                      : !lib.Bind("HZReturnChar", &text)   ? "HZReturnChar"
                      : !lib.Bind("HZReturnPitch", &pitch) ? "HZReturnPitch"
                                                           : nullptr;
    if (missing != nullptr) *missing = gap;
    return gap == nullptr;
  }
};

struct LedExports {
  decltype(&InitLED) init = nullptr;
  decltype(&LEDPower) power = nullptr;

  bool Bind(const Library& lib, const char** missing = nullptr) {
    const char* gap = !lib.Bind("InitLED", &init)     ? "InitLED"
                      : !lib.Bind("LEDPower", &power) ? "LEDPower"
                                                      : nullptr;
    if (missing != nullptr) *missing = gap;
    return gap == nullptr;
  }
};

// What a host can tell its user for HZCheckStart's status.
inline const char* StartStatusText(int32_t status) {
  switch (status) {
    case QUENLO_HZ_STARTED:
      return "recording";
    case QUENLO_HZ_NO_DEVICE:
      return "no capture device";
    case QUENLO_HZ_QUEUE_FAILED:
      return "the capture buffer could not be queued";
    case QUENLO_HZ_START_FAILED:
      return "recording could not be started";
    default:
      return "unexpected status";
  }
}

}  // namespace hostkit
