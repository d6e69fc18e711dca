// The transform for processors without an FPU. There every double operation is a
// library call that unpacks its operands, works, and packs the result again; here
// the butterflies and the twiddle recurrence work on values kept unpacked in
// integers (soft_double/), with the same roundings, so the bits are the same.
// ButterflyForms (soft_double/butterfly.h) lists the forms a butterfly may take.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fft_kernel.h"
#include "fft_stages.h"
#include "soft_double/arithmetic.h"
#include "soft_double/butterfly.h"
#include "soft_double/representation.h"

namespace {

using softdouble::Unpacked;

// The rest of a stage for factors the integer recurrence does not take, from factor m on.
void StageGeneral(float* a, size_t n, size_t mmax, size_t m, double wr, double wi, double wpr, double wpi,
                  double wpr1) {
  size_t istep = 2 * mmax;
  for (; m < mmax; m += 2) {
    for (size_t i = m - 1; i < n; i += istep) softdouble::ButterflyGeneral(a + i, a + i + mmax, wr, wi);
    softdouble::AdvanceGeneral(&wr, &wi, wpr, wpi, wpr1);
  }
}

// The butterflies of one factor with both parts nonzero, from ei on, istep
// floats apart: the factor's parts are checked once here, not per butterfly.
__attribute__((noinline)) void SweepNonzero(float* ei, const float* end, size_t istep, size_t mmax,
                                            const Unpacked& wr, const Unpacked& wi) {
  for (; ei < end; ei += istep) softdouble::Butterfly<true>(ei, ei + mmax, wr, wi);
}

// Its own stage loop, not fft::Transform's: the factors stay unpacked from one
// step of the recurrence to the next, and each factor's butterflies are chosen
// once by whether its parts are zero. The shared loop's chunks and four-block
// passes save cache misses, which matter little where a butterfly takes some
// 300 instructions, not a dozen.
void Stage(float* a, size_t n, size_t mmax, double pi, int32_t direction) {
  const fft::Recurrence w(pi, mmax, direction);
  const double wpr = w.wpr, wpi = w.wpi;
  Unpacked uwpr, uwpi, uwpr1;
  const Unpacked one{uint64_t(1) << 63, 0, 0};
  bool moderate = softdouble::UnpackDouble(wpr, &uwpr) && softdouble::UnpackDouble(wpi, &uwpi);
  if (moderate) uwpr1 = softdouble::Add(uwpr, one);
  if (!(moderate && softdouble::Moderate(uwpr) && softdouble::Moderate(uwpi) && softdouble::Moderate(uwpr1)))
    return StageGeneral(a, n, mmax, 1, 1.0, 0.0, wpr, wpi, softdouble::SoftSum(wpr, 1.0));
  size_t istep = 2 * mmax;
  Unpacked wr = one, wi{0, softdouble::kZeroExp, 0};
  for (size_t m = 1; m < mmax; m += 2) {
    if (wr.man != 0 && wi.man != 0)
      SweepNonzero(a + m - 1, a + n, istep, mmax, wr, wi);
    else
      for (size_t i = m - 1; i < n; i += istep) softdouble::ButterflyAny(a + i, a + i + mmax, wr, wi);
    softdouble::Advance(&wr, &wi, uwpr, uwpi, uwpr1);
    if (!softdouble::Moderate(wr) || !softdouble::Moderate(wi))
      return StageGeneral(a, n, mmax, m + 2, softdouble::PackDouble(wr), softdouble::PackDouble(wi), wpr, wpi,
                          softdouble::PackDouble(uwpr1));
  }
}

// x + z for a signed zero z (its sign bit alone): x itself but for zeros, whose
// sum is -0 only from -0 + -0. A NaN stays a NaN.
uint32_t AddZero(uint32_t x, uint32_t z) { return (x << 1) == 0 ? x & z : x; }

// The samples loaded with stages 1 and 2 done, where at most a quarter of the
// points hold samples (the shared FirstStages says what they add): element 4j
// would hold sample reverse(j) and the next three zeros, and both stages add
// signed zeros to the sample, so each of the four ends up a sample plus zeros.
void LoadTwoStages(float* a, const float* samples, const fft::FirstStages& f) {
  const uint32_t sign = 0x80000000u;
  const uint32_t t1 = softdouble::FloatBits(f.t1) & sign, t2a = softdouble::FloatBits(f.t2a) & sign,
                 t2b = softdouble::FloatBits(f.t2b) & sign;
  const float im[4] = {f.im[0], f.im[1], f.im[2], f.im[3]};
  const size_t quarter = f.size / 4;
  size_t k = 0;  // j bit-reversed
  for (float* e = a; e < a + 2 * f.size; e += 8) {
    uint32_t x = k < f.count ? softdouble::FloatBits(samples[k]) : 0;
    uint32_t ux = AddZero(x, t1), vx = AddZero(x, t1 ^ sign);
    e[0] = softdouble::BitsFloat(AddZero(ux, t2a));
    e[1] = im[0];
    e[2] = softdouble::BitsFloat(AddZero(vx, t2b));
    e[3] = im[1];
    e[4] = softdouble::BitsFloat(AddZero(ux, t2a ^ sign));
    e[5] = im[2];
    e[6] = softdouble::BitsFloat(AddZero(vx, t2b ^ sign));
    e[7] = im[3];
    fft::NextReversed(&k, quarter >> 1);
  }
}

}  // namespace

void FftTransform(float* a, const float* samples, size_t count, size_t size, double pi, int32_t direction) {
  size_t mmax = 2;
  fft::FirstStages first;
  if (first.Init(count, size, pi, direction)) {
    LoadTwoStages(a, samples, first);
    mmax = 8;
  } else {
    fft::LoadReordered(a, samples, count, size);
  }
  const size_t n = 2 * size;
  for (; n > mmax; mmax *= 2) Stage(a, n, mmax, pi, direction);
}

size_t FftStrongestFloatIndex(const float* a, size_t size) {
  size_t best = 0;
  Unpacked bestPower, p;
  bool exact = softdouble::Power(a, &bestPower);
  for (size_t k = 2; exact && k <= size; k += 2) {
    // Floats of biased exponents up to b square to less than 2^(2b - 252) each,
    // so their power rounds to at most 2^(2b - 251): not above one at least
    // that, the only test the double code makes. Only finite normal ones or
    // zeros are passed over, so the rest still reach the fallback below.
    const uint32_t re = softdouble::FloatBits(a[k]), im = softdouble::FloatBits(a[k + 1]);
    const uint32_t bre = (re >> 23) & 0xFF, bim = (im >> 23) & 0xFF;
    const int32_t b = int32_t(bre > bim ? bre : bim);
    if (2 * b - 251 <= bestPower.exp && (softdouble::NormalBits(re) || softdouble::ZeroBits(re)) &&
        (softdouble::NormalBits(im) || softdouble::ZeroBits(im)))
      continue;
    exact = softdouble::Power(a + k, &p);
    if (exact && softdouble::Greater(p, bestPower)) {
      best = k;
      bestPower = p;
    }
  }
  if (exact) return best;
  // Infinities, NaNs or subnormals somewhere: the double code, from the start.
  // It only adds squares, where libgcc rounds as IEEE does.
  return fft::StrongestFloatIndex(a, size);
}
