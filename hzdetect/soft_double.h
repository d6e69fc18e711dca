// Double arithmetic on 32-bit integers for processors without an FPU, where every
// double operation would be a library call. Only what the transform needs. Values
// stay taken apart between operations, and every result is rounded exactly as IEEE
// double (to nearest, ties to even), so the bits are those of the double code on
// any IEEE machine: libgcc's soft-float subtraction is not (see SoftSum). The
// integer code takes zeros and finite normal operands and says where it declines.
#pragma once

#include <cstdint>
#include <cstring>

namespace softdouble {

// Calls would pass the parts through memory; everything here is meant to melt
// into the butterfly.
#define SOFTDOUBLE_INLINE inline __attribute__((always_inline))

// A finite double: (-1)^sign * man * 2^(exp - 63). man has its top bit set and
// its low 11 bits clear, or is 0 for a signed zero.
struct Unpacked {
  uint64_t man;
  int32_t exp;
  uint32_t sign;  // 0 or 1
};

// A finite float widened: (-1)^sign * man * 2^(exp - 31), top bit set or man 0.
struct UnpackedFloat {
  uint32_t man;
  int32_t exp;
  uint32_t sign;
};

// Far below any real exponent, so a zero never shifts anything into a sum.
constexpr int32_t kZeroExp = -(1 << 20);

inline uint32_t FloatBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}
inline float BitsFloat(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// False for subnormals, infinities and NaNs.
SOFTDOUBLE_INLINE bool UnpackFloat(uint32_t bits, UnpackedFloat* f) {
  uint32_t biased = (bits >> 23) & 0xFF;
  f->sign = bits >> 31;
  if (biased - 1 < 254) {
    f->man = (bits << 8) | 0x80000000u;
    f->exp = int32_t(biased) - 127;
    return true;
  }
  f->man = 0;
  f->exp = kZeroExp;
  return (bits << 1) == 0;
}

inline bool UnpackDouble(double d, Unpacked* u) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  uint32_t biased = uint32_t(bits >> 52) & 0x7FF;
  u->sign = uint32_t(bits >> 63);
  if (biased - 1 < 2046) {
    u->man = (bits << 11) | (uint64_t(1) << 63);
    u->exp = int32_t(biased) - 1023;
    return true;
  }
  u->man = 0;
  u->exp = kZeroExp;
  return (bits << 1) == 0;
}

