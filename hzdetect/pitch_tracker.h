// The note being played, as a tuner hears it: the fundamental of one buffer of
// 16-bit samples, in hundredths of a hertz, or 0 where nothing pitched sounds.
//
// Integer arithmetic only, so every target gives the same value for the same
// samples, and no soft-float call where the processor has no FPU.
#pragma once

#include <cstdint>

class CPitchTracker {
 public:
  static constexpr uint32_t kSamples = 4096;  // one capture buffer
  static constexpr uint32_t kHeard = 2048;    // its latest half, what is heard
  static constexpr int32_t kRate = 16384;     // samples a second

  // The fundamental heard in the latest kHeard of samples[0 .. kSamples), in
  // hundredths of a hertz (44000 = 440.00 Hz), or 0. Works in the object's own
  // scratch space: one caller at a time.
  int32_t Estimate(const int16_t* samples);

 private:
  int16_t m_level[kHeard];  // without the mean, scaled
  int16_t m_full[kHeard];
  int16_t m_coarse[kHeard / 4];
};
