// Pins the spectrum bit for bit: each kernel family against the reference
// transform in tests/support on the same inputs, and both against digests
// recorded once, so that a change shows even where both moved together.
// Inputs are made from integers alone, the same everywhere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "spectrum_analyzer.h"
#include "support/digest.h"
#include "support/reference_fft.h"

namespace {

// Bit patterns of the values where shortcuts go wrong.
const uint32_t kNonFinite[] = {0x7f800000u, 0xff800000u, 0x7fc00000u, 0xffc12345u,
                               0x7f812345u /* signalling */};

float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

enum class Kind { Audio, Wide, Square, Impulse, SignedZeros, Mixed, NonFinite, Tiny, Huge };
const char* const kKindNames[] = {"Audio", "Wide",      "Square", "Impulse", "SignedZeros",
                                  "Mixed", "NonFinite", "Tiny",   "Huge"};

// Zeros of either sign, normal numbers of many magnitudes and subnormals.
float MixedValue(Lcg& rng) {
  uint32_t r = rng.Next() >> 24;
  uint32_t sign = (rng.Next() >> 31) << 31;
  if (r < 100) return FromBits(sign);
  int mantissa = int32_t(rng.Next() >> 8) - (1 << 23);  // one call per statement: the same order everywhere
  if (r < 200) return std::ldexp(float(mantissa), int(rng.Next() % 60) - 30);
  return FromBits(sign | (uint32_t(mantissa) & 0x7fffffu));  // subnormal
}

std::vector<float> Make(Kind kind, size_t n, uint32_t seed) {
  std::vector<float> v(n);
  Lcg rng{seed};
  for (size_t i = 0; i < n; ++i) {
    switch (kind) {
      case Kind::Audio: {  // capture words: a later sample times 65536 plus an earlier one
        uint32_t high = rng.Next() & 0xFFFF0000u;
        uint32_t low = rng.Next() >> 16;
        v[i] = float(int32_t(high + low));
        break;
      }
      case Kind::Wide: {  // magnitudes from tiny to huge
        int mantissa = int32_t(rng.Next() >> 8) - (1 << 23);
        int exponent = int(rng.Next() % 60) - 30;
        v[i] = std::ldexp(float(mantissa), exponent);
        break;
      }
      case Kind::Square:
        v[i] = (i / 37) % 2 ? 2147450880.0f : -2147483648.0f;
        break;
      case Kind::Impulse:
        v[i] = i == seed % n ? 1.0f : 0.0f;
        break;
      case Kind::SignedZeros:
        v[i] = FromBits((rng.Next() >> 31) << 31);
        break;
      case Kind::Mixed:
      case Kind::NonFinite:
        v[i] = MixedValue(rng);
        break;
      case Kind::Tiny: {
        uint32_t bits = rng.Next();
        v[i] = FromBits((bits & 0x80000000u) | (bits >> 9));
        break;
      }
      case Kind::Huge: {  // 2^89 up to the largest float: some sums overflow, some do not
        uint32_t bits = rng.Next();
        v[i] = FromBits((bits & 0x80000000u) | ((216u + (bits >> 23) % 39u) << 23) | (bits & 0x7fffffu));
        break;
      }
    }
  }
  // One infinity or NaN, placed and chosen by the seed.
  if (kind == Kind::NonFinite) v[(seed * 7) % n] = FromBits(kNonFinite[seed % 5]);
  return v;
}

struct DigestCase {
  const char* name;
  Kind kind;
  uint32_t samples;
  uint32_t size;
  int32_t direction;
  uint32_t peak;
  uint64_t digest;
};

const DigestCase kCases[] = {
    {"audio-4096-in-16384", Kind::Audio, 4096, 16384, 1, 5037, 0x650609d5205054d8ull},
    {"audio-2048-in-16384", Kind::Audio, 2048, 16384, 1, 1061, 0x7bcc90b7a6b77316ull},
    {"audio-16384-inverse", Kind::Audio, 16384, 16384, -1, 6315, 0x0d9594fdeb0885f8ull},
    {"wide-1024", Kind::Wide, 1024, 1024, 1, 434, 0x4c1b0bf50bfb6decull},
    {"wide-64-inverse", Kind::Wide, 64, 64, -1, 4, 0x6e1765025d325482ull},
    {"square-4096-in-16384", Kind::Square, 4096, 16384, 1, 221, 0x83518d057915180eull},
    {"impulse-8", Kind::Impulse, 8, 8, 1, 0, 0x583611c51720ea03ull},
    {"audio-2", Kind::Audio, 2, 2, 1, 1, 0x7aaadc009c5b67f8ull},
    {"audio-4", Kind::Audio, 4, 4, -1, 1, 0x15d88101ace8c998ull},
    // Signed zeros, subnormals, overflow, infinities and NaNs, with sample
    // counts on both sides of a quarter of the size (where the first stages see
    // one sample each).
    {"zeros-4096-in-16384", Kind::SignedZeros, 4096, 16384, 1, 0, 0xbee104f979e81203ull},
    {"zeros-16-in-64", Kind::SignedZeros, 16, 64, -1, 0, 0x218035740d3f1b83ull},
    {"zeros-17-in-64", Kind::SignedZeros, 17, 64, 1, 0, 0x218035740d3f1b83ull},
    {"zeros-64", Kind::SignedZeros, 64, 64, -1, 0, 0x218035740d3f1b83ull},
    {"zeros-2-in-8", Kind::SignedZeros, 2, 8, 1, 0, 0xeebe4e4e51c6c683ull},
    {"zeros-1-in-2", Kind::SignedZeros, 1, 2, -1, 0, 0xa31e272015f12c43ull},
    {"mixed-4096-in-16384", Kind::Mixed, 4096, 16384, -1, 6278, 0x26a0483d114cc8aeull},
    {"mixed-1024", Kind::Mixed, 1024, 1024, 1, 252, 0x6190db5f9d573f20ull},
    {"mixed-256-in-2048", Kind::Mixed, 256, 2048, 1, 911, 0xe4031648bee3fda2ull},
    {"mixed-16-in-64", Kind::Mixed, 16, 64, -1, 32, 0x54689a907ee7f449ull},
    {"mixed-17-in-64", Kind::Mixed, 17, 64, 1, 16, 0x1ba9fe0f4d48442eull},
    {"mixed-2-in-8", Kind::Mixed, 2, 8, -1, 0, 0xeb14d5852f1fc953ull},
    {"mixed-8-in-32", Kind::Mixed, 8, 32, 1, 8, 0xa0be98e7b322e7e2ull},
    {"tiny-512-in-2048", Kind::Tiny, 512, 2048, -1, 0, 0xc1755e719904b73eull},
    {"tiny-128", Kind::Tiny, 128, 128, 1, 0, 0x44e9d669ed458ea7ull},
    {"huge-64-in-256", Kind::Huge, 64, 256, 1, 5, 0x3f97451c0647ee85ull},
    {"huge-256", Kind::Huge, 256, 256, -1, 0, 0xc462d5863a58e903ull},
    {"nonfinite-16-in-64", Kind::NonFinite, 16, 64, 1, 0, 0x77f43977da1baa03ull},
    {"nonfinite-3-in-16", Kind::NonFinite, 3, 16, -1, 0, 0x4e02c0fb0f5da883ull},
    {"nonfinite-8-in-32", Kind::NonFinite, 8, 32, 1, 0, 0xd2097bacff09db47ull},
    {"nonfinite-9-in-32", Kind::NonFinite, 9, 32, -1, 0, 0x6379301ff7c44d83ull},
    {"nonfinite-4096-in-16384", Kind::NonFinite, 4096, 16384, 1, 0, 0xd51cd9afe5566cd3ull},
    {"nonfinite-1024", Kind::NonFinite, 1024, 1024, -1, 0, 0x347950c513c93eb3ull},
    {"nonfinite-2-in-8", Kind::NonFinite, 2, 8, 1, 0, 0xe71bd645a5935d8bull},
    {"nonfinite-1-in-4", Kind::NonFinite, 1, 4, -1, 0, 0x15b664ef792bbdc3ull},
};

// NaN payloads and signs follow the operand order of commutative operations,
// which compilers choose: every other bit, and NaN-ness itself, is pinned.
uint64_t SpectrumDigest(const float* a, size_t floats) {
  std::vector<float> v(a, a + floats);
  for (float& f : v) {
    if (std::isnan(f)) f = FromBits(0x7fc00000u);
  }
  return Fnv1a(v.data(), v.size() * sizeof(float));
}

bool SameBitsOrBothNaN(float x, float y) {
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  return std::memcmp(&x, &y, sizeof x) == 0;
}

std::vector<float> Input(const DigestCase& c) { return Make(c.kind, c.samples, c.samples * 31 + c.size); }

TEST(SpectrumDigest, SameBitsAsTheReferenceTransform) {
  for (const DigestCase& c : kCases) {
    std::vector<float> x = Input(c);
    CSpectrumAnalyzer a;
    a.Analyze(x.data(), c.samples, c.size, c.direction);
    ASSERT_NE(a.m_spectrum, nullptr);
    ReferenceSpectrum r = ReferenceAnalyze(x.data(), c.samples, c.size, c.direction);
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < r.a.size(); ++i) {
      if (!SameBitsOrBothNaN(a.m_spectrum[i], r.a[i]) && differ++ == 0) first = i;
    }
    EXPECT_EQ(differ, 0u) << c.name << ": first at float " << first << ", " << a.m_spectrum[first]
                          << " against " << r.a[first];
    EXPECT_EQ(a.m_peakBin, r.peakBin) << c.name;
    // Recorded from the reference: the digests are its bits too.
    EXPECT_EQ(SpectrumDigest(r.a.data(), r.a.size()), c.digest) << c.name;
    EXPECT_EQ(r.peakBin, c.peak) << c.name;
  }
}

