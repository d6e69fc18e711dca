// Frames in the capture device's format, read as buffers fill, so memory stays
// the same whatever the file's size: the data chunk of a WAV file already in
// that format (PcmFrames), or any sound file decoded, mixed to one channel and
// resampled a little at a time (DecodedStream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "refusal.h"

class FrameReader {
 public:
  virtual ~FrameReader() = default;
  // Up to n frames into dst; fewer only where the frames end (the end, or where
  // a file stops decoding). -1 when a read of the file failed: readError() says why.
  // Allocates nothing and throws nothing: the device thread calls it.
  virtual long Read(void* dst, size_t n) = 0;
  // errno of a read of the file that failed (0: none failed).
  virtual int readError() const = 0;
  // Why a read failed, in the system's words.
  const char* ReadFailure() const { return std::strerror(readError()); }
};

// The format the capture device asks for: integer PCM, interleaved.
struct PcmFormat {
  uint32_t rate;
  uint16_t channels;
  uint16_t bits;
};

constexpr uint64_t kUnknownFrames = ~uint64_t(0);

// The frames of the file at path in format: its own data chunk when it is a WAV
// file already in that format, else the file decoded, where this build decodes.
// The file is opened as FileBytes opens it. *frames: how many the reader holds,
// or kUnknownFrames until it ends. Null with *refusal set.
std::unique_ptr<FrameReader> OpenFileFrames(const char* path, const PcmFormat& format, uint64_t* frames,
                                            Refusal* refusal);
