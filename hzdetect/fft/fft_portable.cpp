// The kernel family in plain C++, for any target.
#include "fft_kernel.h"
#include "fft_stages.h"

namespace {

struct Scalar {
  // One factor per sweep at every stage, so Sweep reads only wr[0] and wi[0] and ignores the width
  // passed.
  static size_t Width(size_t) { return 1; }
  static void Sweep(float* p, const float* end, size_t istep, size_t mmax, size_t, const double* wr,
                    const double* wi) {
    fft::ScalarSweep(p, end, istep, mmax, wr[0], wi[0]);
  }
};

}  // namespace

void FftTransform(float* a, const float* samples, size_t count, size_t size, double pi, int32_t direction) {
  fft::Transform<Scalar>(a, samples, count, size, pi, direction);
}

// The index is twice the bin, so bin 440 comes back as 880.
size_t FftStrongestFloatIndex(const float* a, size_t size) { return fft::StrongestFloatIndex(a, size); }
