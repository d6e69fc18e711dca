// The integer double arithmetic against exactly rounded doubles: every
// operation the soft-float transform uses, on random operands drawn to hit
// cancellations, exact ties and double rounding, and on a table of special
// values. Where the integer code declines an operand it must say so, and the
// butterfly then gives the double code's bits. QUENLO_SOFT_DOUBLE_SETS sets the
// number of random operand sets, QUENLO_SOFT_DOUBLE_SEED the seed (the soak
// script runs many).
#include "support/soft_double.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#ifdef QUENLO_WITH_MPFR
#include <mpfr.h>
#endif

#include <algorithm>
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

// ARM without an FPU calls libgcc for every double operation.
#if defined(__SOFTFP__) && defined(__arm__)
#define QUENLO_HARDWARE_DOUBLES 0
#else
#define QUENLO_HARDWARE_DOUBLES 1
#endif

// The reference: each operation rounded once to double, to nearest with ties to
// even, subnormals included, and each conversion to float likewise. With MPFR
// that is 53 bits over the doubles' exponents, where mpfr_subnormalize rounds a
// tiny result once more as IEEE would. Without it, the machine's own doubles:
// exact with an FPU, but on ARM without one they are libgcc's, which misrounds
// some sums, differences and products (LibgccMisrounds below).
namespace reference {
#ifdef QUENLO_WITH_MPFR
constexpr bool kExact = true;

class Mpfr {
 public:
  Mpfr() { mpfr_inits2(53, a_, b_, r_, static_cast<mpfr_ptr>(nullptr)); }
  ~Mpfr() { mpfr_clears(a_, b_, r_, static_cast<mpfr_ptr>(nullptr)); }
  double Apply(int (*op)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t), double x, double y) {
    mpfr_set_d(a_, x, MPFR_RNDN);  // exact
    mpfr_set_d(b_, y, MPFR_RNDN);
    mpfr_subnormalize(r_, op(r_, a_, b_, MPFR_RNDN), MPFR_RNDN);
    return mpfr_get_d(r_, MPFR_RNDN);  // exact
  }
  float Narrow(double x) {
    mpfr_set_d(r_, x, MPFR_RNDN);
    return mpfr_get_flt(r_, MPFR_RNDN);  // rounded once, to a subnormal float too
  }

 private:
  mpfr_t a_, b_, r_;
};

Mpfr& Exact() {
  // The doubles' exponents in MPFR's terms (significands in [1/2, 1)): 2^-1074 is 0.5 * 2^-1073.
  static const bool range = mpfr_set_emin(-1073) == 0 && mpfr_set_emax(1024) == 0;
  static Mpfr m;
  (void)range;
  return m;
}
double Sum(double x, double y) { return Exact().Apply(mpfr_add, x, y); }
double Difference(double x, double y) { return Exact().Apply(mpfr_sub, x, y); }
double Product(double x, double y) { return Exact().Apply(mpfr_mul, x, y); }
float Narrow(double x) { return Exact().Narrow(x); }
#else
constexpr bool kExact = QUENLO_HARDWARE_DOUBLES;
// Through volatile, so the compiler folds nothing the target would not compute.
double Sum(volatile double x, volatile double y) { return x + y; }
double Difference(volatile double x, volatile double y) { return x - y; }
double Product(volatile double x, volatile double y) { return x * y; }
float Narrow(volatile double x) { return static_cast<float>(x); }
#endif
const char* const kInexact = "built without MPFR, and this target's doubles are libgcc's, which misround";

// The double code the butterfly stands for, in those operations.
void Butterfly(float* ei, float* ej, double wr, double wi) {
  const double xr = double(ej[0]), xi = double(ej[1]), ar = double(ei[0]), ai = double(ei[1]);
  const double tempr = Difference(Product(wr, xr), Product(wi, xi));
  const double tempi = Sum(Product(wr, xi), Product(wi, xr));
  ej[0] = Narrow(Difference(ar, tempr));
  ej[1] = Narrow(Difference(ai, tempi));
  ei[0] = Narrow(Sum(ar, tempr));
  ei[1] = Narrow(Sum(ai, tempi));
}
}  // namespace reference

