// KissFFT doing the detector's work: 4096 real samples (what the analysis makes of
// a 440 Hz buffer) zero padded to 16384 complex points, then a search for the
// strongest bin. Run it with 5 repetitions and with 1: the difference over four
// is one transform and search, set-up cancelling out, as for insn_host.
//   kiss_insn REPETITIONS
#include <kissfft/kiss_fft.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/audio.h"

int main(int argc, char** argv) {
  if (argc != 2) return std::fprintf(stderr, "usage: kiss_insn REPETITIONS\n"), 2;
  int repetitions = std::atoi(argv[1]);
  constexpr int kSize = 16384, kSamples = 4096;
  // The analysis sees the buffer as 2048 words (two samples each), then zeros.
  std::vector<int16_t> capture = testaudio::Tone(440, kSamples);
  std::vector<int32_t> words(kSamples / 2);
  std::memcpy(words.data(), capture.data(), words.size() * sizeof(int32_t));
  std::vector<float> samples(kSamples, 0.0f);
  for (int k = 0; k < kSamples / 2; ++k) samples[k] = static_cast<float>(words[k]);

  kiss_fft_cfg cfg = kiss_fft_alloc(kSize, 0, nullptr, nullptr);
  std::vector<kiss_fft_cpx> x(kSize), y(kSize);
  int peak = 0;
  for (int r = 0; r < repetitions; ++r) {
    for (int k = 0; k < kSize; ++k) x[k] = {k < kSamples ? samples[k] : 0.0f, 0.0f};
    kiss_fft(cfg, x.data(), y.data());
    peak = 0;
    float best = y[0].r * y[0].r + y[0].i * y[0].i;
    for (int k = 1; k <= kSize / 2; ++k) {
      float p = y[k].r * y[k].r + y[k].i * y[k].i;
      if (p > best) best = p, peak = k;
    }
  }
  kiss_fft_free(cfg);
  std::printf("peak bin %d\n", peak);
  return 0;
}
