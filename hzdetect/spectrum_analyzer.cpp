#include "spectrum_analyzer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>

#include "fft/fft_kernel.h"

CSpectrumAnalyzer::CSpectrumAnalyzer() : m_pi(std::atan(1.0) * 4.0), m_spectrum(nullptr) {}

CSpectrumAnalyzer::~CSpectrumAnalyzer() { delete[] m_spectrum; }

namespace {

bool IsPowerOfTwo(uint32_t v) { return v >= 2 && (v & (v - 1)) == 0; }

}  // namespace

void CSpectrumAnalyzer::Analyze(const float* samples, uint32_t sampleCount, uint32_t size,
                                int32_t direction) {
  delete[] m_spectrum;
  m_spectrum = nullptr;
  m_peakBin = 0;
  // Anything but a power of two would run the reorder past the array.
  if (!IsPowerOfTwo(size)) return;
  const size_t n = 2 * static_cast<size_t>(size);
  // Too large for this address space: a new-expression would throw, not fail.
  if (n / 2 != size || n > static_cast<size_t>(PTRDIFF_MAX) / sizeof(float)) return;
  float* a = new (std::nothrow) float[n];
  if (a == nullptr) return;
  m_spectrum = a;

  FftTransform(a, samples, std::min<size_t>(sampleCount, size), size, m_pi, direction);
  const size_t best = FftStrongestFloatIndex(a, size);
  m_peakBin = static_cast<uint32_t>(std::floor(static_cast<float>(best) * 0.5f));
}
