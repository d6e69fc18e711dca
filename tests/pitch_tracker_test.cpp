/*
 * Synthesises tones, silence and noise with known answers and checks that the tracker reports the
 * right pitch in hundredths of a hertz, or 0 where there is none. The arithmetic kernels are
 * compared bit for bit with plain loops that spell out their rounding and saturation. The last two
 * tests go through shared globals instead: samples are copied into the capture buffer, the wave
 * callback is called by hand, and the published pitch is read back. Those globals outlive a test,
 * so each test sets the ones it relies on first.
 */
#include "pitch_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "detector_state.h"
#include "pitch_dot.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = CPitchTracker::kRate;
constexpr int kN = CPitchTracker::kSamples;

// Limits before rounding, so the narrowing to 16 bits cannot wrap.
int16_t Clamp(double v) { return int16_t(std::lround(std::max(-32768.0, std::min(32767.0, v)))); }

enum class Shape { Sine, Saw, Square, Harmonics2To8 };

// One buffer of a tone of fundamental hz at about level (peak), with white
// noise snrDb below it (none if 0) and an offset.
std::vector<int16_t> Tone(Shape shape, double hz, double level, double snrDb, double offset, unsigned seed) {
  std::vector<double> x(kN);
  double power = 0;
  for (int n = 0; n < kN; ++n) {
    const double ph = 2 * kPi * hz * n / kRate;
    double v = 0;
    switch (shape) {
      case Shape::Sine:
        v = std::sin(ph);
        break;
      case Shape::Saw:
        // Partials stop below half the sample rate; a higher one would alias to a frequency that
        // is no multiple of hz.
        for (int h = 1; h * hz < kRate / 2; ++h) v += std::sin(h * ph) / h;
        break;
      case Shape::Square:
        for (int h = 1; h * hz < kRate / 2; h += 2) v += std::sin(h * ph) / h;
        break;
      case Shape::Harmonics2To8:
        // Nothing sounds at hz itself, yet the sum still repeats at that rate because harmonics 2
        // and 3 share no shorter period. Adding h to the phase keeps the partials from all
        // starting at zero together.
        for (int h = 2; h <= 8 && h * hz < kRate / 2; ++h) v += std::sin(h * ph + h);
        break;
    }
    x[n] = v;
    power += v * v;
  }
  // Dividing by the RMS gives every shape the same power: the tone's RMS becomes level / 2, so a
  // sine peaks near 0.71 of level. The noise is scaled from the same level / 2: at level 10000 and
  // 20 dB its deviation is 5000 * 0.1 = 500.
  const double rms = std::sqrt(power / kN);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, snrDb > 0 ? level / 2 * std::pow(10, -snrDb / 20) : 0);
  std::vector<int16_t> out(kN);
  for (int n = 0; n < kN; ++n) out[n] = Clamp(x[n] / rms * level / 2 + noise(rng) + offset);
  return out;
}

// Signed distance in hundredths of a semitone; at 440 Hz, 3 cents is about 0.76 Hz.
double Cents(int32_t centiHz, double hz) { return 1200 * std::log2(centiHz / 100.0 / hz); }

// One tracker serves both the tone and the noise cases, so anything it carried over from an
// earlier buffer would show in their results.
CPitchTracker g_tracker;

TEST(PitchTracker, NamesTheFundamentalOfTonesAcrossTheRange) {
  struct Case {
    Shape shape;
    double hz, level, snrDb, offset;
    const char* what;
  } cases[] = {
      {Shape::Sine, 440, 8000, 0, 0, "sine"},
      {Shape::Saw, 41.2, 12000, 20, 0, "the lowest E of a bass, rich in harmonics"},
      {Shape::Saw, 2093, 12000, 20, 0, "C7, under 8 samples a period"},
      {Shape::Square, 98, 10000, 20, 0, "odd harmonics only"},
      {Shape::Square, 1661.2, 10000, 20, 0, "odd harmonics, high"},
      {Shape::Harmonics2To8, 110, 10000, 20, 0, "no fundamental"},
      {Shape::Harmonics2To8, 659.3, 10000, 20, 0, "no fundamental, high"},
      {Shape::Saw, 233.1, 3000, 20, 9000, "a DC offset three times the tone"},
      {Shape::Sine, 329.6, 40, 0, -20, "a soft tone under a small offset"},
      {Shape::Saw, 880, 40000, 0, 0, "clipped at full scale"},
  };
  for (const Case& c : cases) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      const int32_t pitch = g_tracker.Estimate(Tone(c.shape, c.hz, c.level, c.snrDb, c.offset, seed).data());
      ASSERT_GT(pitch, 0) << c.what << ", " << c.hz << " Hz";
      EXPECT_LT(std::fabs(Cents(pitch, c.hz)), 3.0) << c.what << ", " << c.hz << " Hz: " << pitch / 100.0;
    }
  }
}

