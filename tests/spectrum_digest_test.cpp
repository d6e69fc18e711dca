// Pins the spectrum bit for bit: digests computed with the straightforward
// transcription of the transform. Any faster form must give the same bits on
// every target. Inputs are made from integers alone, the same everywhere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "spectrum_analyzer.h"
#include "support/digest.h"

namespace {



enum class Kind { Audio, Wide, Square, Impulse };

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
    }
  }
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
};

TEST(SpectrumDigest, SameBitsAsTheStraightforwardTransform) {
  bool print = std::getenv("QUENLO_PRINT_DIGESTS") != nullptr;
  for (const DigestCase& c : kCases) {
    std::vector<float> x = Make(c.kind, c.samples, c.samples * 31 + c.size);
    CSpectrumAnalyzer a;
    a.Analyze(x.data(), c.samples, c.size, c.direction);
    ASSERT_NE(a.m_spectrum, nullptr);
    uint64_t digest = Fnv1a(a.m_spectrum, size_t(2) * c.size * sizeof(float));
    if (print) {
      std::printf("    {\"%s\", Kind::%s, %u, %u, %d, %u, 0x%016llxull},\n", c.name,
                  c.kind == Kind::Audio ? "Audio" : c.kind == Kind::Wide ? "Wide" : c.kind == Kind::Square ? "Square" : "Impulse",
                  c.samples, c.size, c.direction, a.m_peakBin, static_cast<unsigned long long>(digest));
      continue;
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
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (!std::isfinite(f)) continue;
    double d = f;
    volatile double two = 2.0;  // keep the compiler from folding pow into a product
    double p = std::pow(d, two), q = d * d;
    ASSERT_EQ(std::memcmp(&p, &q, sizeof p), 0) << f;
  }
}

}  // namespace