struct Failures {
  uint64_t count = 0;
  void Report(const char* what, double x, double y, double got, double want) {
    if (++count <= 10)
      ADD_FAILURE() << what << " of " << std::hexfloat << x << " and " << y << ": got " << got << ", want "
                    << want;
  }
};

bool PlainDouble(double v) { return v == 0.0 || std::fpclassify(v) == FP_NORMAL; }

// The arithmetic promises nothing where a double could not hold the result as a normal number.
void CheckResult(const char* what, const Unpacked& u, double want, double a, double b, Failures* fail) {
  if (!PlainDouble(want) || (u.man != 0 && (u.exp < -1022 || u.exp > 1023))) return;
  double got = softdouble::PackDouble(u);
  if (!SameDouble(got, want)) fail->Report(what, a, b, got, want);
}

// The results where the code takes the operands, and a refusal exactly where they
// are not finite normal numbers or zeros.
void CheckOperations(double x, double y, float f, float g, Failures* fail) {
  Unpacked ux, uy;
  UnpackedFloat uf, ug;
  bool okx = softdouble::UnpackDouble(x, &ux), oky = softdouble::UnpackDouble(y, &uy);
  bool okf = softdouble::UnpackFloat(softdouble::FloatBits(f), &uf);
  bool okg = softdouble::UnpackFloat(softdouble::FloatBits(g), &ug);
  auto plain = PlainDouble;
  auto plainf = [](float v) { return v == 0.0f || std::fpclassify(v) == FP_NORMAL; };
  if (okx != plain(x) || oky != plain(y) || okf != plainf(f) || okg != plainf(g))
    fail->Report("unpack", x, y, double(f), double(g));
  if (okx && softdouble::PackDouble(ux) != x) fail->Report("pack", x, x, softdouble::PackDouble(ux), x);
  auto check = [fail](const char* what, const Unpacked& u, double want, double a, double b) {
    CheckResult(what, u, want, a, b, fail);
  };
  if (okx && oky) {
    check("sum", softdouble::Add(ux, uy), reference::Sum(x, y), x, y);
    check("difference", softdouble::Sub(ux, uy), reference::Difference(x, y), x, y);
    check("product", softdouble::Mul(ux, uy), reference::Product(x, y), x, y);
  }
  if (okx && okf) {
    check("product", softdouble::Mul(ux, uf), reference::Product(x, double(f)), x, double(f));
    uint32_t bits = 0;
    double sum = reference::Sum(double(f), x);
    const bool taken = softdouble::ToFloat(softdouble::Add(softdouble::Widen(uf), ux), &bits);
    float want = reference::Narrow(sum);
    // The double sum is in range whenever both are: only the float may not be.
    bool normal =
        sum == 0.0 || (std::fabs(sum) >= double(std::numeric_limits<float>::min()) && std::isfinite(want));
    if (taken != normal)
      fail->Report("float sum range", double(f), x, double(want), double(want));
    else if (normal && !SameFloat(softdouble::BitsFloat(bits), want))
      fail->Report("float sum", double(f), x, double(softdouble::BitsFloat(bits)), double(want));
  }
  if (okf && okg) {
    float a[2] = {f, g};
    Unpacked p{};
    if (!softdouble::Power(a, &p)) fail->Report("power range", double(f), double(g), 0.0, 0.0);
    double want =
        reference::Sum(reference::Product(double(g), double(g)), reference::Product(double(f), double(f)));
    check("power", p, want, double(f), double(g));
  }
}

