// Double arithmetic on 32-bit integers for processors without an FPU, where every
// double operation would be a library call: the first layer, how a value is
// held and how it is rounded. Values stay taken apart between operations, and
// every result is rounded exactly as IEEE double (to nearest, ties to even), so
// the bits are those of the double code on any IEEE machine: libgcc's soft-float
// subtraction is not (see SoftSum). The integer code takes zeros and finite
// normal operands and says where it declines.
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

// The exponents of normal doubles.
constexpr int32_t kMinNormalExp = -1022;
constexpr int32_t kMaxNormalExp = 1023;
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

SOFTDOUBLE_INLINE bool NormalDouble(const Unpacked& u) {
  return u.man == 0 || (u.exp >= kMinNormalExp && u.exp <= kMaxNormalExp);
}

SOFTDOUBLE_INLINE Unpacked Negate(Unpacked u) {
  u.sign ^= 1;
  return u;
}

// The bits of a float: the exponent field plus one wraps 255 to 0, so normal
// ones land at 2 and above.
SOFTDOUBLE_INLINE bool NormalBits(uint32_t b) { return (b << 1) + 0x01000000u >= 0x02000000u; }
SOFTDOUBLE_INLINE bool ZeroBits(uint32_t b) { return (b << 1) == 0; }
SOFTDOUBLE_INLINE UnpackedFloat UnpackNormal(uint32_t b) {
  return {(b << 8) | 0x80000000u, int32_t((b >> 23) & 0xFF) - 127, b >> 31};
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

// Shifts right a significand whose low `clear` bits are zero: shorter shifts
// lose nothing and need no sticky bit.
SOFTDOUBLE_INLINE uint64_t ShiftRightClear(uint64_t m, uint32_t n, uint32_t clear) {
  return n <= clear ? m >> n : ShiftRightSticky(m, n);
}

// floor(m / 2^n) for any n.
SOFTDOUBLE_INLINE uint64_t ShiftRightFloor(uint64_t m, int32_t n) { return n < 64 ? m >> n : 0; }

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

// m has its top bit set; bits below the 53rd are rounded away, bit 0 standing
// for anything lost further down.
SOFTDOUBLE_INLINE Unpacked Round(uint64_t m, int32_t exp, uint32_t sign) {
  uint64_t r = m + (0x3FF + ((uint32_t(m) >> 11) & 1));
  // A carry out of the top wraps to a small number: the value was just below a power of two.
  if (!(r >> 63)) return {uint64_t(1) << 63, exp + 1, sign};
  return {r & ~uint64_t(0x7FF), exp, sign};
}

// Round for m in [2^62, 2^64), as a product's top 64 bits or a sum of halved
// operands leaves it: one place left if the top bit is clear, with anything lost
// further down in `sticky`.
SOFTDOUBLE_INLINE Unpacked NormalizeOnceAndRound(uint64_t m, bool sticky, int32_t exp, uint32_t sign) {
  if (!(m >> 63)) {
    m <<= 1;
    --exp;
  }
  return Round(m | uint64_t(sticky), exp, sign);
}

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

}  // namespace softdouble
