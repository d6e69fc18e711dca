// Synthetic audio for the tests: tones, noise, WAV files (through the host kit)
// and temporary folders.
#pragma once

#if !defined(_WIN32)  // the Windows digest program needs no temporary folders
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../../tools/hostkit/wav.h"

namespace testaudio {

constexpr int kRate = 16384;

inline std::vector<int16_t> Tone(double hz, size_t frames, double amplitude = 8000.0, double noise = 0.0,
                                 unsigned seed = 1) {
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

using hostkit::Put16;
using hostkit::Put32;
using hostkit::WriteRaw;

inline bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, int rate = kRate,
                     int channels = 1) {
  return hostkit::WriteWav(path, samples, rate, channels);
}

#if !defined(_WIN32)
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
    nftw(
        path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return std::remove(p); }, 16,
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
#endif

}  // namespace testaudio
