// The third layer: the butterfly in its forms, and the one choice among them
// that every sweep of the soft-float transform makes (ButterflyForms).
#pragma once

#include <cstdint>

#include "arithmetic.h"
#include "armv5/half_butterfly_direct.h"
#include "direct.h"
#include "representation.h"

namespace softdouble {

// A form takes the bits of xj (re, im) and xi (re, im), in the order the double
// code stores them: xj.re, xj.im, xi.re, xi.im; each states what it needs of
// the operands, and gives the double code's bits or false.

// xj = 0, xi not NaN: the products and temp are signed zeros, so xi passes
// unchanged unless it is a zero too, and then the signs of zeros decide.
__attribute__((noinline)) inline bool ButterflyZeroJ(const uint32_t in[4], const Unpacked& wr,
                                                     const Unpacked& wi, uint32_t out[4]) {
  if ((in[2] << 1) > 0xFF000000u || (in[3] << 1) > 0xFF000000u) return false;
  uint32_t sxr = in[0] >> 31, sxi = in[1] >> 31;
  uint32_t tr = (wr.sign ^ sxr) & ~(wi.sign ^ sxi) & 1;  // the sign of tempr = +-0 - +-0
  uint32_t ti = (wr.sign ^ sxi) & (wi.sign ^ sxr);       // of tempi = +-0 + +-0
  uint32_t sar = in[2] >> 31, sai = in[3] >> 31;
  out[0] = ZeroBits(in[2]) ? (sar & ~tr & 1) << 31 : in[2];
  out[1] = ZeroBits(in[3]) ? (sai & ~ti & 1) << 31 : in[3];
  out[2] = ZeroBits(in[2]) ? (sar & tr) << 31 : in[2];
  out[3] = ZeroBits(in[3]) ? (sai & ti) << 31 : in[3];
  return true;
}

// Imaginary parts zero, real parts normal: tempr = wr*xr exactly (or a signed
// zero, which leaves xi.re as it is), tempi = wi*xr (or a signed zero).
__attribute__((noinline)) inline bool ButterflyReal(const uint32_t in[4], const Unpacked& wr,
                                                    const Unpacked& wi, uint32_t out[4]) {
  UnpackedFloat xr = UnpackNormal(in[0]);
  bool ok = true;
  if (wr.man != 0) {
    ok = DifferenceAndSumToFloat(UnpackNormal(in[2]), MulNonzero(wr, xr), &out[0], &out[2]);
  } else {
    out[0] = in[2];
    out[2] = in[2];
  }
  if (wi.man != 0) {
    Unpacked tempi = MulNonzero(wi, xr);
    return ok && ToFloat(Negate(tempi), &out[1]) && ToFloat(tempi, &out[3]);
  }
  uint32_t ti = (wr.sign ^ (in[1] >> 31)) & (wi.sign ^ xr.sign), sai = in[3] >> 31;
  out[1] = (sai & ~ti & 1) << 31;
  out[3] = (sai & ti) << 31;
  return ok;
}

// All four floats normal, wr nonzero, wi a zero: temp = wr*xj exactly.
__attribute__((noinline)) inline bool ButterflyRealFactor(const uint32_t in[4], const Unpacked& wr,
                                                          uint32_t out[4]) {
  return DifferenceAndSumToFloat(UnpackNormal(in[2]), MulNonzero(wr, UnpackNormal(in[0])), &out[0],
                                 &out[2]) &&
         DifferenceAndSumToFloat(UnpackNormal(in[3]), MulNonzero(wr, UnpackNormal(in[1])), &out[1], &out[3]);
}

// One part of a butterfly with normal floats and nonzero factors:
// temp = w1*x1 + w2*x2 (x2's sign flipped by the caller where the part subtracts),
// then a - temp and a + temp, each step rounded as IEEE does.
__attribute__((noinline)) inline uint64_t HalfButterflyExact(const Unpacked& w1, uint32_t x1,
                                                             const Unpacked& w2, uint32_t x2, uint32_t a) {
  Unpacked temp = AddNonzero(MulNonzero(w1, UnpackNormal(x1)), MulNonzero(w2, UnpackNormal(x2)));
  uint32_t difference = 0, sum = 0;
  if (temp.man == 0 || !DifferenceAndSumToFloat(UnpackNormal(a), temp, &difference, &sum)) return 0;
  return Packed(difference, sum);
}

// Each part on its own, so fewer values are live at once: in the direct frame
// (by hand where the target has an override), else step by step.
SOFTDOUBLE_INLINE uint64_t HalfButterfly(const Unpacked& w1, uint32_t x1, const Unpacked& w2, uint32_t x2,
                                         uint32_t a) {
#ifdef SOFTDOUBLE_ARM_DIRECT
  uint64_t r = HalfButterflyDirectArm(w1, x1, w2, x2, a);
#else
  uint64_t r = HalfButterflyDirect(w1, x1, w2, x2, a);
#endif
  return r != 0 ? r : HalfButterflyExact(w1, x1, w2, x2, a);
}

// All four floats normal, both factors nonzero: the common case.
SOFTDOUBLE_INLINE bool ButterflyNonzero(const uint32_t in[4], const Unpacked& wr, const Unpacked& wi,
                                        uint32_t out[4]) {
  uint64_t re = HalfButterfly(wr, in[0], wi, in[1] ^ 0x80000000u, in[2]);
  if (re == 0) return false;
  uint64_t im = HalfButterfly(wr, in[1], wi, in[0], in[3]);
  if (im == 0) return false;
  out[0] = uint32_t(re);
  out[1] = uint32_t(im);
  out[2] = uint32_t(re >> 32);
  out[3] = uint32_t(im >> 32);
  return true;
}

// The butterfly operation by operation, for operands no form takes: in integers
// wherever the operands and the result are normal doubles, else the double
// code, which then rounds nothing or only results out of the normal range (out
// of line, so the common paths keep their registers).
__attribute__((noinline)) inline void ButterflyGeneral(float* ei, float* ej, double wr, double wi) {
  const double xr = static_cast<double>(ej[0]), xi = static_cast<double>(ej[1]);
  const double ar = static_cast<double>(ei[0]), ai = static_cast<double>(ei[1]);
  double tempr = SoftDifference(SoftProduct(wr, xr), SoftProduct(wi, xi));
  double tempi = SoftSum(SoftProduct(wr, xi), SoftProduct(wi, xr));
  ej[0] = static_cast<float>(SoftDifference(ar, tempr));
  ej[1] = static_cast<float>(SoftDifference(ai, tempi));
  ei[0] = static_cast<float>(SoftSum(ar, tempr));
  ei[1] = static_cast<float>(SoftSum(ai, tempi));
}
__attribute__((noinline)) inline void ButterflyGeneral(float* ei, float* ej, const Unpacked& wr,
                                                       const Unpacked& wi) {
  ButterflyGeneral(ei, ej, PackDouble(wr), PackDouble(wi));
}

// The form a butterfly takes: the first of these that gives its floats, each
// with the bits of the double code (products, temp, the sums each rounded to
// double, then the sums to float):
// 1. All four floats normal, both factors nonzero: ButterflyNonzero, each part
//    in the direct frame where the float is certain to be the double code's
//    (DifferenceAndSumDirect says why; about 98 % of them), else the double
//    code's own steps, each rounded as IEEE does (HalfButterflyExact).
// 2. Zeros that make products signed zeros or a sum exact: ButterflyRealFactor
//    (wi zero), ButterflyRealDirect then ButterflyReal (imaginary parts zero),
//    ButterflyZeroJ (xj zero).
// 3. None: false, and the caller takes ButterflyGeneral.
// libgcc's double code is never a step for normal results: it misrounds some
// differences (soft_double_test shows one). kFactorsNonzero: the caller has
// checked, once for the factor, that both parts are nonzero.
template <bool kFactorsNonzero>
SOFTDOUBLE_INLINE bool ButterflyForms(const uint32_t in[4], const Unpacked& wr, const Unpacked& wi,
                                      uint32_t out[4]) {
  if (NormalBits(in[0]) && NormalBits(in[2])) {
    if (NormalBits(in[1]) && NormalBits(in[3])) {
      if (kFactorsNonzero || (wr.man != 0 && wi.man != 0)) return ButterflyNonzero(in, wr, wi, out);
      return wr.man != 0 && ButterflyRealFactor(in, wr, out);
    }
    return ZeroBits(in[1]) && ZeroBits(in[3]) &&
           (ButterflyRealDirect(in, wr, wi, out) || ButterflyReal(in, wr, wi, out));
  }
  return ZeroBits(in[0]) && ZeroBits(in[1]) && ButterflyZeroJ(in, wr, wi, out);
}

// The butterfly of xi = ei[0..1] and xj = ej[0..1] with the factor (wr, wi).
template <bool kFactorsNonzero>
SOFTDOUBLE_INLINE void Butterfly(float* ei, float* ej, const Unpacked& wr, const Unpacked& wi) {
  const uint32_t in[4] = {FloatBits(ej[0]), FloatBits(ej[1]), FloatBits(ei[0]), FloatBits(ei[1])};
  uint32_t out[4];
  if (ButterflyForms<kFactorsNonzero>(in, wr, wi, out)) {
    ej[0] = BitsFloat(out[0]);
    ej[1] = BitsFloat(out[1]);
    ei[0] = BitsFloat(out[2]);
    ei[1] = BitsFloat(out[3]);
  } else {
    ButterflyGeneral(ei, ej, wr, wi);
  }
}

// For any factor.
inline void ButterflyAny(float* ei, float* ej, const Unpacked& wr, const Unpacked& wi) {
  Butterfly<false>(ei, ej, wr, wi);
}

}  // namespace softdouble
