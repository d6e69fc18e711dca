// Where a WAV file keeps its samples and how they are coded, read from the
// chunk headers alone, so a file of any size costs a few small reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file_bytes.h"
#include "refusal.h"

// The format tag of integer PCM (WAVE_FORMAT_PCM).
constexpr uint16_t kWavPcm = 1;

struct WavLayout {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t bitsPerSample = 0;
  uint64_t dataOffset = 0;
  uint64_t dataBytes = 0;  // clamped to what the file holds

  // How long the data plays, or -1 when the header does not say.
  double Seconds() const;
};

enum class WavError { None, ReadFailed, NotWav, NoFormat, ShortFormat, NoData };

WavError ParseWavHeader(ByteReader read, void* context, uint64_t fileSize, WavLayout* out);
const char* WavErrorText(WavError e);
// Why a file whose header the parser refused will not play: right after the
// parse, since a failed read's reason is errno.
Refusal WavRefusal(WavError e);
// Why a WAV file in another coding will not play where nothing decodes it.
Refusal NotPcm(uint16_t formatTag);
