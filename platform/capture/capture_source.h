// Where a waveform-input device gets its frames: an ALSA capture device (by
// name, `default` unless told otherwise), or a sound file played in its place.
// Only the device thread calls a source; device_thread.cpp does all the
// waiting, on what the source names.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <memory>

#include "sound/refusal.h"
#include "wave_in.h"

// The longest a sound server delivers at once: PulseAudio's sine source, with
// its fixed latency, in bursts of 2 s.
constexpr std::chrono::milliseconds kLongestBurst(2000);

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // A live device keeps producing while nobody listens, and any call into it may
  // block for as long as its server pleases. A file waits for a buffer, never
  // blocks, and can hand over the frames that are due at any moment.
  virtual bool Live() const = 0;
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // What to wait on before frames may be taken: fills up to room descriptors and
  // sets *timeoutMs (-1: only a wake ends the wait). framesWanted is how many
  // frames would complete the buffer being filled (0 when none is queued).
  // Returns the number of descriptors, or -1 once the source has failed.
  virtual int WaitOn(pollfd* fds, int room, size_t framesWanted, int* timeoutMs) = 0;
  // After the wait: 1 when frames may be there, 0 when not, -1 on failure.
  virtual int Ready(pollfd*, int) { return 1; }
  // Copies up to maxFrames frames into dst. Returns the frames copied, or -1
  // once the source has failed for good. *gap is set when frames were lost (an
  // overrun), so whatever was gathered before no longer joins up.
  virtual long Take(char* dst, size_t maxFrames, bool* gap) = 0;
  // Why the source stopped delivering, in the backend's words.
  virtual const char* Failure() const = 0;
};

// Both give the source, or null with *refusal saying why in one line, without
// the device's name: the layer puts that in front.
std::unique_ptr<CaptureSource> OpenFileSource(const char* path, bool realtime, const WAVEFORMATEX& format,
                                              Refusal* refusal);
// The device thread opens a live source again, by the same name, after it failed.
std::unique_ptr<CaptureSource> OpenAlsaSource(const char* name, const WAVEFORMATEX& format, Refusal* refusal);
