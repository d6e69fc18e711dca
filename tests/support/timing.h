// How long a call took, for tests that bound waits on a device.
#pragma once

#include <chrono>

namespace testtiming {

using Clock = std::chrono::steady_clock;

inline double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Runs fn and says how long it took, in seconds.
template <class Fn>
double Timed(Fn fn) {
  auto t0 = Clock::now();
  fn();
  return Since(t0);
}

}  // namespace testtiming
