// The butterflies' common case without rounding between the steps: temp and
// a -+ temp in one 64-bit fixed-point frame, whose value is rounded to float
// only where that float is certain to be the double code's.
#pragma once

#include <cstdint>

#include "representation.h"

namespace softdouble {

// The frame's unit is u = 2^(top - 61), every term below 2^top. Its value and
// the double code's are less than kDirectErrorUnits u apart (see
// DifferenceAndSumDirect), within the margin of 2^kMarginBits u = 2^(top - 50)
// that CertainFloat keeps from the floats' rounding boundaries.
constexpr int kMarginBits = 11;
constexpr int32_t kDirectErrorUnits = 1799;
static_assert(kDirectErrorUnits < int32_t(1) << kMarginBits, "the frame's error is within the margin");
// CertainFloat takes |r| >= 2^kCertainBits u (at most 61 - 42 = 19 places
// cancelled below the frame's top), where the floats are at least
// 2^(kCertainBits - 23) u apart; the margin is then at most 1/256 of their
// spacing, so the 8 bits after the float's last tell whether it is certain.
constexpr int kCertainBits = 42;
constexpr uint32_t kCertainHigh = uint32_t(1) << (kCertainBits - 32);  // the bound on r's high word
constexpr int kCertainGuardBits = 8;
static_assert(kCertainBits - 23 - kMarginBits == kCertainGuardBits,
              "the margin is 1/256 of the floats' spacing");
static_assert(32 - 24 == kCertainGuardBits, "the guard bits are those below the float in 32 bits");

// r, in units u, rounded to float where no rounding boundary of floats (a
// midpoint between two) lies within the margin of it: the guard bits may be
// anything but 01111111 and 10000000, the 1/256ths either side of the midpoint.
// False otherwise, or where the float would be near the ends of its range.
SOFTDOUBLE_INLINE bool CertainFloat(int64_t r, int32_t top, uint32_t* out) {
  uint32_t sign = uint32_t(uint64_t(r) >> 63);
  uint64_t mag = sign ? 0 - uint64_t(r) : uint64_t(r);
  uint32_t high = uint32_t(mag >> 32), low = uint32_t(mag);
  if (high < kCertainHigh) return false;
  int lz = __builtin_clz(high);  // at most 21
  uint32_t m = (high << lz) | ((low >> 1) >> (31 - lz));
  if (((m + 1) & 0xFEu) == 0x80u) return false;
  uint32_t biased = uint32_t(top + 2 - lz + 127);
  if (biased - 2 > 251) return false;
  *out = (sign << 31) | (((biased - 1) << 23) + (m >> 8) + ((m >> 7) & 1));
  return true;
}

// a - temp and a + temp with temp = w1*x1 + w2*x2, the operands normal and
// nonzero, without rounding between the steps. Every term is below 2^top, so
// in units u each is below 2^61 u and three fit an int64.
// - This code's value: a product keeps the top 64 of its 96 bits, in units of
//   2^(top_i - 64) <= u/8, and the shift into the frame floors, so each product
//   is off by less than 1/8 + 1 u and a by less than 1 u: 3.25 u in all.
// - The double code's value: it rounds each product, temp and the sum, each
//   by at most 2^-53 of itself; the products' errors count in temp and again in
//   the sum, so it is off by less than 2^-53 (|a| + 3.0001 (|w1*x1| + |w2*x2|))
//   < 2^-53 (1 + 2 * 3.0001) 2^top < 7.01 * 2^(top - 53) = 1795 u.
// The two are less than 1799 u (kDirectErrorUnits) apart: then both round to
// the same float where CertainFloat takes it. False where that is not certain.
SOFTDOUBLE_INLINE bool DifferenceAndSumDirect(const Unpacked& w1, uint32_t x1, const Unpacked& w2,
                                              uint32_t x2, uint32_t a, uint32_t* difference, uint32_t* sum) {
  // Each term below 2^its top.
  int32_t top1 = w1.exp + int32_t((x1 >> 23) & 0xFF) + (2 - 127);
  int32_t top2 = w2.exp + int32_t((x2 >> 23) & 0xFF) + (2 - 127);
  int32_t topa = int32_t((a >> 23) & 0xFF) + (1 - 127);
  int32_t top = topa > top1 ? topa : top1;
  if (top2 > top) top = top2;
  uint32_t f1 = (x1 << 8) | 0x80000000u, f2 = (x2 << 8) | 0x80000000u, fa = (a << 8) | 0x80000000u;
  // The top 64 bits of each 96-bit product: value q * 2^(top_i - 64).
  uint64_t q1 = uint64_t(uint32_t(w1.man >> 32)) * f1 + ((uint64_t(uint32_t(w1.man)) * f1) >> 32);
  uint64_t q2 = uint64_t(uint32_t(w2.man >> 32)) * f2 + ((uint64_t(uint32_t(w2.man)) * f2) >> 32);
  // Below 2^61 units each, so the sums fit.
  int64_t n1 = int64_t(ShiftRightFloor(q1, top - top1 + 3));
  int64_t n2 = int64_t(ShiftRightFloor(q2, top - top2 + 3));
  int64_t na = int64_t(ShiftRightFloor(uint64_t(fa) << 32, top - topa + 3));
  if ((w1.sign ^ (x1 >> 31)) != 0) n1 = -n1;
  if ((w2.sign ^ (x2 >> 31)) != 0) n2 = -n2;
  if ((a >> 31) != 0) na = -na;
  int64_t t = n1 + n2;
  return CertainFloat(na - t, top, difference) && CertainFloat(na + t, top, sum);
}

// The results of one part of a butterfly packed, a + temp in the high half and
// a - temp in the low one, or 0 where the step declines (both results cannot
// be zeros).
SOFTDOUBLE_INLINE uint64_t Packed(uint32_t difference, uint32_t sum) {
  return (uint64_t(sum) << 32) | difference;
}

// One part of a butterfly in the frame (w1*x1 + w2*x2, x2's sign flipped by
// the caller where the part subtracts), for normal floats and nonzero factors.
// A leaf: nothing is kept for a call.
__attribute__((noinline)) inline uint64_t HalfButterflyDirect(const Unpacked& w1, uint32_t x1,
                                                              const Unpacked& w2, uint32_t x2, uint32_t a) {
  uint32_t difference, sum;
  if (!DifferenceAndSumDirect(w1, x1, w2, x2, a, &difference, &sum)) return 0;
  return Packed(difference, sum);
}

// The butterfly of a real xj (imaginary parts zero, real parts normal) in the
// frame, both factors nonzero: tempr = wr*xr and tempi = wi*xr, each a product
// rounded once (what the zero parts add changes nothing), and ej.im = -tempi,
// ei.im = tempi exactly. The real part is DifferenceAndSumDirect's with one
// product, whose error bounds are within those two give; each imaginary float
// is the product's, off by less than 1/8 + 1 u here and 2^-53 * 2^top = 2^8 u
// in the double code, as certain by the same margin. False where either is not.
__attribute__((noinline)) inline bool ButterflyRealDirect(const uint32_t in[4], const Unpacked& wr,
                                                          const Unpacked& wi, uint32_t out[4]) {
  if (wr.man == 0 || wi.man == 0) return false;
  const uint32_t x = in[0], a = in[2];
  const int32_t bx = int32_t((x >> 23) & 0xFF);
  const uint32_t f = (x << 8) | 0x80000000u;
  // The real part: a -+ wr*x in one frame.
  int32_t top1 = wr.exp + bx + (2 - 127);
  int32_t topa = int32_t((a >> 23) & 0xFF) + (1 - 127);
  int32_t top = topa > top1 ? topa : top1;
  uint64_t q1 = uint64_t(uint32_t(wr.man >> 32)) * f + ((uint64_t(uint32_t(wr.man)) * f) >> 32);
  int64_t n1 = int64_t(ShiftRightFloor(q1, top - top1 + 3));
  int64_t na = int64_t(ShiftRightFloor(uint64_t((a << 8) | 0x80000000u) << 32, top - topa + 3));
  if ((wr.sign ^ (x >> 31)) != 0) n1 = -n1;
  if ((a >> 31) != 0) na = -na;
  uint32_t difference, sum, im;
  if (!CertainFloat(na - n1, top, &difference) || !CertainFloat(na + n1, top, &sum)) return false;
  // The imaginary part: wi*x alone, its top 64 bits at least 2^62.
  uint64_t q2 = uint64_t(uint32_t(wi.man >> 32)) * f + ((uint64_t(uint32_t(wi.man)) * f) >> 32);
  if (!CertainFloat(int64_t(q2 >> 3), wi.exp + bx + (2 - 127), &im)) return false;
  im |= (wi.sign ^ (x >> 31)) << 31;
  out[0] = difference;
  out[1] = im ^ 0x80000000u;
  out[2] = sum;
  out[3] = im;
  return true;
}

}  // namespace softdouble
