// Analyze with arbitrary sample values (NaN, infinities, huge) and sizes: never
// out of bounds, and the peak is always a bin from 0 to size/2.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "spectrum_analyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  // Mostly powers of two up to 2^14, sometimes any size up to 2^14.
  uint32_t shape = data[0];
  uint32_t transform = shape < 200 ? (1u << (shape % 15)) : ((data[1] << 8 | data[2]) & 0x3FFF);
  uint32_t sampleCount = (data[3] << 8 | data[4]) & 0x7FFF;
  int32_t direction = data[5] & 1 ? 1 : -1;
  data += 6;
  size -= 6;
  std::vector<float> samples(size / sizeof(float));
  if (!samples.empty()) std::memcpy(samples.data(), data, samples.size() * sizeof(float));
  // The analyzer reads at most min(sampleCount, size) samples: give it no more.
  if (sampleCount > samples.size()) sampleCount = static_cast<uint32_t>(samples.size());
  static CSpectrumAnalyzer analyzer;
  analyzer.Analyze(samples.data(), sampleCount, transform, direction);
  bool valid = transform >= 2 && (transform & (transform - 1)) == 0;
  if (valid && analyzer.m_spectrum == nullptr) std::abort();
  if (!valid && (analyzer.m_spectrum != nullptr || analyzer.m_peakBin != 0)) std::abort();
  if (valid && analyzer.m_peakBin > transform / 2) std::abort();
  return 0;
}