TEST(PitchTracker, HearsNoPitchInSilenceAndNoise) {
  std::mt19937 rng(7);
  std::normal_distribution<double> white(0, 1);
  for (int kind = 0; kind < 4; ++kind) {
    // The filter states are reset per kind, not per buffer, so the eight buffers are consecutive
    // stretches of one signal.
    double brown = 0, pink[3] = {};
    for (int buffer = 0; buffer < 8; ++buffer) {
      std::vector<int16_t> s(kN);
      for (int n = 0; n < kN; ++n) {
        const double w = white(rng);
        // Pink from three leaky integrators of different time constants.
        pink[0] = 0.997 * pink[0] + 0.029591 * w;
        pink[1] = 0.985 * pink[1] + 0.032534 * w;
        pink[2] = 0.950 * pink[2] + 0.048056 * w;
        // The slight leak keeps the random walk bounded: its deviation settles near 32, or about
        // 1900 after the factor of 60.
        brown = 0.9995 * brown + w;
        const double v[] = {0.0, 4000 * w, 20000 * (pink[0] + pink[1] + pink[2] + 0.1848 * w), 60 * brown};
        // Kind 0 is a constant 3 rather than zero, so silence includes a small DC offset.
        s[n] = Clamp(v[kind] + (kind == 0 ? 3 : 0));
      }
      EXPECT_EQ(g_tracker.Estimate(s.data()), 0) << "kind " << kind << ", buffer " << buffer;
    }
  }
}

// The vector forms against the plain loops they stand for, on values that
// reach the limits (saturation, the largest lanes).
TEST(PitchTracker, VectorKernelsAgreeWithPlainLoops) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> any(-32768, 32767), small(-pitch::kMaxSample, pitch::kMaxSample);
  for (int round = 0; round < 200; ++round) {
    // Lengths are multiples of 8 from 8 up to 4096, the latter at round 73.
    const int n = 8 * (1 + round * 7 % 512);
    // The 16 spare samples let the dot products below read up to 7 past n.
    std::vector<int16_t> x(n + 16), y(n + 16), w(n), out(n), want(n);
    for (auto& v : x) v = int16_t(round % 3 == 0 ? (any(rng) & 1 ? 32767 : -32768) : any(rng));
    for (auto& v : y) v = int16_t(round % 4 == 0 ? (small(rng) & 1 ? 2047 : -2047) : small(rng));
    int32_t sum;
    int16_t lo, hi;
    pitch::SumAndRange(x.data(), n, &sum, &lo, &hi);
    int32_t wantSum = 0;
    int16_t wantLo = INT16_MAX, wantHi = INT16_MIN;
    for (int k = 0; k < n; ++k) {
      wantSum += x[k];
      wantLo = std::min(wantLo, x[k]);
      wantHi = std::max(wantHi, x[k]);
    }
    ASSERT_EQ(sum, wantSum);
    ASSERT_EQ(lo, wantLo);
    ASSERT_EQ(hi, wantHi);

    // Runs from -4 (scale up by 16) to 8 (scale down by 256).
    const int down = round % 13 - 4;
    const int16_t mean = int16_t(any(rng) / 4);
    // Scaling up is asked for only where it fits.
    std::vector<int16_t> level = x;
    // Keeps the scaled difference within the sample limit: at down -4, 2047 becomes 127, which
    // scales back to 2032.
    if (down < 0)
      for (int k = 0; k < n; ++k) level[k] = int16_t(mean + y[k] / (1 << -down));
    pitch::Level(level.data(), n, mean, down, out.data());
    for (int k = 0; k < n; ++k) {
      // The difference can leave 16 bits, as in 32767 + 8192, so it saturates before the shift.
      // Scaling down rounds toward minus infinity: -3 at down 1 gives -2.
      const int32_t v = pitch::Saturate(level[k] - mean);
      want[k] = int16_t(down > 0 ? std::floor(v / std::pow(2.0, down)) : v * std::pow(2.0, -down));
    }
    ASSERT_EQ(out, want) << "down " << down;

    for (int k = 0; k < n; ++k) w[k] = y[k];
    pitch::Soften(w.data(), n, out.data());
    for (int k = 0; k < n; ++k) {
      // At either end the missing neighbour is replaced by the end sample itself. Both halvings
      // round down, so -3, 0, 0 gives -1 where truncation would give 0.
      const int a = w[k > 0 ? k - 1 : 0], b = w[k], c = w[k + 1 < n ? k + 1 : n - 1];
      want[k] = int16_t(std::floor((std::floor((a + c) / 2.0) + b) / 2.0));
    }
    ASSERT_EQ(out, want);

    if (n % 16 == 0) {
      std::vector<int16_t> quarter(n / 4), wantQuarter(n / 4);
      pitch::QuarterRate(w.data(), n, quarter.data());
      for (int k = 0; k < n / 4; ++k)
        wantQuarter[k] = int16_t(std::floor((w[4 * k] + w[4 * k + 1] + w[4 * k + 2] + w[4 * k + 3]) / 4.0));
      ASSERT_EQ(quarter, wantQuarter);
    }

    for (int shift = 0; shift < 8; ++shift) {
      // Needs 64 bits: 4096 products of 2047 * 2047 come to about 17.2 billion.
      int64_t wantDot = 0;
      for (int k = 0; k < n; ++k) wantDot += int64_t(y[k]) * y[k + shift];
      ASSERT_EQ(pitch::Dot(y.data(), y.data() + shift, n), wantDot) << n << " at " << shift;
#if defined(__SSE2__)
      // Whichever form this processor does not take.
      ASSERT_EQ(pitch::DotSse2(y.data(), y.data() + shift, n), wantDot) << n << " at " << shift;
      // Calling the AVX2 form on a processor without it would be an illegal instruction.
      if (pitch::HasAvx2()) {
        ASSERT_EQ(pitch::DotAvx2(y.data(), y.data() + shift, n), wantDot) << n << " at " << shift;
      }
#endif
    }
  }
}

