// The analysis against peer FFT libraries, on the same input: 4096 real samples
// zero padded to 16384 complex points, each with a search for the strongest bin.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kissfft/kiss_fft.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "detector_state.h"

namespace {

constexpr int kSize = 16384;
constexpr int kSamples = 4096;

// A 440 Hz tone with some noise, as 16-bit capture and as the analysis sees it.
struct Input {
  std::vector<int16_t> capture;
  std::vector<float> samples;
  Input() : capture(kSamples), samples(kSamples) {
    uint32_t rng = 1;
    for (size_t i = 0; i < capture.size(); ++i) {
      rng = rng * 1664525u + 1013904223u;
      double noise = double(int(rng >> 20) - 2048);
      capture[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * double(i) / 16384.0) + noise);
    }
    // The analysis sees 2048 words (two samples each), then zeros.
    int32_t words[kSamples / 2];
    std::memcpy(words, capture.data(), sizeof words);
    for (int k = 0; k < kSamples; ++k) samples[k] = k < kSamples / 2 ? float(words[k]) : 0.0f;
  }
};
const Input& TheInput() {
  static Input input;
  return input;
}

template <class Power>
int Peak(int bins, Power power) {
  int best = 0;
  float bestPower = power(0);
  for (int k = 1; k <= bins; ++k) {
    float p = power(k);
    if (p > bestPower) bestPower = p, best = k;
  }
  return best;
}

void BM_Analyze(benchmark::State& state) {
  CSpectrumAnalyzer analyzer;
  const Input& in = TheInput();
  for (auto _ : state) {
    analyzer.Analyze(in.samples.data(), kSamples, kSize, 1);
    benchmark::DoNotOptimize(analyzer.m_peakBin);
  }
}
BENCHMARK(BM_Analyze);

// One notification of the 440 Hz buffer, analysed or (skip 1) the one between
// two analysed ones: the copy, the re-queue and the pitch.
void TimeNotification(benchmark::State& state, int32_t skip) {
  const Input& in = TheInput();
  std::memcpy(g_captureBuffer, in.capture.data(), kCaptureBytes);
  g_stopRequested = 0;
  for (auto _ : state) {
    g_skipNext = skip;
    WaveInProc(nullptr, WIM_DATA, 0, 0, 0);
    benchmark::DoNotOptimize(g_resultText[0]);
  }
}

void BM_AnalysedNotification(benchmark::State& state) { TimeNotification(state, 0); }
BENCHMARK(BM_AnalysedNotification);

void BM_SkippedNotification(benchmark::State& state) { TimeNotification(state, 1); }
BENCHMARK(BM_SkippedNotification);

// The pitch of one buffer alone, which every notification adds.
void BM_Pitch(benchmark::State& state) {
  const Input& in = TheInput();
  CPitchTracker tracker;
  for (auto _ : state) benchmark::DoNotOptimize(tracker.Estimate(in.capture.data()));
}
BENCHMARK(BM_Pitch);

void BM_KissFFT(benchmark::State& state) {
  kiss_fft_cfg cfg = kiss_fft_alloc(kSize, 0, nullptr, nullptr);
  std::vector<kiss_fft_cpx> x(kSize), y(kSize);
  const Input& in = TheInput();
  for (auto _ : state) {
    for (int k = 0; k < kSize; ++k) x[k] = {k < kSamples ? in.samples[k] : 0.0f, 0.0f};
    kiss_fft(cfg, x.data(), y.data());
    int peak = Peak(kSize / 2, [&](int k) { return y[k].r * y[k].r + y[k].i * y[k].i; });
    benchmark::DoNotOptimize(peak);
  }
  kiss_fft_free(cfg);
}
BENCHMARK(BM_KissFFT);

// Either FFTW transform, timed as the others: the input written afresh (the
// analysis writes its own), the plan run from x to y, the strongest bin found.
// It frees the plan and both buffers.
void SetReal(float* x, float v) { *x = v; }
void SetReal(fftwf_complex* x, float v) { (*x)[0] = v, (*x)[1] = 0.0f; }
template <class Point>
void TimeFftw(benchmark::State& state, Point* x, fftwf_complex* y, fftwf_plan plan) {
  const Input& in = TheInput();
  for (auto _ : state) {
    for (int k = 0; k < kSize; ++k) SetReal(&x[k], k < kSamples ? in.samples[k] : 0.0f);
    fftwf_execute(plan);
    int peak = Peak(kSize / 2, [&](int k) { return y[k][0] * y[k][0] + y[k][1] * y[k][1]; });
    benchmark::DoNotOptimize(peak);
  }
  fftwf_destroy_plan(plan);
  fftwf_free(x);
  fftwf_free(y);
}

void BM_FFTW_c2c(benchmark::State& state) {
  auto* x = fftwf_alloc_complex(kSize);
  auto* y = fftwf_alloc_complex(kSize);
  TimeFftw(state, x, y, fftwf_plan_dft_1d(kSize, x, y, FFTW_BACKWARD, FFTW_MEASURE));
}
BENCHMARK(BM_FFTW_c2c);

void BM_FFTW_r2c(benchmark::State& state) {
  float* x = fftwf_alloc_real(kSize);
  auto* y = fftwf_alloc_complex(kSize / 2 + 1);
  TimeFftw(state, x, y, fftwf_plan_dft_r2c_1d(kSize, x, y, FFTW_MEASURE));
}
BENCHMARK(BM_FFTW_r2c);

}  // namespace

BENCHMARK_MAIN();
