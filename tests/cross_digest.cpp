// Feeds WAV files through the buffer handler and prints, per buffer, the
// published text, the pitch and a digest of the spectrum, so that targets can
// be compared bit for bit.
//   cross_digest make DIR        writes the fixtures
//   cross_digest run FILE...     prints "file buffer text pitch digest" lines
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "detector_state.h"
#include "support/audio.h"
#include "support/digest.h"

namespace {

// Rounds to the nearest integer and saturates instead of wrapping: 40000 becomes 32767 and -40000
// becomes -32768.
int16_t Clamp(double v) { return static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, std::round(v)))); }

// amplitude applies to each tone, so two tones at 6000 can peak near 12000 before Clamp. An empty
// hz list leaves only the noise.
std::vector<int16_t> Mix(std::initializer_list<double> hz, double amplitude, int noise, size_t frames) {
  std::vector<int16_t> out(frames);
  // Seeded afresh on each call, so a fixture's noise does not depend on which fixtures were made
  // before it.
  Lcg rng{12345};
  const double pi = std::acos(-1.0);
  for (size_t i = 0; i < frames; ++i) {
    double v = 0;
    for (double f : hz) v += amplitude * std::sin(2.0 * pi * f * double(i) / testaudio::kRate);
    out[i] = Clamp(v + (noise > 0 ? rng.Noise(noise) : 0));
  }
  return out;
}

// The fractional part of the elapsed cycles picks the level: below 0.5 gives the positive rail,
// the rest the negative one, with no values between.
std::vector<int16_t> Square(double hz, size_t frames) {
  std::vector<int16_t> out(frames);
  for (size_t i = 0; i < frames; ++i) {
    out[i] = std::fmod(double(i) * hz / testaudio::kRate, 1.0) < 0.5 ? 32767 : -32768;
  }
  return out;
}

// Harmonics first .. last of hz at equal level over an offset: the pitch's
// paths for weak or missing fundamentals, saturation and scaling up.
std::vector<int16_t> Harmonics(double hz, int first, int last, double amplitude, double offset,
                               size_t frames) {
  std::vector<int16_t> out(frames);
  const double pi = std::acos(-1.0);
  for (size_t i = 0; i < frames; ++i) {
    double v = offset;
    // Harmonic h is shifted by h radians, so the partials do not all cross zero together at sample
    // 0.
    for (int h = first; h <= last; ++h)
      v += amplitude * std::sin(2.0 * pi * h * hz * double(i) / testaudio::kRate + h);
    // Clipping is intended for some inputs: two partials of 30000 over -9000 go well past the
    // 16-bit range.
    out[i] = Clamp(v);
  }
  return out;
}

// A tone gliding from 40 Hz to 2100 Hz over the file.
std::vector<int16_t> Glide(size_t frames) {
  std::vector<int16_t> out(frames);
  // exp(rate * i) grows from 1 towards 52.5 over the file, and 40 * 52.5 = 2100, so pitch rises by
  // equal ratios in equal times.
  const double pi = std::acos(-1.0), rate = std::log(2100.0 / 40.0) / double(frames);
  double phase = 0;
  for (size_t i = 0; i < frames; ++i) {
    // The phase is summed step by step because the frequency changes with each sample; multiplying
    // the current frequency by the elapsed time would sweep at the wrong rate.
    phase += 2.0 * pi * 40.0 * std::exp(rate * double(i)) / testaudio::kRate;
    out[i] = Clamp(6000 * std::sin(phase) + 2000 * std::sin(2 * phase));
  }
  return out;
}

int Make(const std::string& dir) {
  // Four whole buffers of 4096 samples, so Run prints four lines for each fixture of this length.
  const size_t n = 4096 * 4;
  struct Fixture {
    const char* name;
    std::vector<int16_t> samples;
  } fixtures[] = {
      {"tone-440", Mix({440}, 8000, 0, n)},
      {"tone-1000", Mix({1000}, 8000, 0, n)},
      {"tone-123.4", Mix({123.4}, 8000, 0, n)},
      {"tone-3999-noise", Mix({3999}, 6000, 3000, n)},
      {"tone-250-noise", Mix({250}, 4000, 8000, n)},
      {"two-equal-tones", Mix({300, 700}, 6000, 0, n)},
      {"silence", std::vector<int16_t>(n, 0)},
      {"square-440-full-scale", Square(440, n)},
      {"square-31-full-scale", Square(31, n)},
      {"noise-only", Mix({}, 0, 32767, n)},
      {"harmonics-2-8-196", Harmonics(196, 2, 8, 2500, 0, n)},
      {"harmonics-1-12-82-offset", Harmonics(82.4, 1, 12, 2500, 3000, n)},
      {"saturated-1318-offset", Harmonics(1318.5, 1, 2, 30000, -9000, n)},
      {"quiet-466", Harmonics(466.2, 1, 3, 9, 2, n)},
      {"glide-40-2100", Glide(4096 * 24)},
  };
  for (const Fixture& f : fixtures) {
    std::string path = dir + "/" + f.name + ".wav";
    if (!testaudio::WriteWav(path, f.samples)) return std::perror(path.c_str()), 1;
  }
  return 0;
}

bool ReadWav(const std::string& path, std::vector<int16_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::vector<unsigned char> bytes;
  unsigned char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  // Also keeps the unsigned subtraction below from wrapping. A file of exactly 44 bytes passes and
  // yields no samples.
  if (bytes.size() < 44) return false;
  // The fixtures are written with the canonical 44-byte header.
  out->resize((bytes.size() - 44) / 2);
  // Joins the low byte first whatever the host's byte order: 0x34 0x12 becomes 0x1234.
  for (size_t i = 0; i < out->size(); ++i) {
    (*out)[i] = static_cast<int16_t>(bytes[44 + 2 * i] | (bytes[45 + 2 * i] << 8));
  }
  return true;
}

int Run(int count, char** files) {
  for (int i = 0; i < count; ++i) {
    std::vector<int16_t> samples;
    if (!ReadWav(files[i], &samples)) return std::fprintf(stderr, "cannot read %s\n", files[i]), 1;
    std::string name = files[i];
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    name = name.substr(name.rfind('/') + 1);
    // Keeps a skip left pending by one file from swallowing the first buffer of the next.
    g_skipNext = 0;
    // Whole buffers only: 10000 samples give two, and the last 1808 are dropped.
    for (size_t b = 0; (b + 1) * 4096 <= samples.size(); ++b) {
      std::memcpy(g_captureBuffer, samples.data() + b * 4096, kCaptureBytes);
      // Read before the call, since the handler may change the flag while it runs.
      bool analysed = g_skipNext == 0;
      WaveInProc(nullptr, WIM_DATA, 0, 0, 0);
      std::string text;
      for (const WCHAR* p = g_resultText; *p != 0; ++p) text.push_back(static_cast<char>(*p));
      const int pitch = static_cast<int>(g_pitch.load());
      // A skipped buffer prints "-" because its samples did not produce the spectrum then held in
      // g_analyzer.
      if (analysed) {
        std::printf("%s %zu %s %d %016llx\n", name.c_str(), b, text.c_str(), pitch,
                    static_cast<unsigned long long>(
                        Fnv1a(g_analyzer.m_spectrum, 2 * kTransformSize * sizeof(float))));
      } else {
        std::printf("%s %zu %s %d -\n", name.c_str(), b, text.c_str(), pitch);
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "make") == 0) return Make(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "run") == 0) return Run(argc - 2, argv + 2);
  std::fprintf(stderr, "usage: cross_digest make DIR | run FILE...\n");
  return 2;
}
