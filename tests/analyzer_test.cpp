/*
 * Checks CSpectrumAnalyzer and fft::LoadReordered against slower references written independently
 * of them: a direct DFT and a bit-by-bit reversal. Inputs are seeded random numbers or sums of
 * cosines whose peak bin is known in advance. Results are read straight from m_spectrum, where
 * real and imaginary parts alternate, and from m_peakBin. The out-of-memory test lowers its own
 * address-space limit, so it runs in a child process, after a probe has shown that the limit is
 * enforced at all.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "fft/fft_stages.h"
#include "spectrum_analyzer.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUENLO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Nested rather than joined with &&, because a compiler without __has_feature could not parse the
// call even behind a false defined().
#define QUENLO_SANITIZED 1
#endif
#endif

namespace {

const double kPi = std::acos(-1.0);

// Each term's angle from (k * t) mod size, looked up rather than recomputed.
std::vector<std::complex<double>> NaiveDft(const std::vector<float>& x, size_t size, int direction) {
  std::vector<std::complex<double>> turn(size);
  for (size_t r = 0; r < size; ++r) {
    double angle = direction * 2.0 * kPi * double(r) / double(size);
    turn[r] = std::complex<double>(std::cos(angle), std::sin(angle));
  }
  // Real input: the upper half mirrors the lower, which keeps 16384 points quick
  // enough under emulated soft float.
  std::vector<std::complex<double>> out(size);
  for (size_t k = 0; k <= size / 2; ++k) {
    std::complex<double> sum = 0;
    // Samples past size are ignored and missing ones count as zero, the same truncation and
    // padding the tests expect of Analyze.
    for (size_t t = 0; t < size && t < x.size(); ++t) sum += double(x[t]) * turn[(k * t) % size];
    out[k] = sum;
    // Bins 0 and size / 2 are their own mirrors: for size 8, bin 1 also fills bin 7, but bin 4 has
    // no partner.
    if (k != 0 && k != size - k) out[size - k] = std::conj(sum);
  }
  return out;
}

std::vector<float> Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
  std::vector<float> v(n);
  for (float& f : v) f = d(rng);
  return v;
}

// A whole number of cycles c up to n / 2 puts its energy in bin c and its mirror n - c, so the
// expected peak can be read off the arguments.
std::vector<float> Cosines(size_t n, std::initializer_list<double> cycles) {
  std::vector<float> v(n, 0.0f);
  for (size_t t = 0; t < n; ++t) {
    double s = 0;
    for (double c : cycles) s += std::cos(2.0 * kPi * c * double(t) / double(n));
    v[t] = static_cast<float>(s);
  }
  return v;
}

double PowerAt(const CSpectrumAnalyzer& a, size_t bin) {
  double re = a.m_spectrum[2 * bin], im = a.m_spectrum[2 * bin + 1];
  return re * re + im * im;
}

// With 3 bits, 1 (001) becomes 4 (100) and 3 (011) becomes 6 (110).
unsigned BitReverse(unsigned k, unsigned bits) {
  unsigned r = 0;
  for (unsigned b = 0; b < bits; ++b) r |= ((k >> b) & 1u) << (bits - 1 - b);
  return r;
}

struct DftCase {
  uint32_t size;
  uint32_t sampleCount;
  int direction;
};

class TransformMatchesNaiveDft : public ::testing::TestWithParam<DftCase> {};

TEST_P(TransformMatchesNaiveDft, WithinFloatRounding) {
  const DftCase c = GetParam();
  // The seed depends on the sizes alone, so a failure repeats exactly, and both directions of one
  // size see the same input.
  std::vector<float> x = Random(c.sampleCount, c.size * 7 + c.sampleCount);
  CSpectrumAnalyzer a;
  a.Analyze(x.data(), c.sampleCount, c.size, c.direction);
  ASSERT_NE(a.m_spectrum, nullptr);
  auto ref = NaiveDft(x, c.size, c.direction);
  // The tolerance is relative to the strongest bin, since rounding errors from large terms also
  // land in bins that are nearly empty.
  double scale = 0;
  for (auto& v : ref) scale = std::max(scale, std::abs(v));
  for (size_t k = 0; k < c.size; ++k) {
    std::complex<double> got(a.m_spectrum[2 * k], a.m_spectrum[2 * k + 1]);
    // Float rounding at every stage stays far inside this; a wrong twiddle or a
    // misplaced sample does not.
    ASSERT_LE(std::abs(got - ref[k]), 1e-5 * scale) << "bin " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TransformMatchesNaiveDft,
                         ::testing::Values(DftCase{2, 2, 1}, DftCase{8, 8, 1}, DftCase{8, 8, -1},
                                           DftCase{64, 64, 1}, DftCase{64, 64, -1}, DftCase{1024, 1024, -1},
                                           DftCase{1024, 300, 1}, DftCase{2048, 512, 1},
                                           DftCase{16384, 4096, 1}, DftCase{16384, 4096, -1}),
                         [](const ::testing::TestParamInfo<DftCase>& i) {
                           // Test names may hold only letters, digits and underscores, so the sign
                           // of the direction is spelt as a word.
                           return "size" + std::to_string(i.param.size) + "_samples" +
                                  std::to_string(i.param.sampleCount) +
                                  (i.param.direction > 0 ? "_forward" : "_inverse");
                         });

TEST(SpectrumLoad, Size8StandsInBitReversedOrder) {
  float a[16];
  const float samples[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  fft::LoadReordered(a, samples, 8, 8);
  const int expected[] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(a[2 * k], float(expected[k])) << k;
    EXPECT_EQ(a[2 * k + 1], 0.0f) << k;
  }
}

TEST(SpectrumLoad, EveryPowerOfTwoIsABitReversalOverZeros) {
  for (unsigned bits = 1; bits <= 14; ++bits) {
    size_t size = size_t(1) << bits;
    // More than half the size, so padding falls between real samples: at size 8 there are 5,
    // position 1 takes sample 4 and position 3 wants sample 6, which must read as zero. The NaN
    // fill exposes a slot never written, and values starting at 1 keep sample 0 distinct from
    // padding.
    size_t count = size / 2 + 1;
    std::vector<float> samples(count), a(2 * size, std::nanf(""));
    for (size_t k = 0; k < count; ++k) samples[k] = float(k + 1);
    fft::LoadReordered(a.data(), samples.data(), count, size);
    for (size_t k = 0; k < size; ++k) {
      unsigned from = BitReverse(unsigned(k), bits);
      ASSERT_EQ(a[2 * k], from < count ? float(from + 1) : 0.0f) << "size " << size << " position " << k;
      // Compared as bits because -0.0f == 0.0f would hold.
      uint32_t im;
      std::memcpy(&im, &a[2 * k + 1], sizeof im);
      ASSERT_EQ(im, 0u) << "size " << size << " position " << k;  // +0
    }
  }
}

struct PeakCase {
  const char* name;
  std::vector<float> samples;
  uint32_t sampleCount;
  uint32_t size;
  uint32_t peak;
};

TEST(SpectrumPeak, Table) {
  std::vector<float> longTone = Cosines(128, {10});  // 5 cycles in its first 64 samples
  // Padding makes the bins finer without moving the tone: 5 cycles in 64 samples are 20 in 256,
  // hence peak 20. At size 2 the bins are the sum 0 and the difference 2, so bin 1 wins.
  const PeakCase cases[] = {
      {"silence", std::vector<float>(64, 0.0f), 64, 64, 0},
      {"5 cycles in 64", Cosines(64, {5}), 64, 64, 5},
      {"equal powers: the lower bin", Cosines(64, {3, 7}), 64, 64, 3},
      {"DC only", std::vector<float>(64, 1.0f), 64, 64, 0},
      {"Nyquist is a candidate", Cosines(64, {32}), 64, 64, 32},
      {"more samples than size", longTone, 128, 64, 5},
      {"zero padded", Cosines(64, {5}), 64, 256, 20},
      {"size 2", {1.0f, -1.0f}, 2, 2, 1},
  };
  for (const PeakCase& c : cases) {
    CSpectrumAnalyzer a;
    a.Analyze(c.samples.data(), c.sampleCount, c.size, 1);
    EXPECT_EQ(a.m_peakBin, c.peak) << c.name;
  }
}

// The tie row in the table above tests the lower-bin rule only if both powers match to the last
// bit; this pins that down.
TEST(SpectrumPeak, EqualCosinesHaveExactlyEqualPower) {
  std::vector<float> x = Cosines(64, {3, 7});
  CSpectrumAnalyzer a;
  a.Analyze(x.data(), 64, 64, 1);
  EXPECT_EQ(PowerAt(a, 3), PowerAt(a, 7));
}

TEST(SpectrumPeak, MirrorBinIsNeverChosen) {
  // A real tone is as strong in its mirror bin; only bins up to Nyquist compete.
  std::vector<float> x = Cosines(64, {5});
  CSpectrumAnalyzer a;
  a.Analyze(x.data(), 64, 64, 1);
  EXPECT_EQ(a.m_peakBin, 5u);
  // Bin 59 is 64 - 5, the mirror of the tone.
  EXPECT_EQ(PowerAt(a, 59), PowerAt(a, 5));
}

TEST(SpectrumAnalyze, SamplesBeyondSizeAreIgnored) {
  std::vector<float> x = Random(128, 3);
  CSpectrumAnalyzer full, truncated;
  full.Analyze(x.data(), 128, 64, 1);
  truncated.Analyze(x.data(), 64, 64, 1);
  // 64 bins of two floats each, compared byte for byte.
  EXPECT_EQ(0, std::memcmp(full.m_spectrum, truncated.m_spectrum, 128 * sizeof(float)));
}

TEST(SpectrumAnalyze, SecondCallDoesNotDependOnTheFirst) {
  std::vector<float> first = Random(64, 1), second = Cosines(64, {9});
  CSpectrumAnalyzer reused, fresh;
  reused.Analyze(first.data(), 64, 64, 1);
  reused.Analyze(second.data(), 64, 64, 1);
  fresh.Analyze(second.data(), 64, 64, 1);
  EXPECT_EQ(reused.m_peakBin, 9u);
  EXPECT_EQ(0, std::memcmp(reused.m_spectrum, fresh.m_spectrum, 128 * sizeof(float)));
}

TEST(SpectrumAnalyze, ConstructedWithoutSpectrum) {
  CSpectrumAnalyzer a;
  EXPECT_EQ(a.m_spectrum, nullptr);
  // The double nearest pi, which the transform's angles start from.
  EXPECT_EQ(a.m_pi, 0x1.921fb54442d18p+1);
}

TEST(SpectrumAnalyze, SizesThatAreNotPowersOfTwoAreRejected) {
  std::vector<float> x = Cosines(100, {5});
  // 1 is refused too, although it is a power of two. 0x80000001 has its top bit set, and doubling
  // it in 32 bits would wrap to 2.
  for (uint32_t size : {0u, 1u, 3u, 6u, 12u, 100u, 0x80000001u}) {
    CSpectrumAnalyzer a;
    a.Analyze(x.data(), 64, 8, 1);  // a spectrum from before must not survive a rejected call
    // Planted by hand, as the accepted call may itself have left 0 and hidden a missing reset.
    a.m_peakBin = 7;
    a.Analyze(x.data(), 100, size, 1);
    EXPECT_EQ(a.m_peakBin, 0u) << size;
    EXPECT_EQ(a.m_spectrum, nullptr) << size;
  }
}

// Never returns: the exit code carries the verdict to the death test. The lowered limit holds for
// the whole process, so this must not be called in the test process itself.
void AnalyzeWithoutMemory() {
#ifndef QUENLO_SANITIZED  // a sanitizer's own allocation limit answers instead
  rlimit lim{size_t(1) << 30, size_t(1) << 30};
  setrlimit(RLIMIT_AS, &lim);
#endif
  std::vector<float> x(16, 1.0f);
  CSpectrumAnalyzer a;
  a.m_peakBin = 7;
  a.Analyze(x.data(), 16, 1u << 28, 1);  // 2 GiB
  std::_Exit(a.m_spectrum == nullptr && a.m_peakBin == 0 ? 0 : 1);
}

// User-mode emulators do not pass an address-space limit on to the guest.
bool AddressLimitWorks() {
#ifdef QUENLO_SANITIZED
  return true;
#else
  pid_t pid = fork();
  if (pid == 0) {
    rlimit lim{size_t(1) << 30, size_t(1) << 30};
    setrlimit(RLIMIT_AS, &lim);
    // 1.5 GiB, half a GiB over the limit just set, so getting the memory shows that the limit has
    // no effect.
    void* p = std::malloc(size_t(3) << 29);
    std::_Exit(p == nullptr ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal counts as no working limit.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

TEST(SpectrumAnalyzeDeathTest, FailedAllocationLeavesNoSpectrum) {
  // On 32-bit targets 2 GiB is beyond the address space whatever the limit.
  if (sizeof(void*) == 8 && !AddressLimitWorks())
    GTEST_SKIP() << "the address-space limit is not enforced here";
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer cannot cap allocations";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  GTEST_SKIP() << "ThreadSanitizer cannot cap allocations";
#endif
#endif
  EXPECT_EXIT(AnalyzeWithoutMemory(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