// QUENLO_PRINT_DIGESTS prints the table anew; the comparison still runs.
TEST(SpectrumDigest, SameBitsAsRecorded) {
  bool print = std::getenv("QUENLO_PRINT_DIGESTS") != nullptr;
  for (const DigestCase& c : kCases) {
    std::vector<float> x = Input(c);
    CSpectrumAnalyzer a;
    a.Analyze(x.data(), c.samples, c.size, c.direction);
    ASSERT_NE(a.m_spectrum, nullptr);
    uint64_t digest = SpectrumDigest(a.m_spectrum, size_t(2) * c.size);
    if (print) {
      std::printf("    {\"%s\", Kind::%s, %u, %u, %d, %u, 0x%016llxull},\n", c.name,
                  kKindNames[static_cast<int>(c.kind)], c.samples, c.size, c.direction, a.m_peakBin,
                  static_cast<unsigned long long>(digest));
    }
    EXPECT_EQ(digest, c.digest) << c.name;
    EXPECT_EQ(a.m_peakBin, c.peak) << c.name;
  }
}

TEST(SpectrumDigest, PowByTwoIsASquare) {
  // The peak search may square instead of calling pow: the same double, bit for bit.
  Lcg rng{7};
  for (int i = 0; i < 2000000; ++i) {
    uint32_t bits = rng.Next();
    float f = FromBits(bits);
    if (!std::isfinite(f)) continue;
    double d = f;
    volatile double two = 2.0;  // keep the compiler from folding pow into a product
    double p = std::pow(d, two), q = d * d;
    ASSERT_EQ(std::memcmp(&p, &q, sizeof p), 0) << f;
  }
}

}  // namespace
