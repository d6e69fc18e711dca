// A sound file as the capture device hears it: one channel of 16-bit samples
// at the device's rate, decoded and resampled a little at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame_reader.h"
#include "sound_file.h"

class Resampler;

class DecodedStream : public FrameReader {
 public:
  // Null with *refusal set when the file cannot be read or brought to rate.
  static std::unique_ptr<DecodedStream> Open(ByteReader read, void* context, uint64_t size, uint32_t rate,
                                             Refusal* refusal);
  ~DecodedStream() override;

  // Up to n frames into dst; 0 once the file has ended (or stopped decoding).
  size_t Read(int16_t* dst, size_t n);
  // The same into memory of any alignment, as a frame reader: -1 once a read failed.
  long Read(void* dst, size_t n) override;
  int readError() const override { return m_file->readError(); }

 private:
  DecodedStream() = default;
  bool Refill();

  std::unique_ptr<SoundFile> m_file;
  std::unique_ptr<Resampler> m_resampler;  // none when the file is at the device's rate
  std::vector<float> m_in, m_out;
  size_t m_inAt = 0, m_inEnd = 0, m_outAt = 0, m_outEnd = 0;
  bool m_inputEnded = false, m_flushed = false;
};

// A sample scaled to -1 ... 1 as 16 bits: rounded to nearest (ties to even),
// clipped, and silence for a NaN.
int16_t ToPcm16(float v);
