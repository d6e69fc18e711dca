// The transform and peak search as the algorithm states them, with nothing made
// faster: what every kernel family must match bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ReferenceSpectrum {
  std::vector<float> a;  // re at 2k, im at 2k+1
  uint32_t peakBin;
};

// size: a power of two, at least 2; samples beyond size are ignored.
ReferenceSpectrum ReferenceAnalyze(const float* samples, uint32_t sampleCount, uint32_t size,
                                   int32_t direction);
