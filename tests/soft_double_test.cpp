// The integer double arithmetic against this machine's own doubles: every
// operation the soft-float transform uses, on random operands drawn to hit
// cancellations, exact ties and double rounding, and on a table of special
// values. Where the integer code declines an operand it must say so, and the
// butterfly then gives the double code's bits. QUENLO_SOFT_DOUBLE_SETS sets the
// number of random operand sets, QUENLO_SOFT_DOUBLE_SEED the seed (the soak
// script runs many).
#include "support/soft_double.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

#ifndef QUENLO_SOFT_DOUBLE_DEFAULT_SETS
#define QUENLO_SOFT_DOUBLE_DEFAULT_SETS 1000000
#endif

namespace {

using softdouble::Unpacked;
using softdouble::UnpackedFloat;

uint64_t DoubleBits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}
double BitsDouble(uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

bool SameDouble(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || DoubleBits(a) == DoubleBits(b);
}
bool SameFloat(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || softdouble::FloatBits(a) == softdouble::FloatBits(b);
}

struct Rng {
  uint64_t s;
  uint64_t Next() {  // splitmix64
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return uint32_t((Next() >> 32) % n); }
};

// Significand bits: all random, or only a few set (exact ties), or all set (carries).
uint64_t Fraction(Rng& r, int bits) {
  uint64_t mask = (uint64_t(1) << bits) - 1;
  switch (r.Below(4)) {
    case 0: {
      uint64_t f = 0;
      for (int k = r.Below(4); k > 0; --k) f |= uint64_t(1) << r.Below(bits);
      return f;
    }
    case 1:
      return mask ^ (r.Below(2) ? 0 : uint64_t(1) << r.Below(bits));
    default:
      return r.Next() & mask;
  }
}

float SpecialFloat(Rng& r) {
  const float kSpecial[] = {0.0f,
                            -0.0f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            softdouble::BitsFloat(0xFF812345u),  // a signalling NaN with a payload
                            std::numeric_limits<float>::denorm_min(),
                            -1e-40f,
                            std::numeric_limits<float>::min(),
                            -std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::max()};
  return kSpecial[r.Below(sizeof kSpecial / sizeof kSpecial[0])];
}

// Exponents near `centre` most of the time, so sums cancel and tie.
float RandomFloat(Rng& r, int centre) {
  if (r.Below(64) == 0) return SpecialFloat(r);
  int exp = r.Below(16) == 0 ? int(r.Below(254)) + 1 : centre + int(r.Below(9)) - 4;
  if (exp < 1) exp = 1;
  if (exp > 254) exp = 254;
  return softdouble::BitsFloat((r.Below(2) << 31) | (uint32_t(exp) << 23) | uint32_t(Fraction(r, 23)));
}

// A twiddle-like double: at most 1 in magnitude, sometimes exactly 1 or 0.
double RandomFactor(Rng& r) {
  switch (r.Below(32)) {
    case 0:
      return 1.0;
    case 1:
      return r.Below(2) ? 0.0 : -0.0;
    case 2:
      return -1.0;
    default:
      break;
  }
  int exp = 1023 - int(r.Below(r.Below(4) == 0 ? 60 : 4)) - 1;
  return BitsDouble((uint64_t(r.Below(2)) << 63) | (uint64_t(exp) << 52) | Fraction(r, 52));
}

// Any finite double the arithmetic must take, or one it must decline.
double RandomDouble(Rng& r, int centre) {
  if (r.Below(64) == 0) return double(SpecialFloat(r));
  if (r.Below(256) == 0) return BitsDouble(r.Next() & 0x800FFFFFFFFFFFFFull);  // subnormal or zero
  int exp = r.Below(16) == 0 ? int(r.Below(2046)) + 1 : centre + int(r.Below(61)) - 30;
  if (exp < 1) exp = 1;
  if (exp > 2046) exp = 2046;
  return BitsDouble((uint64_t(r.Below(2)) << 63) | (uint64_t(exp) << 52) | Fraction(r, 52));
}

// libgcc's soft-float double addition (ARM without an FPU) keeps one bit too few
// when it subtracts magnitudes exactly 33 binary places apart and the difference
// drops a place: it can round down where IEEE rounds up (LibgccMisrounds below).
// The integer code rounds as IEEE does, so where the reference doubles are that
// library, such operand pairs prove nothing.
bool ReferenceMisrounds(const Unpacked& x, const Unpacked& y, bool subtract) {
#if defined(__SOFTFP__) && defined(__arm__)
  bool magnitudesSubtract = (x.sign != y.sign) != subtract;
  int32_t apart = x.exp > y.exp ? x.exp - y.exp : y.exp - x.exp;
  return x.man != 0 && y.man != 0 && magnitudesSubtract && apart == 33;
#else
  (void)x, (void)y, (void)subtract;
  return false;
#endif
}

bool ReferenceMisrounds(double x, double y, bool subtract) {
  Unpacked ux, uy;
  return softdouble::UnpackDouble(x, &ux) && softdouble::UnpackDouble(y, &uy) &&
         ReferenceMisrounds(ux, uy, subtract);
}

struct Failures {
  uint64_t count = 0;
  void Report(const char* what, double x, double y, double got, double want) {
    if (++count <= 10)
      ADD_FAILURE() << what << " of " << std::hexfloat << x << " and " << y << ": got " << got << ", want "
                    << want;
  }
};

// The results where the code takes the operands, and a refusal exactly where they
// are not finite normal numbers or zeros.
void CheckOperations(double x, double y, float f, float g, Failures* fail) {
  Unpacked ux, uy;
  UnpackedFloat uf, ug;
  bool okx = softdouble::UnpackDouble(x, &ux), oky = softdouble::UnpackDouble(y, &uy);
  bool okf = softdouble::UnpackFloat(softdouble::FloatBits(f), &uf);
  bool okg = softdouble::UnpackFloat(softdouble::FloatBits(g), &ug);
  auto plain = [](double v) { return v == 0.0 || std::fpclassify(v) == FP_NORMAL; };
  auto plainf = [](float v) { return v == 0.0f || std::fpclassify(v) == FP_NORMAL; };
  if (okx != plain(x) || oky != plain(y) || okf != plainf(f) || okg != plainf(g))
    fail->Report("unpack", x, y, double(f), double(g));
  if (okx && softdouble::PackDouble(ux) != x) fail->Report("pack", x, x, softdouble::PackDouble(ux), x);
  auto check = [&](const char* what, const Unpacked& u, double want, double a, double b) {
    // The arithmetic promises nothing where a double could not hold the result as a normal number.
    if (!plain(want) || (u.man != 0 && (u.exp < -1022 || u.exp > 1023))) return;
    double got = softdouble::PackDouble(u);
    if (!SameDouble(got, want)) fail->Report(what, a, b, got, want);
  };
  if (okx && oky) {
    if (!ReferenceMisrounds(ux, uy, false)) check("sum", softdouble::Add(ux, uy), x + y, x, y);
    if (!ReferenceMisrounds(ux, uy, true)) check("difference", softdouble::Sub(ux, uy), x - y, x, y);
    check("product", softdouble::Mul(ux, uy), x * y, x, y);
  }
  if (okx && okf) {
    check("product", softdouble::Mul(ux, uf), x * double(f), x, double(f));
    uint32_t bits = 0;
    double sum = double(f) + x;
    const bool taken = softdouble::ToFloat(softdouble::Add(softdouble::Widen(uf), ux), &bits);
    float want = float(sum);
    // The double sum is in range whenever both are: only the float may not be.
    bool normal =
        sum == 0.0 || (std::fabs(sum) >= double(std::numeric_limits<float>::min()) && std::isfinite(want));
    if (ReferenceMisrounds(softdouble::Widen(uf), ux, false)) {
      // See above.
    } else if (taken != normal)
      fail->Report("float sum range", double(f), x, double(want), double(want));
    else if (normal && !SameFloat(softdouble::BitsFloat(bits), want))
      fail->Report("float sum", double(f), x, double(softdouble::BitsFloat(bits)), double(want));
  }
  if (okf && okg) {
    float a[2] = {f, g};
    Unpacked p{};
    if (!softdouble::Power(a, &p)) fail->Report("power range", double(f), double(g), 0.0, 0.0);
    double want = std::pow(double(g), 2.0) + std::pow(double(f), 2.0);
    check("power", p, want, double(f), double(g));
  }
}

// What the transform does with them: a butterfly, falling back to the double code
// where the integer code declines, and a step of the recurrence.
void CheckButterfly(double wr, double wi, const float in[4], Failures* fail) {
  float want[4], got[4];
  std::memcpy(want, in, sizeof want);
  std::memcpy(got, in, sizeof got);
  softdouble::ButterflyDouble(want + 2, want, wr, wi);
  double p1 = wr * double(in[0]), p2 = wi * double(in[1]), p3 = wr * double(in[1]), p4 = wi * double(in[0]);
  double tr = p1 - p2, ti = p3 + p4;
  if (ReferenceMisrounds(p1, p2, true) || ReferenceMisrounds(p3, p4, false)) return;
  for (bool subtract : {false, true})
    if (ReferenceMisrounds(double(in[2]), tr, subtract) || ReferenceMisrounds(double(in[3]), ti, subtract))
      return;
  Unpacked uwr, uwi;
  if (softdouble::UnpackDouble(wr, &uwr) && softdouble::UnpackDouble(wi, &uwi))
    softdouble::ButterflyAny(got + 2, got, uwr, uwi);
  else
    softdouble::ButterflyGeneral(got + 2, got, wr, wi);
  for (int k = 0; k < 4; ++k)
    if (!SameFloat(got[k], want[k])) fail->Report("butterfly", double(in[k]), wr, double(got[k]), want[k]);
}

void CheckAdvance(double wr, double wi, double wpr, double wpi, Failures* fail) {
  Unpacked u[5];
  double wpr1 = wpr + 1.0;
  if (!(softdouble::UnpackDouble(wr, &u[0]) && softdouble::UnpackDouble(wi, &u[1]) &&
        softdouble::UnpackDouble(wpr, &u[2]) && softdouble::UnpackDouble(wpi, &u[3]) &&
        softdouble::UnpackDouble(wpr1, &u[4])))
    return;
  for (const Unpacked& v : u)
    if (!softdouble::Moderate(v)) return;
  if (ReferenceMisrounds(wr * wpr, wi * wpi, true) || ReferenceMisrounds(wr * wpr - wi * wpi, wr, false) ||
      ReferenceMisrounds(wi * wpr1, wpi * wr, false))
    return;
  double wtemp = wr;
  double nwr = (wr * wpr - wi * wpi) + wr;
  double nwi = wi * wpr1 + wpi * wtemp;
  softdouble::Advance(&u[0], &u[1], u[2], u[3], u[4]);
  if (!SameDouble(softdouble::PackDouble(u[0]), nwr))
    fail->Report("recurrence wr", wr, wi, softdouble::PackDouble(u[0]), nwr);
  if (!SameDouble(softdouble::PackDouble(u[1]), nwi))
    fail->Report("recurrence wi", wr, wi, softdouble::PackDouble(u[1]), nwi);
}

uint64_t EnvCount(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::strtoull(v, nullptr, 0) : fallback;
}

TEST(SoftDouble, EdgeCases) {
  const double kDoubles[] = {0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             0.5,
                             1.0 + std::ldexp(1.0, -52),
                             std::ldexp(1.0, -1022),
                             std::ldexp(1.0, -1074),
                             std::ldexp(1.0, 1023),
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             6.123233995736766e-17,
                             0.7071067811865476,
                             -1.2246467991473532e-16,
                             double(std::numeric_limits<float>::max()),
                             std::ldexp(1.0, 128),
                             std::ldexp(1.0, -150),
                             std::ldexp(3.0, -151),
                             1.0 + std::ldexp(1.0, -24),                         // a float tie
                             1.0 + std::ldexp(1.0, -24) + std::ldexp(1.0, -52),  // just above it
                             1.0 + std::ldexp(1.0, -24) - std::ldexp(1.0, -53)};
  const float kFloats[] = {0.0f,
                           -0.0f,
                           1.0f,
                           -1.0f,
                           1.0f + std::ldexp(1.0f, -23),
                           std::numeric_limits<float>::min(),
                           std::numeric_limits<float>::denorm_min(),
                           -std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(),
                           softdouble::BitsFloat(0x7F800001u),
                           3.0f,
                           -2147483648.0f,
                           2147450880.0f};
  Failures fail;
  for (double x : kDoubles)
    for (double y : kDoubles)
      for (float f : kFloats)
        for (float g : kFloats) {
          CheckOperations(x, y, f, g, &fail);
          CheckOperations(-x, y, -f, g, &fail);
        }
  for (double wr : kDoubles)
    for (double wi : kDoubles)
      for (float f : kFloats)
        for (float g : kFloats) {
          const float in[][4] = {{f, g, g, f}, {f, 0.0f, g, -0.0f}, {0.0f, -0.0f, f, g}, {f, -f, g, -g}};
          for (const auto& v : in) CheckButterfly(wr, wi, v, &fail);
        }
  for (double wr : kDoubles)
    for (double wi : kDoubles)
      for (double wpr : kDoubles) CheckAdvance(wr, wi, wpr, -wi, &fail);
  EXPECT_EQ(fail.count, 0u);
}

// Operands exactly 33 places apart whose difference drops a place, with the IEEE
// difference (from a machine with a double FPU) and libgcc's. The integer code
// must give IEEE's, in the butterflies and in the fallback for operands it does
// not take as a whole: going back to libgcc there would lose the bits.
TEST(SoftDouble, LibgccMisroundsOperandsThirtyThreePlacesApart) {
  struct Case {
    double x, y, ieee, libgcc;
  };
  const Case kCases[] = {
      {1.0, 0x1.2f2ed05269a55p-33, 0x1.fffffffed0d13p-1, 0x1.fffffffed0d12p-1},
      {0x1.0000000000864p+0, 0x1.2f2ed05269a55p-33, 0x1.fffffffed1ddbp-1, 0x1.fffffffed1ddap-1},
      {0x1.0000000000f9cp+0, 0x1.d64435417833dp-33, 0x1.fffffffe2baf5p-1, 0x1.fffffffe2baf4p-1},
  };
  for (const Case& c : kCases) {
    Unpacked ux, uy;
    ASSERT_TRUE(softdouble::UnpackDouble(c.x, &ux) && softdouble::UnpackDouble(c.y, &uy));
    EXPECT_EQ(DoubleBits(softdouble::PackDouble(softdouble::Sub(ux, uy))), DoubleBits(c.ieee));
    EXPECT_EQ(DoubleBits(softdouble::SoftDifference(c.x, c.y)), DoubleBits(c.ieee));
    volatile double x = c.x, y = c.y;  // computed at run time, by the target's own double code
    const double plain = x - y;
#if defined(__SOFTFP__) && defined(__arm__)
    EXPECT_EQ(DoubleBits(plain), DoubleBits(c.libgcc))
        << "libgcc now rounds " << std::hexfloat << c.x << " - " << c.y << " as IEEE does";
#else
    EXPECT_EQ(DoubleBits(plain), DoubleBits(c.ieee));
#endif
  }
  // The first case as a butterfly's tempr (wr * 1 - wi * 1). The subnormal keeps
  // it from the integer butterflies; ei.re + tempr = tempr - 1 then keeps the
  // misrounded bit in the float.
  const double wr = 1.0, wi = kCases[0].y;
  float v[4] = {1.0f, 1.0f, -1.0f, std::numeric_limits<float>::denorm_min()};  // xj, xi
  Unpacked uwr, uwi;
  ASSERT_TRUE(softdouble::UnpackDouble(wr, &uwr) && softdouble::UnpackDouble(wi, &uwi));
  softdouble::ButterflyAny(v + 2, v, uwr, uwi);
  const uint32_t kIeee[4] = {0xc0000000u, 0xbf800000u, 0xaf179768u, 0x3f800000u};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(softdouble::FloatBits(v[k]), kIeee[k]) << "float " << k;
}

TEST(SoftDouble, RandomOperandsMatchHardwareDoubles) {
  uint64_t sets = EnvCount("QUENLO_SOFT_DOUBLE_SETS", QUENLO_SOFT_DOUBLE_DEFAULT_SETS);
  Rng r{EnvCount("QUENLO_SOFT_DOUBLE_SEED", 1)};
  Failures fail;
  for (uint64_t s = 0; s < sets && fail.count < 100; ++s) {
    int centre = 1 + int(r.Below(254));
    float in[4];
    for (float& v : in) v = RandomFloat(r, centre);
    double wr = RandomFactor(r), wi = RandomFactor(r);
    if (r.Below(8) == 0) {
      // Exact products of wr and a small wi move a - temp just off the floats'
      // midpoints, where rounding without the double steps would go astray.
      wr = r.Below(2) ? 1.0 : -1.0;
      wi = std::ldexp(RandomFactor(r), -20 - int(r.Below(40)));
    }
    CheckButterfly(wr, wi, in, &fail);
    int dcentre = 1 + int(r.Below(2046));
    double x = RandomDouble(r, dcentre), y = RandomDouble(r, dcentre);
    CheckOperations(x, y, in[0], in[1], &fail);
    // A double near the float sum's rounding boundaries: the float's midpoint,
    // minus the float, a few steps off.
    float f = in[2];
    double mid = double(f) + std::ldexp(double(f), -24 - int(r.Below(2)));
    double near = mid - double(in[3]);
    for (int k = int(r.Below(4)); k > 0; --k) near = std::nextafter(near, r.Below(2) ? 1e300 : -1e300);
    CheckOperations(near, x, in[3], f, &fail);
    CheckOperations(wr, near, in[3], f, &fail);
    double wpr = -std::ldexp(RandomFactor(r), -int(r.Below(30)));
    CheckAdvance(wr, wi, wpr, RandomFactor(r), &fail);
  }
  EXPECT_EQ(fail.count, 0u) << "in " << sets << " operand sets";
}

// Butterflies on real points (imaginary parts signed zeros), as the transform's
// fourth stage has them, with twiddle-like factors and small or exact ones.
TEST(SoftDouble, RandomRealButterfliesMatchHardwareDoubles) {
  uint64_t sets = EnvCount("QUENLO_SOFT_DOUBLE_SETS", QUENLO_SOFT_DOUBLE_DEFAULT_SETS);
  Rng r{EnvCount("QUENLO_SOFT_DOUBLE_SEED", 1) + 11};
  Failures fail;
  for (uint64_t s = 0; s < sets && fail.count < 100; ++s) {
    int centre = 1 + int(r.Below(254));
    const float zero[2] = {0.0f, -0.0f};
    const float in[4] = {RandomFloat(r, centre), zero[r.Below(2)], RandomFloat(r, centre), zero[r.Below(2)]};
    double wr = RandomFactor(r), wi = RandomFactor(r);
    if (r.Below(8) == 0) wi = std::ldexp(wi, -20 - int(r.Below(40)));
    CheckButterfly(wr, wi, in, &fail);
  }
  EXPECT_EQ(fail.count, 0u) << "in " << sets << " operand sets";
}

#ifdef SOFTDOUBLE_ARM_DIRECT
// The hand-written direct half against the compiler's, result for result and
// refusal for refusal: factors of any moderate exponent, so the frame's shifts
// take every amount up to and past 64, and floats near or far from each other.
TEST(SoftDouble, RandomDirectHalvesByHandMatchTheCompilers) {
  uint64_t sets = EnvCount("QUENLO_SOFT_DOUBLE_SETS", QUENLO_SOFT_DOUBLE_DEFAULT_SETS);
  Rng r{EnvCount("QUENLO_SOFT_DOUBLE_SEED", 1) + 7};
  uint64_t failures = 0, taken = 0;
  for (uint64_t s = 0; s < sets && failures < 10; ++s) {
    int centre = 1 + int(r.Below(254));
    uint32_t x[3];
    for (uint32_t& v : x) {
      do v = softdouble::FloatBits(RandomFloat(r, centre));
      while (!softdouble::NormalBits(v));
    }
    Unpacked w[2];
    for (Unpacked& u : w) {
      double d = RandomFactor(r);
      if (r.Below(8) == 0) d = std::ldexp(d, int(r.Below(801)) - 400);
      if (!softdouble::UnpackDouble(d, &u) || u.man == 0 || !softdouble::Moderate(u))
        u = {uint64_t(1) << 63, 0, 0};
    }
    uint64_t want = softdouble::HalfButterflyDirect(w[0], x[0], w[1], x[1], x[2]);
    uint64_t got = softdouble::HalfButterflyDirectArm(w[0], x[0], w[1], x[1], x[2]);
    taken += want != 0;
    if (got != want && ++failures <= 10)
      ADD_FAILURE() << std::hex << "floats " << x[0] << " " << x[1] << " " << x[2] << ": got " << got
                    << ", want " << want;
  }
  EXPECT_EQ(failures, 0u) << "in " << sets << " operand sets";
  EXPECT_GT(taken, sets / 2);
}
#endif

}  // namespace
