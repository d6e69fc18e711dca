#include "spectrum_analyzer.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

CSpectrumAnalyzer::CSpectrumAnalyzer() : m_pi(std::atan(1.0) * 4.0), m_spectrum(nullptr) {}

CSpectrumAnalyzer::~CSpectrumAnalyzer() { delete[] m_spectrum; }

// Bit-reversal permutation in one pass over the first half; each exchange there
// brings its mirror exchange in the second half.
void SpectrumReorder(float* a, size_t n) {
  size_t j = 0;
  for (size_t i = 0; i < n / 2; i += 2) {
    if (j > i) {
      std::swap(a[j], a[i]);
      std::swap(a[j + 1], a[i + 1]);
      if (j / 2 < n / 4) {
        std::swap(a[n - i - 2], a[n - j - 2]);
        std::swap(a[n - i - 1], a[n - j - 1]);
      }
    }
    size_t m = n / 2;
    while (m >= 2 && j >= m) {
      j -= m;
      m /= 2;
    }
    j += m;
  }
}

namespace {

bool IsPowerOfTwo(uint32_t v) { return v >= 2 && (v & (v - 1)) == 0; }

// Storage is float; every step is done in double and rounded only on store.
void Butterflies(float* a, size_t n, double pi, int32_t direction) {
  size_t mmax = 2;
  while (n > mmax) {
    size_t istep = 2 * mmax;
    double theta = ((pi * 2.0) / static_cast<double>(mmax)) * static_cast<double>(direction);
    double wtemp = std::sin(theta * 0.5);
    double wpr = (wtemp * wtemp) * -2.0;
    double wpi = std::sin(theta);
    double wr = 1.0;
    double wi = 0.0;
    // Positions count from 1, as the recurrence was written: element p is a[p-1], a[p].
    for (size_t m = 1; m < mmax; m += 2) {
      for (size_t i = m; i <= n; i += istep) {
        size_t j = i + mmax;
        double tempr = wr * static_cast<double>(a[j - 1]) - wi * static_cast<double>(a[j]);
        double tempi = wr * static_cast<double>(a[j]) + wi * static_cast<double>(a[j - 1]);
        a[j - 1] = static_cast<float>(static_cast<double>(a[i - 1]) - tempr);
        a[j] = static_cast<float>(static_cast<double>(a[i]) - tempi);
        a[i - 1] = static_cast<float>(static_cast<double>(a[i - 1]) + tempr);
        a[i] = static_cast<float>(static_cast<double>(a[i]) + tempi);
      }
      wtemp = wr;
      wr = (wr * wpr - wi * wpi) + wr;
      wi = wi * (wpr + 1.0) + wpi * wtemp;
    }
    mmax = istep;
  }
}

double Power(const float* a, size_t k) {
  return std::pow(static_cast<double>(a[k + 1]), 2.0) + std::pow(static_cast<double>(a[k]), 2.0);
}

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

  for (size_t k = 0; k < size; ++k) {
    a[2 * k] = k < sampleCount ? samples[k] : 0.0f;
    a[2 * k + 1] = 0.0f;
  }
  SpectrumReorder(a, n);
  Butterflies(a, n, m_pi, direction);

  size_t best = 0;
  double bestPower = Power(a, best);
  for (size_t k = 2; k <= size; k += 2) {
    double p = Power(a, k);
    if (p > bestPower) {
      best = k;
      bestPower = p;
    }
  }
  m_peakBin = static_cast<uint32_t>(std::floor(static_cast<float>(best) * 0.5f));
}
