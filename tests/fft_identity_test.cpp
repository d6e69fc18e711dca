// A kernel family against the portable one on random inputs: every non-NaN bit
// and NaN-ness itself must agree (NaN payloads follow the operand order the
// compiler picks), and so must the strongest bin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fft/fft_kernel.h"
#include "support/digest.h"

void PortableFftTransform(float* a, const float* samples, size_t count, size_t size, double pi,
                          int32_t direction);
size_t PortableFftStrongestFloatIndex(const float* a, size_t size);

namespace {

float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// rare: one in this many samples is infinite or NaN (0: none); huge: values
// whose sums may overflow.
float Value(Lcg& rng, uint32_t rare, bool huge) {
  uint32_t r = rng.Next();
  uint32_t bits = rng.Next();
  uint32_t sign = bits & 0x80000000u;
  if (rare != 0 && r % rare == 0) {
    const uint32_t special[] = {0x7f800000u, 0x7fc00000u, 0x7f800001u, 0x7fffffffu};
    return FromBits(sign | special[(r >> 8) % 4]);
  }
  switch ((r >> 24) % 8) {
    case 0:
    case 1:
      return FromBits(sign);  // signed zero
    case 2:
      return FromBits(sign | (bits & 0x7fffffu));  // subnormal
    case 3:
      if (!huge) return FromBits(sign | ((120u + (bits >> 23) % 16u) << 23) | (bits & 0x7fffffu));
      return FromBits(sign | ((216u + (bits >> 23) % 39u) << 23) | (bits & 0x7fffffu));  // sums may overflow
    case 4:
      return float(int32_t(bits));  // capture words
    default:
      return FromBits(sign | ((97u + (bits >> 23) % 60u) << 23) | (bits & 0x7fffffu));  // 2^-30 ... 2^29
  }
}

bool SameBitsOrBothNaN(float x, float y) {
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  return std::memcmp(&x, &y, sizeof x) == 0;
}

TEST(FftKernelIdentity, SameAsThePortableFamily) {
  const double pi = std::atan(1.0) * 4.0;
  Lcg rng{2026};
  for (unsigned bits = 1; bits <= 14; ++bits) {
    const size_t size = size_t(1) << bits;
    const int rounds = bits <= 10 ? 24 : 3;
    for (int round = 0; round < rounds; ++round) {
      // Sample counts around a quarter of the size, where the first stages fold into the load.
      const size_t counts[] = {size, size / 4, size / 4 + 1, 1 + rng.Next() % size,
                               1 + rng.Next() % (size / 4 + 1)};
      const size_t count = std::min(size, counts[round % 5]);
      const uint32_t rare = round % 3 == 0 ? 0 : round % 3 == 1 ? 40 : 2000;
      const int32_t direction = round % 2 ? -1 : 1;
      std::vector<float> samples(count);
      for (float& f : samples) f = Value(rng, rare, round % 4 == 3);
      if (round % 6 == 5) {  // signed zeros alone: their signs survive only where nothing else is added
        for (float& f : samples) f = FromBits(rng.Next() & 0x80000000u);
      }
      std::vector<float> got(2 * size), want(2 * size);
      FftTransform(got.data(), samples.data(), count, size, pi, direction);
      PortableFftTransform(want.data(), samples.data(), count, size, pi, direction);
      for (size_t i = 0; i < 2 * size; ++i) {
        ASSERT_TRUE(SameBitsOrBothNaN(got[i], want[i]))
            << "size " << size << " count " << count << " direction " << direction << " float " << i << ": "
            << got[i] << " against " << want[i];
      }
      ASSERT_EQ(FftStrongestFloatIndex(got.data(), size), PortableFftStrongestFloatIndex(want.data(), size))
          << "size " << size;
    }
  }
}

TEST(FftKernelIdentity, SamplesThenZerosOfEitherSign) {
  // The detector's shape: a quarter of the points hold samples and the second
  // half of those are zeros, so the first stages pair each sample with a zero.
  const double pi = std::atan(1.0) * 4.0;
  Lcg rng{7};
  for (size_t size = 16; size <= 16384; size *= 2) {
    for (int round = 0; round < 4; ++round) {
      const size_t count = size / 4;
      std::vector<float> samples(count);
      for (size_t k = 0; k < count; ++k)
        samples[k] =
            k < count / 2 ? Value(rng, round % 2 ? 50 : 0, round == 3) : FromBits(rng.Next() & 0x80000000u);
      const int32_t direction = round % 2 ? -1 : 1;
      std::vector<float> got(2 * size), want(2 * size);
      FftTransform(got.data(), samples.data(), count, size, pi, direction);
      PortableFftTransform(want.data(), samples.data(), count, size, pi, direction);
      for (size_t i = 0; i < 2 * size; ++i)
        ASSERT_TRUE(SameBitsOrBothNaN(got[i], want[i]))
            << "size " << size << " round " << round << " float " << i;
    }
  }
}

TEST(FftKernelIdentity, EverySignPatternOfFewZeros) {
  // Where few points hold samples, the sign of a zero can reach the output.
  const double pi = std::atan(1.0) * 4.0;
  for (size_t size = 2; size <= 64; size *= 2) {
    for (size_t count = 1; count <= std::min<size_t>(size, 6); ++count) {
      for (int32_t direction : {1, -1}) {
        for (uint32_t signs = 0; signs < (1u << count); ++signs) {
          std::vector<float> samples(count);
          for (size_t k = 0; k < count; ++k) samples[k] = FromBits(((signs >> k) & 1u) << 31);
          std::vector<float> got(2 * size), want(2 * size);
          FftTransform(got.data(), samples.data(), count, size, pi, direction);
          PortableFftTransform(want.data(), samples.data(), count, size, pi, direction);
          ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0)
              << "size " << size << " count " << count << " direction " << direction << " signs " << signs;
        }
      }
    }
  }
}

TEST(FftKernelIdentity, StrongestBinWithTiesInfinitiesAndNaNs) {
  // Few distinct values: equal powers everywhere, the lower bin must win.
  const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, INFINITY, NAN};
  Lcg rng{99};
  for (size_t size = 2; size <= 256; size *= 2) {
    for (int round = 0; round < 200; ++round) {
      std::vector<float> a(2 * size);
      const uint32_t kinds = round % 3 == 0 ? 5 : 7;  // without or with infinities and NaNs
      for (float& f : a) f = values[rng.Next() % kinds];
      ASSERT_EQ(FftStrongestFloatIndex(a.data(), size), PortableFftStrongestFloatIndex(a.data(), size))
          << "size " << size;
    }
  }
}

}  // namespace