// Only for values whose exponent a double can hold as a normal number.
inline double PackDouble(const Unpacked& u) {
  uint64_t bits = uint64_t(u.sign) << 63;
  if (u.man != 0) bits |= (uint64_t(u.exp + 1023) << 52) | ((u.man >> 11) & ((uint64_t(1) << 52) - 1));
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

SOFTDOUBLE_INLINE Unpacked Widen(const UnpackedFloat& f) { return {uint64_t(f.man) << 32, f.exp, f.sign}; }
SOFTDOUBLE_INLINE Unpacked Negate(Unpacked u) {
  u.sign ^= 1;
  return u;
}

// m has its top bit set; bits below the 53rd are rounded away, bit 0 standing
// for anything lost further down.
SOFTDOUBLE_INLINE Unpacked Round(uint64_t m, int32_t exp, uint32_t sign) {
  uint64_t r = m + (0x3FF + ((uint32_t(m) >> 11) & 1));
  // A carry out of the top wraps to a small number: the value was just below a power of two.
  if (!(r >> 63)) return {uint64_t(1) << 63, exp + 1, sign};
  return {r & ~uint64_t(0x7FF), exp, sign};
}

// A product's top 64 bits, in [2^62, 2^64), with the rest folded into bit 0.
SOFTDOUBLE_INLINE Unpacked RoundProduct(uint64_t top, bool sticky, int32_t exp, uint32_t sign) {
  if (!(top >> 63)) {
    top <<= 1;
    --exp;
  }
  return Round(top | uint64_t(sticky), exp, sign);
}

// A double times a widened float.
SOFTDOUBLE_INLINE Unpacked Mul(const Unpacked& a, const UnpackedFloat& b) {
  uint32_t sign = a.sign ^ b.sign;
  if (a.man == 0 || b.man == 0) return {0, kZeroExp, sign};
  uint64_t low = uint64_t(uint32_t(a.man)) * b.man;
  uint64_t top = uint64_t(uint32_t(a.man >> 32)) * b.man + (low >> 32);
  return RoundProduct(top, uint32_t(low) != 0, a.exp + b.exp + 1, sign);
}

// A double times a double.
SOFTDOUBLE_INLINE Unpacked Mul(const Unpacked& a, const Unpacked& b) {
  uint32_t sign = a.sign ^ b.sign;
  if (a.man == 0 || b.man == 0) return {0, kZeroExp, sign};
  uint32_t al = uint32_t(a.man), ah = uint32_t(a.man >> 32);
  uint32_t bl = uint32_t(b.man), bh = uint32_t(b.man >> 32);
  uint64_t ll = uint64_t(al) * bl, lh = uint64_t(al) * bh, hl = uint64_t(ah) * bl;
  uint64_t mid = (ll >> 32) + uint32_t(lh) + uint32_t(hl);
  uint64_t top = uint64_t(ah) * bh + (lh >> 32) + (hl >> 32) + (mid >> 32);
  return RoundProduct(top, (uint32_t(mid) | uint32_t(ll)) != 0, a.exp + b.exp + 1, sign);
}

// Shifts right, keeping in bit 0 whether anything nonzero fell off.
SOFTDOUBLE_INLINE uint64_t ShiftRightSticky(uint64_t m, uint32_t n) {
  uint32_t low = uint32_t(m), high = uint32_t(m >> 32);
  if (n - 1 < 31) {  // the common case, in 32-bit halves
    uint32_t l = (low >> n) | (high << (32 - n)) | uint32_t((low << (32 - n)) != 0);
    return (uint64_t(high >> n) << 32) | l;
  }
  if (n == 0) return m;
  if (n >= 64) return m != 0;
  return (high >> (n - 32)) | uint32_t(low != 0 || ((high << 1) << (63 - n)) != 0);
}

SOFTDOUBLE_INLINE int CountLeadingZeros(uint64_t m) {
  uint32_t high = uint32_t(m >> 32);
  return high != 0 ? __builtin_clz(high) : 32 + __builtin_clz(uint32_t(m));
}

// Shifts a nonzero m left until its top bit is set; returns by how much. A
// difference of operands two or more places apart needs at most one place.
SOFTDOUBLE_INLINE int NormalizeLeft(uint64_t* m) {
  if (*m >> 63) return 0;
  if (*m >> 62) {
    *m <<= 1;
    return 1;
  }
  int lz = CountLeadingZeros(*m);
  *m <<= lz;
  return lz;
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
    return RoundProduct(sum, false, a.exp + 1, a.sign);
  }
  uint64_t diff = a.man - ShiftRightSticky(b.man, shift);
  if (diff == 0) return {0, kZeroExp, 0};
  int lz = CountLeadingZeros(diff);
  return Round(diff << lz, a.exp - lz, a.sign);
}

SOFTDOUBLE_INLINE Unpacked Sub(const Unpacked& a, const Unpacked& b) { return Add(a, Negate(b)); }

// The float nearest to a double that is already rounded (ties to even); false
// where the float would be subnormal or infinite.
SOFTDOUBLE_INLINE bool ToFloat(const Unpacked& d, uint32_t* out) {
  uint32_t sign = d.sign << 31;
  if (d.man == 0) {
    *out = sign;
    return true;
  }
  int32_t biased = d.exp + 127;
  if (uint32_t(biased - 1) >= 254) return false;
  uint32_t high = uint32_t(d.man >> 32), low = uint32_t(d.man);
  uint32_t bits = (uint32_t(biased) << 23) + ((high >> 8) & 0x7FFFFF);
  uint32_t rest = high & 0xFF;
  // A carry out of the significand steps the exponent, as it should.
  bits += rest > 0x80 || (rest == 0x80 && (low != 0 || (bits & 1)));
  if (bits >= 0x7F800000u) return false;
  *out = sign | bits;
  return true;
}

