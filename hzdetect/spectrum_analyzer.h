// In-place radix-2 complex FFT over interleaved float pairs, and the search for
// the strongest positive-frequency bin.
#pragma once

#include <cstddef>
#include <cstdint>

class CSpectrumAnalyzer {
 public:
  CSpectrumAnalyzer();
  ~CSpectrumAnalyzer();
  CSpectrumAnalyzer(const CSpectrumAnalyzer&) = delete;
  CSpectrumAnalyzer& operator=(const CSpectrumAnalyzer&) = delete;

  // size is the transform length in complex points: a power of two, at least 2.
  // Leaves the strongest bin of 0 ... size/2 in m_peakBin and the spectrum in
  // m_spectrum (re at 2k, im at 2k+1).
  void Analyze(const float* samples, uint32_t sampleCount, uint32_t size, int32_t direction);

  double m_pi;
  uint32_t m_peakBin;
  float* m_spectrum;
};
