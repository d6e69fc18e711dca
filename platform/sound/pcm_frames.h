// The frames of a WAV file's data chunk, when they are already in the format
// wanted: read straight from the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file_bytes.h"
#include "frame_reader.h"

class PcmFrames : public FrameReader {
 public:
  PcmFrames(ByteReader read, void* context, uint64_t offset, uint64_t bytes, size_t frameBytes)
      : m_read(read),
        m_context(context),
        m_at(offset),
        m_left(bytes / frameBytes),
        m_frameBytes(frameBytes) {}

  long Read(void* dst, size_t n) override;
  int readError() const override { return m_error; }

 private:
  ByteReader m_read;
  void* m_context;
  uint64_t m_at;    // where the next frame starts
  uint64_t m_left;  // frames the chunk still holds
  size_t m_frameBytes;
  int m_error = 0;
};
