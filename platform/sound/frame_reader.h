// Frames in the capture device's format, read as buffers fill, so memory stays
// the same whatever the file's size: the data chunk of a WAV file already in
// that format (PcmFrames), or any sound file decoded, mixed to one channel and
// resampled a little at a time (DecodedStream).
#pragma once

#include <cstddef>
#include <cstdint>

class FrameReader {
 public:
  virtual ~FrameReader() = default;
  // Up to n frames into dst; fewer only where the frames end (the end, or where
  // a file stops decoding). -1 when a read of the file failed: readError() says why.
  // Allocates nothing and throws nothing: the device thread calls it.
  virtual long Read(void* dst, size_t n) = 0;
  // errno of a read of the file that failed (0: none failed).
  virtual int readError() const = 0;
};