// What the transform does with them: a butterfly, falling back to the double code
// where the integer code declines, and a step of the recurrence.
void CheckButterfly(double wr, double wi, const float in[4], Failures* fail) {
  float want[4], got[4];
  std::memcpy(want, in, sizeof want);
  std::memcpy(got, in, sizeof got);
  reference::Butterfly(want + 2, want, wr, wi);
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
  using reference::Difference, reference::Product, reference::Sum;
  double nwr = Sum(Difference(Product(wr, wpr), Product(wi, wpi)), wr);
  double nwi = Sum(Product(wi, wpr1), Product(wpi, wr));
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
  if (!reference::kExact) GTEST_SKIP() << reference::kInexact;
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

// Sums and differences libgcc rounds toward zero where IEEE rounds away, with the IEEE
// result (from a machine with a double FPU) and libgcc's: magnitudes 33 places
// apart whose difference drops a place, and 32 apart whose sum gains one. The
// integer code and the reference must give IEEE's, in the butterflies and in the
// fallback for operands it does not take as a whole: going back to libgcc there
// would lose the bits.
TEST(SoftDouble, LibgccMisroundsSomeSumsAndDifferences) {
  struct Case {
    double x;
    char op;
    double y, ieee, libgcc;
  };
  const Case kCases[] = {
      {1.0, '-', 0x1.2f2ed05269a55p-33, 0x1.fffffffed0d13p-1, 0x1.fffffffed0d12p-1},
      {0x1.0000000000864p+0, '-', 0x1.2f2ed05269a55p-33, 0x1.fffffffed1ddbp-1, 0x1.fffffffed1ddap-1},
      {0x1.0000000000f9cp+0, '-', 0x1.d64435417833dp-33, 0x1.fffffffe2baf5p-1, 0x1.fffffffe2baf4p-1},
      {-0x1.0000000000001p+442, '+', -0x1.ffffffffffffdp+474, -0x1.000000007ffffp+475,
       -0x1.000000007fffep+475},
      {0x1.fffffffffffffp-3, '+', 0x1.0004200000001p-35, 0x1.0000000080021p-2, 0x1.000000008002p-2},
      {0x1.ffffffffffffdp-26, '-', -0x1.0000000000001p-58, 0x1.000000007ffffp-25, 0x1.000000007fffep-25},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << c.x << ' ' << c.op << ' ' << c.y);
    const bool subtract = c.op == '-';
    Unpacked ux, uy;
    ASSERT_TRUE(softdouble::UnpackDouble(c.x, &ux) && softdouble::UnpackDouble(c.y, &uy));
    Unpacked u = subtract ? softdouble::Sub(ux, uy) : softdouble::Add(ux, uy);
    EXPECT_EQ(DoubleBits(softdouble::PackDouble(u)), DoubleBits(c.ieee));
    double soft = subtract ? softdouble::SoftDifference(c.x, c.y) : softdouble::SoftSum(c.x, c.y);
    EXPECT_EQ(DoubleBits(soft), DoubleBits(c.ieee));
    if (reference::kExact) {
      double want = subtract ? reference::Difference(c.x, c.y) : reference::Sum(c.x, c.y);
      EXPECT_EQ(DoubleBits(want), DoubleBits(c.ieee));
    }
    volatile double x = c.x, y = c.y;  // computed at run time, by the target's own double code
    const double plain = subtract ? x - y : x + y;
#if QUENLO_HARDWARE_DOUBLES
    EXPECT_EQ(DoubleBits(plain), DoubleBits(c.ieee));
#else
    EXPECT_EQ(DoubleBits(plain), DoubleBits(c.libgcc)) << "libgcc now rounds this as IEEE does";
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

// The reference where rounding is hardest (ties, a carry, results in the
// subnormals and past the largest double), against IEEE's bits from a machine
// with a double FPU; a result one place off either way fails the comparison.
TEST(SoftDouble, ReferenceRoundsAsIeeeAndCatchesAResultOnePlaceOff) {
  if (!reference::kExact) GTEST_SKIP() << reference::kInexact;
  struct Case {
    double x;
    char op;
    double y, ieee;
  };
  const double kMax = std::numeric_limits<double>::max();
  const Case kCases[] = {
      {1.0, '+', 0x1p-53, 1.0},                                                  // a tie, to even below
      {1.0, '+', 0x1.8p-52, 0x1.0000000000002p+0},                               // a tie, to even above
      {1.0, '-', 0x1.2f2ed05269a55p-33, 0x1.fffffffed0d13p-1},                   // libgcc rounds down
      {0x1.fffffffffffffp-3, '+', 0x1.0004200000001p-35, 0x1.0000000080021p-2},  // so here
      {0x1.fffffffffffffp-1, '*', 0x1.fffffffffffffp-1, 0x1.ffffffffffffep-1},
      {0x1.8p-537, '*', 0x1p-537, 0x1p-1073},  // a subnormal tie
      {0x1.8p-537, '*', 0x1.8p-537, 0x1p-1073},
      {0x1.0000000000001p-1022, '-', 0x1p-1022, 0x1p-1074},
      {kMax, '+', 0x1p970, std::numeric_limits<double>::infinity()},
      {kMax, '+', 0x1.fffffffffffffp969, kMax},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << c.x << ' ' << c.op << ' ' << c.y);
    const double want = c.op == '+'   ? reference::Sum(c.x, c.y)
                        : c.op == '-' ? reference::Difference(c.x, c.y)
                                      : reference::Product(c.x, c.y);
    EXPECT_EQ(DoubleBits(want), DoubleBits(c.ieee));
    if (!PlainDouble(want)) continue;  // as the comparison of the random sets has it
    const double inf = std::numeric_limits<double>::infinity();
    for (double off : {std::nextafter(want, -inf), std::nextafter(want, inf)}) {
      Unpacked u;
      if (!softdouble::UnpackDouble(off, &u)) continue;  // past the largest double
      Failures fail;
      EXPECT_NONFATAL_FAILURE(CheckResult("result", u, want, c.x, c.y, &fail), "result of");
      EXPECT_EQ(fail.count, 1u);
    }
  }
  // Converted to float: ties in the normals and the subnormals, and just above one.
  const struct {
    double d;
    float ieee;
  } kNarrowed[] = {{1.0 + 0x1p-24, 1.0f},
                   {0x1.8p-149, 0x1p-148f},
                   {0x1.4p-148, 0x1p-148f},
                   {0x1.4000000000001p-148, 0x1.8p-148f}};
  for (const auto& c : kNarrowed)
    EXPECT_EQ(softdouble::FloatBits(reference::Narrow(c.d)), softdouble::FloatBits(c.ieee))
        << std::hexfloat << c.d;
}

#if defined(QUENLO_WITH_MPFR) && QUENLO_HARDWARE_DOUBLES
// MPFR as set up here against this machine's FPU, on results of every size:
// products near the subnormals, and huge ones.
TEST(SoftDouble, ReferenceMatchesTheFpu) {
  Rng r{EnvCount("QUENLO_SOFT_DOUBLE_SEED", 1) + 13};
  Failures fail;
  for (uint64_t s = 0; s < 200000 && fail.count < 100; ++s) {
    const int cx = 1 + int(r.Below(2046));
    const int cy = r.Below(2) ? cx : std::min(std::max(1024 - cx + int(r.Below(121)) - 60, 1), 2046);
    volatile double x = RandomDouble(r, cx), y = RandomDouble(r, cy);
    const double results[][2] = {{reference::Sum(x, y), x + y},
                                 {reference::Difference(x, y), x - y},
                                 {reference::Product(x, y), x * y}};
    // Doubles around the floats' subnormals too.
    const double narrowed[] = {results[0][1], results[1][1], results[2][1],
                               std::ldexp(RandomFactor(r), -120 - int(r.Below(40)))};
    for (const auto& v : results)
      if (!SameDouble(v[0], v[1])) fail.Report("reference", x, y, v[0], v[1]);
    for (volatile double d : narrowed) {
      const float f = static_cast<float>(d);
      if (!SameFloat(reference::Narrow(d), f)) fail.Report("narrowed", d, d, reference::Narrow(d), f);
    }
  }
  EXPECT_EQ(fail.count, 0u);
}
#endif

TEST(SoftDouble, RandomOperandsMatchExactDoubles) {
  if (!reference::kExact) GTEST_SKIP() << reference::kInexact;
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
TEST(SoftDouble, RandomRealButterfliesMatchExactDoubles) {
  if (!reference::kExact) GTEST_SKIP() << reference::kInexact;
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