// Shifts right a significand whose low `clear` bits are zero: shorter shifts
// lose nothing and need no sticky bit.
SOFTDOUBLE_INLINE uint64_t ShiftRightClear(uint64_t m, uint32_t n, uint32_t clear) {
  return n <= clear ? m >> n : ShiftRightSticky(m, n);
}

// Add for nonzero operands, a's exponent at least b's; the result may still be
// zero. Significands have at least 11 low zero bits.
SOFTDOUBLE_INLINE Unpacked AddOrdered(const Unpacked& a, const Unpacked& b) {
  uint64_t small = ShiftRightClear(b.man, uint32_t(a.exp - b.exp), 11);
  if (a.sign == b.sign) {
    // Both halved first, so the sum cannot carry out of 64 bits.
    uint64_t sum = (a.man >> 1) + ((small >> 1) | (small & 1));
    return RoundProduct(sum, false, a.exp + 1, a.sign);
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

SOFTDOUBLE_INLINE Unpacked MulNonzero(const Unpacked& a, const UnpackedFloat& b) {
  uint64_t low = uint64_t(uint32_t(a.man)) * b.man;
  uint64_t top = uint64_t(uint32_t(a.man >> 32)) * b.man + (low >> 32);
  return RoundProduct(top, uint32_t(low) != 0, a.exp + b.exp + 1, a.sign ^ b.sign);
}

// Rounds m (top bit set, anything lost folded into bit 0) to double, then the
// double to float; false where the float would not be normal.
SOFTDOUBLE_INLINE bool RoundTwiceToFloat(uint64_t m, int32_t exp, uint32_t sign, uint32_t* out) {
  uint32_t low = uint32_t(m), high = uint32_t(m >> 32);
  // To double: only a carry into the high half and whether bits are left below
  // the float matter to the float.
  uint32_t rounded = low + 0x3FF + ((low >> 11) & 1);
  high += rounded < low;
  if (high == 0) {  // carried out of the top: a power of two
    high = 0x80000000u;
    ++exp;
  }
  uint32_t biased = uint32_t(exp + 127);
  if (biased - 1 >= 254) return false;
  uint32_t base = high >> 8;                                      // 24 bits, top one set
  uint32_t rest = ((high & 0xFF) << 1) | ((rounded >> 11) != 0);  // round bit at 0x100
  uint32_t bits = ((biased - 1) << 23) + base;
  bits += rest + (base & 1) > 0x100;  // ties to even; a carry steps the exponent
  if (bits >= 0x7F800000u) return false;
  *out = (sign << 31) | bits;
  return true;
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

// The exponent field plus one wraps 255 to 0: normal ones land at 2 and above.
SOFTDOUBLE_INLINE bool NormalBits(uint32_t b) { return (b << 1) + 0x01000000u >= 0x02000000u; }
SOFTDOUBLE_INLINE bool ZeroBits(uint32_t b) { return (b << 1) == 0; }
SOFTDOUBLE_INLINE UnpackedFloat UnpackNormal(uint32_t b) {
  return {(b << 8) | 0x80000000u, int32_t((b >> 23) & 0xFF) - 127, b >> 31};
}

// The butterfly on the bits of xj (re, im) and xi (re, im), in the order the
// double code stores them: xj.re, xj.im, xi.re, xi.im. Special forms first;
// each states what it needs of the operands.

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

// r, in units of 2^(top - 61), rounded to float where no rounding boundary of
// floats (a midpoint between two) lies within 2^(top - 50) = 2^11 units of it,
// the margin DifferenceAndSumDirect needs. With |r| >= 2^42 units (at most
// 61 - 42 = 19 places cancelled below the frame's top) the floats there are at
// least 2^(42 - 23) = 2^19 units apart, so the margin is at most 1/256 of their
// spacing: the 8 bits after the float's last may be anything but 01111111 and
// 10000000, the 1/256ths either side of the midpoint. False otherwise, or where
// the float would be near the ends of its range.
SOFTDOUBLE_INLINE bool CertainFloat(int64_t r, int32_t top, uint32_t* out) {
  uint32_t sign = uint32_t(uint64_t(r) >> 63);
  uint64_t mag = sign ? 0 - uint64_t(r) : uint64_t(r);
  uint32_t high = uint32_t(mag >> 32), low = uint32_t(mag);
  if (high < 0x400u) return false;
  int lz = __builtin_clz(high);  // at most 21
  uint32_t m = (high << lz) | ((low >> 1) >> (31 - lz));
  // The 8 bits after the float's last: 01111111 or 10000000 is too near a midpoint.
  if (((m + 1) & 0xFEu) == 0x80u) return false;
  uint32_t biased = uint32_t(top + 2 - lz + 127);
  if (biased - 2 > 251) return false;
  *out = (sign << 31) | (((biased - 1) << 23) + (m >> 8) + ((m >> 7) & 1));
  return true;
}

// floor(m / 2^n) for any n.
SOFTDOUBLE_INLINE uint64_t ShiftRightFloor(uint64_t m, int32_t n) { return n < 64 ? m >> n : 0; }

// a - temp and a + temp with temp = w1*x1 + w2*x2, the operands normal and
// nonzero, without rounding between the steps. Every term is below 2^top, so
// in units u = 2^(top - 61) each is below 2^61 u and three fit an int64.
// - This code's value: a product keeps the top 64 of its 96 bits, in units of
//   2^(top_i - 64) <= u/8, and the shift into the frame floors, so each product
//   is off by less than 1/8 + 1 u and a by less than 1 u: 3.25 u in all.
// - The double code's value: it rounds each product, temp and the sum, each
//   by at most 2^-53 of itself; the products' errors count in temp and again in
//   the sum, so it is off by less than 2^-53 (|a| + 3.0001 (|w1*x1| + |w2*x2|))
//   < 2^-53 (1 + 2 * 3.0001) 2^top < 7.01 * 2^(top - 53) = 1795 u.
// The two are less than 1799 u < 2^11 u = 2^(top - 50) apart, the margin
// CertainFloat asks for: then both round to the same float. False where that
// is not certain.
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

#if defined(__arm__) && !defined(__thumb__) && !defined(__ARM_PCS_VFP) && __ARM_ARCH >= 5
#define SOFTDOUBLE_ARM_DIRECT 1
// DifferenceAndSumDirect as HalfButterflyDirect returns it, by hand for ARMv5
// without an FPU: the same frame and the same tests, some 30 instructions
// shorter than the compiler's. A register-specified shift uses the amount's low
// byte, and any amount from 32 to 255 shifts everything out, so each variable
// 64-bit shift (its amount clamped to 64) needs no branch.
// r, the frame's value in lo:hi, to the float in out or to 9f (CertainFloat);
// r3 holds top + 128, so the biased exponent minus 1 is r3 - lz.
// clang-format off
#define SOFTDOUBLE_ARM_CERTAIN(lo, hi, out, t1, t2)  \
  "ands " t2 ", " hi ", #0x80000000\n\t"           \
  "beq 1f\n\t"                                     \
  "rsbs " lo ", " lo ", #0\n\t"                    \
  "rsc " hi ", " hi ", #0\n"                       \
  "1:\n\t"                                         \
  "cmp " hi ", #0x400\n\t"                         \
  "blo 9f\n\t"                                     \
  "clz " t1 ", " hi "\n\t"                         \
  "mov " out ", " hi ", lsl " t1 "\n\t"            \
  "rsb " hi ", " t1 ", #32\n\t"                    \
  "orr " out ", " out ", " lo ", lsr " hi "\n\t"   \
  "add " lo ", " out ", #1\n\t"                    \
  "and " lo ", " lo ", #0xFE\n\t"                  \
  "cmp " lo ", #0x80\n\t"                          \
  "beq 9f\n\t"                                     \
  "rsb " t1 ", " t1 ", r3\n\t"                     \
  "sub " hi ", " t1 ", #1\n\t"                     \
  "cmp " hi ", #251\n\t"                           \
  "bhi 9f\n\t"                                     \
  "movs " lo ", " out ", lsl #25\n\t"              \
  "add " out ", " t2 ", " out ", lsr #8\n\t"       \
  "adc " out ", " out ", " t1 ", lsl #23\n\t"
// clang-format on
// r0 = &w1, r1 = x1, r2 = &w2, r3 = x2, a on the stack; returns difference in
// r0 and sum in r1, or 0 in both. An Unpacked is man's low and high words,
// exp, sign. The exponents are kept as top + 125.
__attribute__((naked, noinline)) inline uint64_t HalfButterflyDirectArm(const Unpacked&, uint32_t,
                                                                        const Unpacked&, uint32_t, uint32_t) {
  asm volatile(
      "push {r4-r11, lr}\n\t"
      "ldr r12, [sp, #36]\n\t"
      "ldmia r0, {r4, r5, r6, r7}\n\t"  // w1
      "mov r8, r1, lsl #1\n\t"
      "add r6, r6, r8, lsr #24\n\t"  // top1 + 125
      "eor r7, r7, r1, lsr #31\n\t"  // the sign of w1*x1
      "mov r8, r1, lsl #8\n\t"
      "orr r8, r8, #0x80000000\n\t"
      "umull r9, r10, r4, r8\n\t"
      "mov r11, #0\n\t"
      "umlal r10, r11, r5, r8\n\t"  // q1
      "ldmia r2, {r0, r1, r4, r5}\n\t"  // w2
      "mov r8, r3, lsl #1\n\t"
      "add r4, r4, r8, lsr #24\n\t"  // top2 + 125
      "eor r5, r5, r3, lsr #31\n\t"
      "mov r3, r3, lsl #8\n\t"
      "orr r3, r3, #0x80000000\n\t"
      "umull r9, r8, r0, r3\n\t"
      "mov r9, #0\n\t"
      "umlal r8, r9, r1, r3\n\t"  // q2
      "mov r2, r12, lsl #1\n\t"
      "mov r2, r2, lsr #24\n\t"
      "sub r2, r2, #1\n\t"  // topa + 125
      "mov r3, r6\n\t"
      "cmp r3, r4\n\t"
      "movlt r3, r4\n\t"
      "cmp r3, r2\n\t"
      "movlt r3, r2\n\t"
      "add r3, r3, #3\n\t"  // top + 128: each shift is r3 less its top + 125
      "sub r6, r3, r6\n\t"
      "cmp r6, #64\n\t"
      "movhi r6, #64\n\t"
      "rsb r0, r6, #32\n\t"
      "sub r1, r6, #32\n\t"
      "mov r10, r10, lsr r6\n\t"
      "orr r10, r10, r11, lsl r0\n\t"
      "orr r10, r10, r11, lsr r1\n\t"
      "mov r11, r11, lsr r6\n\t"  // n1
      "cmp r7, #0\n\t"
      "beq 1f\n\t"
      "rsbs r10, r10, #0\n\t"
      "rsc r11, r11, #0\n"
      "1:\n\t"
      "sub r4, r3, r4\n\t"
      "cmp r4, #64\n\t"
      "movhi r4, #64\n\t"
      "rsb r0, r4, #32\n\t"
      "sub r1, r4, #32\n\t"
      "mov r8, r8, lsr r4\n\t"
      "orr r8, r8, r9, lsl r0\n\t"
      "orr r8, r8, r9, lsr r1\n\t"
      "mov r9, r9, lsr r4\n\t"  // n2
      "cmp r5, #0\n\t"
      "beq 1f\n\t"
      "rsbs r8, r8, #0\n\t"
      "rsc r9, r9, #0\n"
      "1:\n\t"
      "adds r4, r10, r8\n\t"
      "adc r5, r11, r9\n\t"  // t
      "sub r2, r3, r2\n\t"
      "cmp r2, #64\n\t"
      "movhi r2, #64\n\t"
      "mov r6, r12, lsl #8\n\t"
      "orr r6, r6, #0x80000000\n\t"
      "rsb r10, r2, #32\n\t"
      "sub r11, r2, #32\n\t"
      "mov r0, r6, lsl r10\n\t"
      "orr r0, r0, r6, lsr r11\n\t"
      "mov r1, r6, lsr r2\n\t"  // na
      "cmp r12, #0\n\t"
      "bge 1f\n\t"
      "rsbs r0, r0, #0\n\t"
      "rsc r1, r1, #0\n"
      "1:\n\t"
      "subs r6, r0, r4\n\t"
      "sbc r7, r1, r5\n\t"  // a - temp
      "adds r8, r0, r4\n\t"
      "adc r9, r1, r5\n\t"  // a + temp
      SOFTDOUBLE_ARM_CERTAIN("r6", "r7", "r0", "r10", "r11")
      SOFTDOUBLE_ARM_CERTAIN("r8", "r9", "r1", "r10", "r11")
      "pop {r4-r11, pc}\n"
      "9:\n\t"
      "mov r0, #0\n\t"
      "mov r1, #0\n\t"
      "pop {r4-r11, pc}\n\t");
}
#undef SOFTDOUBLE_ARM_CERTAIN
#endif

// ButterflyReal's common case, the steps not rounded: both factors nonzero, so
// tempr = wr*xr and tempi = wi*xr, each a product rounded once (what the zero
// parts add changes nothing), and ej.im = -tempi, ei.im = tempi exactly. The
// real part is DifferenceAndSumDirect's with one product, whose error bounds
// are within those two give; each imaginary float is the product's, off by
// less than 1/8 + 1 u here and 2^-53 * 2^top = 2^8 u in the double code, as
// certain by the same margin. False where either is not.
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

// The results of one part of a butterfly packed, a + temp in the high half and
// a - temp in the low one, or 0 where the step declines (both results cannot
// be zeros).
SOFTDOUBLE_INLINE uint64_t Packed(uint32_t difference, uint32_t sum) {
  return (uint64_t(sum) << 32) | difference;
}

// One part of a butterfly with normal floats and nonzero factors:
// temp = w1*x1 + w2*x2 (x2's sign flipped by the caller where the part subtracts),
// then a - temp and a + temp, each rounded exactly.
__attribute__((noinline)) inline uint64_t HalfButterflyExact(const Unpacked& w1, uint32_t x1,
                                                             const Unpacked& w2, uint32_t x2, uint32_t a) {
  Unpacked temp = AddNonzero(MulNonzero(w1, UnpackNormal(x1)), MulNonzero(w2, UnpackNormal(x2)));
  uint32_t difference = 0, sum = 0;
  if (temp.man == 0 || !DifferenceAndSumToFloat(UnpackNormal(a), temp, &difference, &sum)) return 0;
  return Packed(difference, sum);
}

// The same without rounding between the steps, where the floats are certain.
// A leaf: nothing is kept for a call.
__attribute__((noinline)) inline uint64_t HalfButterflyDirect(const Unpacked& w1, uint32_t x1,
                                                              const Unpacked& w2, uint32_t x2, uint32_t a) {
  uint32_t difference, sum;
  if (!DifferenceAndSumDirect(w1, x1, w2, x2, a, &difference, &sum)) return 0;
  return Packed(difference, sum);
}

// Each part on its own, so fewer values are live at once.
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

// The double code the butterfly stands for (the tests' reference).
inline void ButterflyDouble(float* ei, float* ej, double wr, double wi) {
  double tempr = wr * static_cast<double>(ej[0]) - wi * static_cast<double>(ej[1]);
  double tempi = wr * static_cast<double>(ej[1]) + wi * static_cast<double>(ej[0]);
  ej[0] = static_cast<float>(static_cast<double>(ei[0]) - tempr);
  ej[1] = static_cast<float>(static_cast<double>(ei[1]) - tempi);
  ei[0] = static_cast<float>(static_cast<double>(ei[0]) + tempr);
  ei[1] = static_cast<float>(static_cast<double>(ei[1]) + tempi);
}

SOFTDOUBLE_INLINE bool NormalDouble(const Unpacked& u) {
  return u.man == 0 || (u.exp >= -1022 && u.exp <= 1023);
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

// ButterflyDouble with those operations: for operands nothing else takes (out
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

// The recurrence's step with the same operations, for factors Moderate refuses.
inline void AdvanceGeneral(double* wr, double* wi, double wpr, double wpi, double wpr1) {
  double wtemp = *wr;
  *wr = SoftSum(SoftDifference(SoftProduct(*wr, wpr), SoftProduct(*wi, wpi)), *wr);
  *wi = SoftSum(SoftProduct(*wi, wpr1), SoftProduct(wpi, wtemp));
}

// The butterfly as the transform does it when the common case declines: the
// special forms where they apply, else ButterflyGeneral.
inline void ButterflyAny(float* ei, float* ej, const Unpacked& wr, const Unpacked& wi) {
  const uint32_t in[4] = {FloatBits(ej[0]), FloatBits(ej[1]), FloatBits(ei[0]), FloatBits(ei[1])};
  uint32_t out[4] = {0, 0, 0, 0};
  bool done = false;
  if (ZeroBits(in[0]) && ZeroBits(in[1])) {
    done = ButterflyZeroJ(in, wr, wi, out);
  } else if (NormalBits(in[0]) && NormalBits(in[2])) {
    if (ZeroBits(in[1]) && ZeroBits(in[3]))
      done = ButterflyRealDirect(in, wr, wi, out) || ButterflyReal(in, wr, wi, out);
    else if (wr.man != 0 && NormalBits(in[1]) && NormalBits(in[3]))
      done = wi.man == 0 ? ButterflyRealFactor(in, wr, out) : ButterflyNonzero(in, wr, wi, out);
  }
  if (done) {
    ej[0] = BitsFloat(out[0]);
    ej[1] = BitsFloat(out[1]);
    ei[0] = BitsFloat(out[2]);
    ei[1] = BitsFloat(out[3]);
  } else {
    ButterflyGeneral(ei, ej, PackDouble(wr), PackDouble(wi));
  }
}

// Exponents a stage's factors may have (|exp| <= 400) for the integer code to
// stay inside the doubles' normal exponents, -1022 to 1023: a product of two
// factors has one within 2 * 400 + 1, of a factor and a float (-126 to 127)
// within 400 + 128, a sum one more, and a difference is a multiple of the
// smaller operand's last place, 2^(-801 - 52) or more, so never subnormal. The
// recurrence keeps the factors near 1 in magnitude: others mean an odd angle.
SOFTDOUBLE_INLINE bool Moderate(const Unpacked& u) { return u.man == 0 || (u.exp >= -400 && u.exp <= 400); }

// One step of the twiddle recurrence; wpr1 is wpr + 1.0, the same value every step.
inline void Advance(Unpacked* wr, Unpacked* wi, const Unpacked& wpr, const Unpacked& wpi,
                    const Unpacked& wpr1) {
  Unpacked wtemp = *wr;
  *wr = Add(Sub(Mul(*wr, wpr), Mul(*wi, wpi)), *wr);
  *wi = Add(Mul(*wi, wpr1), Mul(wpi, wtemp));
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