// Through the data notification: every buffer, a stall, and the stop flag.
TEST(PitchTracker, PublishedForEveryBufferAndZeroWhenCaptureStalls) {
  const std::vector<int16_t> a4 = Tone(Shape::Saw, 440, 8000, 0, 0, 1);
  const std::vector<int16_t> e3 = Tone(Shape::Saw, 164.8, 8000, 0, 0, 1);
  g_stopRequested = 0;
  g_pitch = 0;
  // Alternating two notes shows that each notification replaces the pitch; a repeated note could
  // pass on a stale value.
  for (int buffer = 0; buffer < 4; ++buffer) {
    std::memcpy(g_captureBuffer, (buffer % 2 ? e3 : a4).data(), kCaptureBytes);
    WaveInProc(nullptr, WIM_DATA, 0, 0, 0);
    EXPECT_NEAR(g_pitch.load(), buffer % 2 ? 16480 : 44000, 50) << "buffer " << buffer;
  }
  WaveInProc(nullptr, WIM_STALLED, 0, 0, 0);
  EXPECT_EQ(g_pitch.load(), 0);
  std::memcpy(g_captureBuffer, a4.data(), kCaptureBytes);
  WaveInProc(nullptr, WIM_DATA, 0, 0, 0);
  EXPECT_NEAR(g_pitch.load(), 44000, 50);
  // After a stop the last pitch stands.
  g_stopRequested = 1;
  // The buffer holds the other note, so an estimate made after the stop would show as 16480, and a
  // stall that still counted would show as 0.
  std::memcpy(g_captureBuffer, e3.data(), kCaptureBytes);
  WaveInProc(nullptr, WIM_DATA, 0, 0, 0);
  WaveInProc(nullptr, WIM_STALLED, 0, 0, 0);
  EXPECT_NEAR(g_pitch.load(), 44000, 50);
  g_stopRequested = 0;
}

TEST(PitchTracker, ForgottenAfterThreeSilentSecondsOnlyWhileRecording) {
  g_pitch = 44000;
  g_recording = 1;
  // Places the last data 100 ms beyond the limit.
  g_lastDataTick = GetTickCount() - kSilenceMs - 100;
  ForgetStalePitch();
  EXPECT_EQ(g_pitch.load(), 0);
  g_pitch = 44000;
  // The tick is still stale here, so only the recording flag can be what keeps the pitch.
  g_recording = 0;
  ForgetStalePitch();
  EXPECT_EQ(g_pitch.load(), 44000);
  g_recording = 1;
  g_lastDataTick = GetTickCount();
  ForgetStalePitch();
  EXPECT_EQ(g_pitch.load(), 44000);
  g_recording = 0;
}

}  // namespace
