// Synthetic audio for the tests: tones, noise and WAV files.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace testaudio {

constexpr int kRate = 16384;

inline std::vector<int16_t> Tone(double hz, size_t frames, double amplitude = 8000.0,
                                 double noise = 0.0, unsigned seed = 1) {
  std::vector<int16_t> out(frames);
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const double pi = std::acos(-1.0);
  for (size_t i = 0; i < frames; ++i) {
    double v = amplitude * std::sin(2.0 * pi * hz * double(i) / kRate);
    if (noise > 0) v += noise * gauss(rng);
    v = std::max(-32768.0, std::min(32767.0, std::round(v)));
    out[i] = static_cast<int16_t>(v);
  }
  return out;
}

inline void Put16(std::string* s, uint16_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>(v >> 8));
}
inline void Put32(std::string* s, uint32_t v) {
  Put16(s, static_cast<uint16_t>(v & 0xFFFF));
  Put16(s, static_cast<uint16_t>(v >> 16));
}

inline bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, int rate = kRate,
                     int channels = 1) {
  std::string s = "RIFF";
  uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  Put32(&s, 36 + dataBytes);
  s += "WAVEfmt ";
  Put32(&s, 16);
  Put16(&s, 1);
  Put16(&s, static_cast<uint16_t>(channels));
  Put32(&s, static_cast<uint32_t>(rate));
  Put32(&s, static_cast<uint32_t>(rate * channels * 2));
  Put16(&s, static_cast<uint16_t>(channels * 2));
  Put16(&s, 16);
  s += "data";
  Put32(&s, dataBytes);
  for (int16_t v : samples) Put16(&s, static_cast<uint16_t>(v));
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(s.data(), 1, s.size(), f) == s.size();
  return std::fclose(f) == 0 && ok;
}

inline bool WriteRaw(const std::string& path, const std::vector<int16_t>& samples) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::string s;
  for (int16_t v : samples) Put16(&s, static_cast<uint16_t>(v));
  bool ok = std::fwrite(s.data(), 1, s.size(), f) == s.size();
  return std::fclose(f) == 0 && ok;
}

// Every test folder lives below one root per process, made at start-up (before
// any fork) and removed with all it holds when the process that made it exits.
class TempRoot {
 public:
  TempRoot() : owner_(getpid()) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base ? base : "/tmp") + "/quenlo-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
  }
  ~TempRoot() {
    if (path_.empty() || getpid() != owner_) return;
    nftw(path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return std::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
  const std::string& path() const { return path_; }

 private:
  pid_t owner_;
  std::string path_;
};
inline TempRoot g_tempRoot;

// A fresh folder below the process's test root.
inline std::string TempDir() {
  static int next = 0;
  std::string dir = g_tempRoot.path() + "/" + std::to_string(getpid()) + "-" + std::to_string(next++);
  return !g_tempRoot.path().empty() && mkdir(dir.c_str(), 0700) == 0 ? dir : std::string();
}

}  // namespace testaudio
