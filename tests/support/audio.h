// Synthetic audio for the tests: tones, noise and WAV files.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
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

// A fresh folder below the system's temporary folder.
inline std::string TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base ? base : "/tmp") + "/quenlo-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  return mkdtemp(buf.data()) != nullptr ? std::string(buf.data()) : std::string();
}

}  // namespace testaudio
