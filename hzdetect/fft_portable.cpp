// The kernel family in plain C++, for any target.
#include "fft_kernel.h"
#include "fft_stages.h"

namespace {

struct Scalar {
  // Sweep takes one complex element per step whatever mmax is, so it ignores its width argument
  // and reads only wr[0] and wi[0].
  static size_t Width(size_t) { return 1; }
  static void Sweep(float* p, const float* end, size_t istep, size_t mmax, size_t, const double* wr,
                    const double* wi) {
    const double c = wr[0], s = wi[0];
    for (; p < end; p += istep) {
      float* q = p + mmax;
      // The update is in place, so all four old floats are read before the first store. Values
      // stay double until the stores round them to float.
      double tempr = c * static_cast<double>(q[0]) - s * static_cast<double>(q[1]);
      double tempi = c * static_cast<double>(q[1]) + s * static_cast<double>(q[0]);
      double xr = static_cast<double>(p[0]), xi = static_cast<double>(p[1]);
      q[0] = static_cast<float>(xr - tempr);
      q[1] = static_cast<float>(xi - tempi);
      p[0] = static_cast<float>(xr + tempr);
      p[1] = static_cast<float>(xi + tempi);
    }
  }
};

}  // namespace

void FftTransform(float* a, const float* samples, size_t count, size_t size, double pi, int32_t direction) {
  fft::Transform<Scalar>(a, samples, count, size, pi, direction);
}

size_t FftStrongestBin(const float* a, size_t size) { return fft::StrongestBin(a, size); }
