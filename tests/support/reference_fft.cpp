/*
 * Copies real samples into interleaved complex floats, zero-filled to size, reorders them by
 * bit-reversed index and runs radix-2 butterfly passes in place. Twiddles advance by a double
 * recurrence, while butterfly results round back to float. The peak search then reads that
 * spectrum.
 */
#include "support/reference_fft.h"

#include <cmath>
#include <utility>

ReferenceSpectrum ReferenceAnalyze(const float* samples, uint32_t sampleCount, uint32_t size,
                                   int32_t direction) {
  const size_t n = 2 * size_t(size);
  std::vector<float> a(n);
  for (size_t k = 0; k < size; ++k) {
    a[2 * k] = k < sampleCount ? samples[k] : 0.0f;
    a[2 * k + 1] = 0.0f;
  }

  size_t j = 0;
  for (size_t i = 0; i < n / 2; i += 2) {
    if (j > i) {
      std::swap(a[j], a[i]);
      std::swap(a[j + 1], a[i + 1]);
      // With both indices in the lower half, their mirrored pair, which i never reaches, is
      // swapped too: size 16 swaps bins 2 and 4, then 13 and 11.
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

  // Positions count from 1 here, as the algorithm writes them.
  const double pi = std::atan(1.0) * 4.0;
  size_t mmax = 2;
  while (n > mmax) {
    const size_t istep = 2 * mmax;
    const double theta = ((pi * 2.0) / double(mmax)) * double(direction);
    double wtemp = std::sin(theta * 0.5);
    const double wpr = (wtemp * wtemp) * -2.0;
    const double wpi = std::sin(theta);
    double wr = 1.0;
    double wi = 0.0;
    for (size_t m = 1; m < mmax; m += 2) {
      for (size_t i = m; i <= n; i += istep) {
        const size_t k = i + mmax;
        const double tempr = wr * double(a[k - 1]) - wi * double(a[k]);
        const double tempi = wr * double(a[k]) + wi * double(a[k - 1]);
        // Differences are stored first, since the sums overwrite a[i - 1] and a[i].
        a[k - 1] = float(double(a[i - 1]) - tempr);
        a[k] = float(double(a[i]) - tempi);
        a[i - 1] = float(double(a[i - 1]) + tempr);
        a[i] = float(double(a[i]) + tempi);
      }
      // The wi update needs wr from before this step.
      wtemp = wr;
      wr = (wr * wpr - wi * wpi) + wr;
      wi = wi * (wpr + 1.0) + wpi * wtemp;
    }
    mmax = istep;
  }

  size_t best = 0;
  double bestPower = std::pow(double(a[1]), 2.0) + std::pow(double(a[0]), 2.0);
  // Covers bins up to size / 2; equal power keeps the lower bin.
  for (size_t k = 2; k <= size; k += 2) {
    const double power = std::pow(double(a[k + 1]), 2.0) + std::pow(double(a[k]), 2.0);
    if (power > bestPower) {
      best = k;
      bestPower = power;
    }
  }
  return {std::move(a), uint32_t(std::floor(float(best) * 0.5f))};
}
