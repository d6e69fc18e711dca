// 16-bit PCM WAV files, as the file-backed capture source reads them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace hostkit {

// Low byte first whatever the host's byte order, as WAV files require: 0x1234 is appended as 34,
// then 12.
inline void Put16(std::string* s, uint16_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>(v >> 8));
}
inline void Put32(std::string* s, uint32_t v) {
  Put16(s, static_cast<uint16_t>(v & 0xFFFF));
  Put16(s, static_cast<uint16_t>(v >> 16));
}

// The samples of all channels are already interleaved in the vector, so its size alone gives the
// data length; channels only shapes the header fields.
inline std::string EncodeWav(const std::vector<int16_t>& samples, int rate, int channels = 1) {
  std::string s = "RIFF";
  uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  // The size leaves out the 8 bytes up to and including itself: 36 more header bytes plus the
  // data. 100 samples make 200 data bytes, so 236 is stored.
  Put32(&s, 36 + dataBytes);
  s += "WAVEfmt ";
  Put32(&s, 16);
  Put16(&s, 1);  // PCM
  Put16(&s, static_cast<uint16_t>(channels));
  Put32(&s, static_cast<uint32_t>(rate));
  Put32(&s, static_cast<uint32_t>(rate * channels * 2));
  Put16(&s, static_cast<uint16_t>(channels * 2));
  Put16(&s, 16);
  s += "data";
  Put32(&s, dataBytes);
  s.reserve(s.size() + dataBytes);
  for (int16_t v : samples) Put16(&s, static_cast<uint16_t>(v));
  return s;
}

inline bool WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // A short write is only noted here, so that the file is still closed; fclose counts too, since
  // buffered bytes may fail only when flushed.
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

inline bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, int rate,
                     int channels = 1) {
  return WriteBytes(path, EncodeWav(samples, rate, channels));
}

// The samples alone, little-endian, as ALSA's file PCM reads them.
inline bool WriteRaw(const std::string& path, const std::vector<int16_t>& samples) {
  std::string s;
  s.reserve(samples.size() * 2);
  for (int16_t v : samples) Put16(&s, static_cast<uint16_t>(v));
  return WriteBytes(path, s);
}

}  // namespace hostkit
