// Where a WAV file keeps its samples and how they are coded, read from the
// chunk headers alone, so a file of any size costs a few small reads.
#pragma once

#include <cstddef>
#include <cstdint>

struct WavLayout {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t bitsPerSample = 0;
  uint64_t dataOffset = 0;
  uint64_t dataBytes = 0;  // clamped to what the file holds
};

enum class WavError { None, ReadFailed, NotWav, NoFormat, ShortFormat, NoData };

// Reads up to n bytes at offset; returns how many were read, or -1 on an error.
typedef long (*WavReader)(void* context, uint64_t offset, void* dst, size_t n);

WavError ParseWavHeader(WavReader read, void* context, uint64_t fileSize, WavLayout* out);
const char* WavErrorText(WavError e);
