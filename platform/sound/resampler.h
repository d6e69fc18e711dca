// One channel from one rate to another with libsoxr's streaming resampler
// (high quality), its state kept from call to call and flushed at the end.
#pragma once

#include <cstddef>
#include <memory>

#include "refusal.h"

struct soxr;

class Resampler {
 public:
  // Null with *refusal set when libsoxr refuses the rates.
  static std::unique_ptr<Resampler> Create(double inRate, double outRate, Refusal* refusal);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Takes up to inFrames frames (*used says how many) and writes up to room
  // frames to out; returns how many it wrote.
  size_t Process(const float* in, size_t inFrames, size_t* used, float* out, size_t room);
  // Once the input has ended: the frames still held back; 0 when none are left.
  size_t Flush(float* out, size_t room);
  // Output frames for one input frame.
  double ratio() const { return m_ratio; }

 private:
  Resampler(soxr* s, double ratio) : m_soxr(s), m_ratio(ratio) {}
  soxr* m_soxr;
  double m_ratio;
};
