/*
 * Walks the chunks of a RIFF file up to its data chunk, picking up the format on the way, and puts
 * into words why a file is refused. Only chunk headers and the first 16 bytes of a fmt chunk are
 * read; the samples are just located. The format has to come before the data, or the walk ends in
 * NoFormat.
 */
#include "wav_header.h"

#include <cerrno>
#include <cstring>

namespace {

// Built byte by byte, so the host's own byte order does not matter: 0x44 0xAC gives 0xAC44, 44100.
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// 0: all n bytes read; 1: the file ends first; -1: a read error.
int ReadExactly(ByteReader read, void* context, uint64_t offset, void* dst, size_t n) {
  int error = 0;
  size_t got = ReadFully(read, context, offset, dst, n, &error);
  return error != 0 ? -1 : got < n ? 1 : 0;
}

}  // namespace

WavError ParseWavHeader(ByteReader read, void* context, uint64_t fileSize, WavLayout* out) {
  unsigned char riff[12];
  if (fileSize < sizeof riff) return WavError::NotWav;
  int r = ReadExactly(read, context, 0, riff, sizeof riff);
  if (r < 0) return WavError::ReadFailed;
  if (r > 0 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return WavError::NotWav;
  }
  bool haveFormat = false;
  uint64_t pos = sizeof riff;
  // Positions are 64-bit, so adding a 32-bit chunk size cannot wrap round and send the walk
  // backwards.
  while (pos + 8 <= fileSize) {
    unsigned char chunk[8];
    r = ReadExactly(read, context, pos, chunk, sizeof chunk);
    if (r < 0) return WavError::ReadFailed;
    if (r > 0) break;
    uint64_t size = Le32(chunk + 4);
    uint64_t body = pos + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      unsigned char f[16];
      // A longer fmt chunk is fine: its extra bytes are stepped over with the rest of the chunk.
      if (size < sizeof f) return WavError::ShortFormat;
      r = ReadExactly(read, context, body, f, sizeof f);
      if (r < 0) return WavError::ReadFailed;
      if (r > 0) return WavError::ShortFormat;
      out->formatTag = Le16(f);
      out->channels = Le16(f + 2);
      out->sampleRate = Le32(f + 4);
      out->bitsPerSample = Le16(f + 14);
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return WavError::NoFormat;
      // Writers that stream often leave the size unfinished: trust the file's end.
      out->dataOffset = body;
      // With the body at 44 in a file of 1044 bytes, a claimed 0xFFFFFFFF becomes 1000.
      out->dataBytes = size < fileSize - body ? size : fileSize - body;
      return WavError::None;
    }
    // Chunks start at even distances, with a pad byte the size leaves out: a body at 20 of size 3
    // puts the next chunk at 24.
    pos = body + size + (size & 1);
  }
  return haveFormat ? WavError::NoData : WavError::NoFormat;
}

const char* WavErrorText(WavError e) {
  // In the order of WavError.
  static const char* const kTexts[] = {"a WAV file",          "cannot be read",
                                       "not a WAV file",      "no fmt chunk before the data",
                                       "fmt chunk cut short", "no data chunk"};
  static_assert(sizeof kTexts / sizeof kTexts[0] == static_cast<size_t>(WavError::NoData) + 1, "a text each");
  const auto k = static_cast<size_t>(e);
  return k < sizeof kTexts / sizeof kTexts[0] ? kTexts[k] : "not a WAV file";
}

Refusal WavRefusal(WavError e) {
  // For ReadFailed, errno must still be the failed read's, so call this before anything that may
  // change it.
  return {Refusal::kUnreadable, e == WavError::ReadFailed ? std::strerror(errno) : WavErrorText(e)};
}

Refusal NotPcm(uint16_t formatTag) {
  return {Refusal::kNonsense, "not PCM (format tag " + std::to_string(formatTag) + ")"};
}

double WavLayout::Seconds() const {
  if (sampleRate == 0 || channels == 0 || bitsPerSample == 0) return -1;
  // Bits round up to whole bytes, 12 taking 2, and a partial last frame is dropped before the
  // division by the rate.
  return double(dataBytes / (channels * ((bitsPerSample + 7) / 8))) / sampleRate;
}
