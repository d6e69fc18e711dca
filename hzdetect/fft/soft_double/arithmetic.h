// The second layer: the double code's operations on unpacked values, each
// rounded once as IEEE does, and those the transform needs beside the
// butterflies (the twiddle recurrence, the power of a bin).
#pragma once

#include <cstdint>

#include "representation.h"

namespace softdouble {

// A double times a double.
SOFTDOUBLE_INLINE Unpacked Mul(const Unpacked& a, const Unpacked& b) {
  uint32_t sign = a.sign ^ b.sign;
  if (a.man == 0 || b.man == 0) return {0, kZeroExp, sign};
  uint32_t al = uint32_t(a.man), ah = uint32_t(a.man >> 32);
  uint32_t bl = uint32_t(b.man), bh = uint32_t(b.man >> 32);
  uint64_t ll = uint64_t(al) * bl, lh = uint64_t(al) * bh, hl = uint64_t(ah) * bl;
  uint64_t mid = (ll >> 32) + uint32_t(lh) + uint32_t(hl);
  uint64_t top = uint64_t(ah) * bh + (lh >> 32) + (hl >> 32) + (mid >> 32);
  return NormalizeOnceAndRound(top, (uint32_t(mid) | uint32_t(ll)) != 0, a.exp + b.exp + 1, sign);
}

// A double times a widened float, both nonzero.
SOFTDOUBLE_INLINE Unpacked MulNonzero(const Unpacked& a, const UnpackedFloat& b) {
  uint64_t low = uint64_t(uint32_t(a.man)) * b.man;
  uint64_t top = uint64_t(uint32_t(a.man >> 32)) * b.man + (low >> 32);
  return NormalizeOnceAndRound(top, uint32_t(low) != 0, a.exp + b.exp + 1, a.sign ^ b.sign);
}

SOFTDOUBLE_INLINE Unpacked Add(Unpacked a, Unpacked b) {
  if (b.man == 0) {
    if (a.man == 0) a.sign &= b.sign;  // -0 only from -0 + -0
    return a;
  }
  if (a.man == 0) return b;
  if (a.exp < b.exp || (a.exp == b.exp && a.man < b.man)) {
    Unpacked t = a;
    a = b;
    b = t;
  }
  uint32_t shift = uint32_t(a.exp - b.exp);
  if (a.sign == b.sign) {
    // Both halved first, so the sum cannot carry out of 64 bits.
    uint64_t sum = (a.man >> 1) + ShiftRightSticky(b.man, shift + 1);
    return NormalizeOnceAndRound(sum, false, a.exp + 1, a.sign);
  }
  uint64_t diff = a.man - ShiftRightSticky(b.man, shift);
  if (diff == 0) return {0, kZeroExp, 0};
  int lz = CountLeadingZeros(diff);
  return Round(diff << lz, a.exp - lz, a.sign);
}

SOFTDOUBLE_INLINE Unpacked Sub(const Unpacked& a, const Unpacked& b) { return Add(a, Negate(b)); }

// Add for nonzero operands, a's exponent at least b's; the result may still be
// zero. Significands have at least 11 low zero bits.
SOFTDOUBLE_INLINE Unpacked AddOrdered(const Unpacked& a, const Unpacked& b) {
  uint64_t small = ShiftRightClear(b.man, uint32_t(a.exp - b.exp), 11);
  if (a.sign == b.sign) {
    // Both halved first, so the sum cannot carry out of 64 bits.
    uint64_t sum = (a.man >> 1) + ((small >> 1) | (small & 1));
    return NormalizeOnceAndRound(sum, false, a.exp + 1, a.sign);
  }
  uint32_t sign = a.sign;
  uint64_t diff = a.man - small;
  if (a.man < small) {  // equal exponents only
    diff = small - a.man;
    sign ^= 1;
  }
  if (diff == 0) return {0, kZeroExp, 0};
  int lz = NormalizeLeft(&diff);
  return Round(diff, a.exp - lz, sign);
}

// AddOrdered in either order of the exponents, each with its own copy, so
// nothing is moved to swap them.
SOFTDOUBLE_INLINE Unpacked AddNonzero(const Unpacked& x, const Unpacked& y) {
  return x.exp >= y.exp ? AddOrdered(x, y) : AddOrdered(y, x);
}

// DifferenceAndSumToFloat's work once the operands are aligned to exponent exp;
// floatBig says whether big is the float.
SOFTDOUBLE_INLINE bool DifferenceAndSumAligned(uint64_t big, uint64_t small, int32_t exp, uint32_t floatSign,
                                               bool floatBig, bool sameSign, uint32_t* difference,
                                               uint32_t* sum) {
  uint64_t magDiff = big - small;
  if (big < small) {  // equal exponents only
    magDiff = small - big;
    floatBig = !floatBig;
  }
  // The sum of magnitudes has the float's sign, the difference the bigger one's.
  uint64_t magSum = (big >> 1) + ((small >> 1) | (small & 1));
  int32_t sumExp = exp + 1;
  if (!(magSum >> 63)) {
    magSum <<= 1;
    --sumExp;
  }
  uint32_t sumBits = 0, diffBits = 0;
  bool ok = RoundTwiceToFloat(magSum, sumExp, floatSign, &sumBits);
  if (magDiff != 0) {
    int lz = NormalizeLeft(&magDiff);
    ok &= RoundTwiceToFloat(magDiff, exp - lz, floatBig ? floatSign : floatSign ^ 1, &diffBits);
  }
  // a + t adds magnitudes when the signs agree, a - t when they differ.
  *difference = sameSign ? diffBits : sumBits;
  *sum = sameSign ? sumBits : diffBits;
  return ok;
}

// a - t and a + t, rounded to double and then to float, for nonzero operands:
// both share one alignment. False where a float result would not be normal.
SOFTDOUBLE_INLINE bool DifferenceAndSumToFloat(const UnpackedFloat& af, const Unpacked& t,
                                               uint32_t* difference, uint32_t* sum) {
  uint64_t aman = uint64_t(af.man) << 32;
  bool sameSign = af.sign == t.sign;
  if (af.exp >= t.exp)
    return DifferenceAndSumAligned(aman, ShiftRightClear(t.man, uint32_t(af.exp - t.exp), 11), af.exp,
                                   af.sign, true, sameSign, difference, sum);
  return DifferenceAndSumAligned(t.man, ShiftRightClear(aman, uint32_t(t.exp - af.exp), 40), t.exp, af.sign,
                                 false, sameSign, difference, sum);
}

// The double code's operations, each in the integer code where its operands are
// zeros or normal and so is its result. Elsewhere the double code does it: an
// operand is then an infinity or a NaN (nothing is rounded), or the result
// leaves the normal range, which no factor of the recurrence leads to. So
// libgcc's misrounding of normal results (soft_double_test) never shows here.
inline double SoftProduct(double x, double y) {
  Unpacked ux, uy;
  if (UnpackDouble(x, &ux) && UnpackDouble(y, &uy)) {
    Unpacked p = Mul(ux, uy);
    if (NormalDouble(p)) return PackDouble(p);
  }
  return x * y;
}
inline double SoftSum(double x, double y) {
  Unpacked ux, uy;
  if (UnpackDouble(x, &ux) && UnpackDouble(y, &uy)) {
    Unpacked s = Add(ux, uy);
    if (NormalDouble(s)) return PackDouble(s);
  }
  return x + y;
}
inline double SoftDifference(double x, double y) { return SoftSum(x, -y); }

// Exponents a stage's factors may have for the integer code to stay inside the
// doubles' normal exponents. The recurrence keeps the factors near 1 in
// magnitude: others mean an odd angle.
constexpr int32_t kModerateExp = 400;
// A product of two factors has an exponent within 2 * 400 + 1, a sum one more;
static_assert(2 * kModerateExp + 2 <= kMaxNormalExp, "products of factors and their sums stay normal");
// a difference is a multiple of the smaller operand's last place, 2^(-801 - 52)
// or more, so never subnormal;
static_assert(-(2 * kModerateExp + 1) - 52 >= kMinNormalExp,
              "differences of products of factors stay normal");
// a float's exponent (-126 to 127) is within a factor's bound, so a factor
// times a float stays within those.
static_assert(kModerateExp >= 127, "a float's exponent is within a factor's");
SOFTDOUBLE_INLINE bool Moderate(const Unpacked& u) {
  return u.man == 0 || (u.exp >= -kModerateExp && u.exp <= kModerateExp);
}

// One step of the twiddle recurrence; wpr1 is wpr + 1.0, the same value every step.
inline void Advance(Unpacked* wr, Unpacked* wi, const Unpacked& wpr, const Unpacked& wpi,
                    const Unpacked& wpr1) {
  Unpacked wtemp = *wr;
  *wr = Add(Sub(Mul(*wr, wpr), Mul(*wi, wpi)), *wr);
  *wi = Add(Mul(*wi, wpr1), Mul(wpi, wtemp));
}

// The recurrence's step with the double code's operations, for factors Moderate refuses.
inline void AdvanceGeneral(double* wr, double* wi, double wpr, double wpi, double wpr1) {
  double wtemp = *wr;
  *wr = SoftSum(SoftDifference(SoftProduct(*wr, wpr), SoftProduct(*wi, wpi)), *wr);
  *wi = SoftSum(SoftProduct(*wi, wpr1), SoftProduct(wpi, wtemp));
}

// a[k+1]^2 + a[k]^2 rounded to double; a float's square is exact. False for
// operands that are not finite and normal or zero.
inline bool Power(const float* a, Unpacked* p) {
  const uint32_t bits[2] = {FloatBits(a[0]), FloatBits(a[1])};
  UnpackedFloat re, im;
  if (!(UnpackFloat(bits[0], &re) && UnpackFloat(bits[1], &im))) return false;
  auto square = [](const UnpackedFloat& f) -> Unpacked {
    if (f.man == 0) return {0, kZeroExp, 0};
    uint64_t m = uint64_t(f.man) * f.man;  // exact: the low 16 bits are clear
    int32_t exp = 2 * f.exp + 1;
    if (!(m >> 63)) {
      m <<= 1;
      --exp;
    }
    return {m, exp, 0};
  };
  *p = Add(square(im), square(re));
  return true;
}

// For non-negative values.
SOFTDOUBLE_INLINE bool Greater(const Unpacked& a, const Unpacked& b) {
  return a.exp > b.exp || (a.exp == b.exp && a.man > b.man);
}

}  // namespace softdouble
