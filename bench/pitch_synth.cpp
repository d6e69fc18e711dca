// The synthetic files of the pitch set (bench/pitch_set.sh): tones of known
// fundamental with white noise at 20 dB SNR, silence and noises, and tones that
// start mid-buffer, all at the capture rate, 16-bit mono. Prints one line of the
// set's table (set.tsv) per file: path, kind, group, hertz, steady from, to.
//   pitch_synth OUTDIR
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 16384;
constexpr double kPi = 3.14159265358979323846;
// Harmonics stay below this, so that none folds back over the fundamental.
constexpr double kHighest = 0.45 * kRate;

// Gaussian noise from a fixed seed through Box-Muller, so the set is the same
// on every machine (std::normal_distribution is not).
class Noise {
 public:
  explicit Noise(uint32_t seed) : m_gen(seed) {}
  double Next() {
    double u1 = (double(m_gen()) + 1.0) / 4294967296.0;
    double u2 = double(m_gen()) / 4294967296.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
  }

 private:
  std::mt19937 m_gen;
};

double Rms(const std::vector<double>& x) {
  double mean = 0, sum = 0;
  for (double v : x) mean += v;
  mean /= double(x.size());
  for (double v : x) sum += (v - mean) * (v - mean);
  return std::sqrt(sum / double(x.size()));
}

// Harmonic k (from first to last, step apart) at amplitude weight(k).
template <class Weight>
std::vector<double> Harmonics(double hz, size_t n, int first, int last, int step, Weight weight) {
  std::vector<double> x(n, 0.0);
  for (int k = first; k <= last && k * hz < kHighest; k += step) {
    double a = weight(k), w = 2.0 * kPi * k * hz / kRate;
    for (size_t i = 0; i < n; ++i) x[i] += a * std::sin(w * double(i));
  }
  return x;
}

// To peak at `peak` of full scale around its own mean, plus dc.
void Scale(std::vector<double>* x, double peak, double dc = 0) {
  double top = 0;
  for (double v : *x) top = std::max(top, std::fabs(v));
  if (top > 0)
    for (double& v : *x) v = v * peak / top + dc;
}

void AddNoise(std::vector<double>* x, double snrDb, uint32_t seed) {
  Noise noise(seed);
  double sigma = Rms(*x) / std::pow(10.0, snrDb / 20.0);
  for (double& v : *x) v += sigma * noise.Next();
}

bool Write(const std::string& path, const std::vector<double>& x) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr)
    return std::fprintf(stderr, "pitch_synth: %s: %s\n", path.c_str(), sf_strerror(nullptr)), false;
  std::vector<short> s(x.size());
  for (size_t i = 0; i < x.size(); ++i) s[i] = short(std::lround(std::clamp(x[i], -1.0, 1.0) * 32767.0));
  bool ok = sf_write_short(f, s.data(), sf_count_t(s.size())) == sf_count_t(s.size());
  return sf_close(f) == 0 && ok;
}

void Row(const std::string& path, const char* kind, const std::string& group, double hz, double from,
         double to) {
  std::printf("%s\t%s\t%s\t%.4f\t%.6f\t%.6f\n", path.c_str(), kind, group.c_str(), hz, from, to);
}

std::vector<double> Tone(const std::string& kind, double hz, size_t n) {
  if (kind == "saw") return Harmonics(hz, n, 1, 1000, 1, [](int k) { return 1.0 / k; });
  if (kind == "square") return Harmonics(hz, n, 1, 1000, 2, [](int k) { return 1.0 / k; });
  if (kind == "missing") return Harmonics(hz, n, 2, 8, 1, [](int) { return 1.0; });
  return Harmonics(hz, n, 1, 3, 1, [](int k) { return 1.0 / k; });  // "dc", offset added by the caller
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return std::fprintf(stderr, "usage: pitch_synth OUTDIR\n"), 2;
  std::string dir = argv[1];
  for (const char* sub : {"/synth", "/noise", "/onset"}) mkdir((dir + sub).c_str(), 0755);
  bool ok = true;
  uint32_t seed = 1;

  // Two seconds, eight buffers, every one of them steady.
  const size_t n = 2 * kRate;
  const int kTones = 40;
  for (const std::string kind : {"saw", "square", "missing", "dc"}) {
    for (int i = 0; i < kTones; ++i) {
      double hz = 41.0 * std::pow(2093.0 / 41.0, double(i) / (kTones - 1));
      std::vector<double> x = Tone(kind, hz, n);
      Scale(&x, 0.5);
      AddNoise(&x, 20.0, seed++);
      if (kind == "dc")
        for (double& v : x) v += 0.25;
      char name[64];
      std::snprintf(name, sizeof name, "synth/%s-%07.2f.wav", kind.c_str(), hz);
      ok = Write(dir + "/" + name, x) && ok;
      Row(name, "synth", kind, hz, 0, double(n) / kRate);
    }
  }

  // Four seconds of each; the noises at -20 dBFS RMS.
  const size_t m = 4 * kRate;
  for (const std::string kind : {"silence", "white", "pink", "brown"}) {
    std::vector<double> x(m, 0.0);
    Noise noise(seed++);
    double b0 = 0, b1 = 0, b2 = 0, brown = 0;
    for (size_t i = 0; i < m && kind != "silence"; ++i) {
      double w = noise.Next();
      if (kind == "white") {
        x[i] = w;
      } else if (kind == "pink") {  // Paul Kellet's economy filter, -3 dB an octave
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        x[i] = b0 + b1 + b2 + w * 0.1848;
      } else {  // leaky, so it does not wander off
        brown = 0.998 * brown + w;
        x[i] = brown;
      }
    }
    if (kind != "silence") {
      double r = Rms(x);
      for (double& v : x) v *= 0.1 / r;
    }
    std::string name = "noise/" + kind + ".wav";
    ok = Write(dir + "/" + name, x) && ok;
    Row(name, "none", kind, 0, 0, double(m) / kRate);
  }

  // A sawtooth after silence, starting at 0.25 s and then some.
  const size_t len = kRate * 5 / 2;
  for (int late : {1234, 3500}) {
    size_t at = size_t(kRate / 4 + late);
    std::vector<double> tone = Tone("saw", 220.0, len - at);
    Scale(&tone, 0.3);
    std::vector<double> x(at, 0.0);
    x.insert(x.end(), tone.begin(), tone.end());
    std::string name = "onset/saw-220-" + std::to_string(at) + ".wav";
    ok = Write(dir + "/" + name, x) && ok;
    Row(name, "onset", "saw-220", 220.0, double(at) / kRate, double(len) / kRate);
  }
  return ok ? 0 : 1;
}
