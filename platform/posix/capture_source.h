// Where a waveform-input device gets its frames: ALSA's default capture device,
// or a WAV file replayed in its place.
#pragma once

#include <cstddef>
#include <memory>

#include "platform_posix.h"

class CaptureSource {
 public:
  enum class Wait { Ready, Woken, Failed };

  virtual ~CaptureSource() = default;
  // A live device keeps producing while nobody listens; a file waits for a buffer.
  virtual bool DropsWhenIdle() const = 0;
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // Blocks until frames may be taken or wakeFd becomes readable (then drains it).
  // framesWanted is how many frames would complete the buffer being filled.
  virtual Wait WaitForFrames(int wakeFd, size_t framesWanted) = 0;
  // Copies up to maxFrames frames into dst without blocking. Returns the frames
  // copied, or -1 once the source has failed for good. *gap is set when frames were
  // lost (an overrun), so whatever was gathered before no longer joins up.
  virtual long Take(char* dst, size_t maxFrames, bool* gap) = 0;
};

// Both return an MMSYSERR_/WAVERR_ code, and the source on success.
MMRESULT OpenFileSource(const char* path, const WAVEFORMATEX& format,
                        std::unique_ptr<CaptureSource>* out);
MMRESULT OpenAlsaSource(const WAVEFORMATEX& format, std::unique_ptr<CaptureSource>* out);
