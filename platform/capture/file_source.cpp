// A sound file played as the capture device: one pacer over one frame reader.
// The pacer hands over the frames whose time has come (at the device's rate,
// from where the file stood when recording started), or all of them at once
// when told to go fast; the reader is the file's own data chunk when it is
// already in the device's format, else the file decoded by the sound library.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <new>

#include "capture_source.h"
#include "sound/frame_reader.h"

namespace {

class FileSource : public CaptureSource {
 public:
  // totalFrames: how many the reader holds, or kUnknownFrames until it ends.
  FileSource(std::unique_ptr<FrameReader> reader, uint64_t totalFrames, uint32_t rate, bool realtime)
      : m_reader(std::move(reader)), m_totalFrames(totalFrames), m_rate(rate), m_realtime(realtime) {}

  bool Live() const override { return false; }

  bool Start() override {
    // Pacing resumes from where the file stands, so no frame is skipped or rushed.
    m_origin = Clock::now() - std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(double(m_pos) / m_rate));
    return true;
  }

  void Stop() override {}

  int WaitOn(pollfd*, int, size_t framesWanted, int* timeoutMs) override {
    *timeoutMs = 0;
    if (m_pos >= m_totalFrames) {  // the recording has ended: quiet until woken
      *timeoutMs = -1;
    } else if (m_realtime) {
      uint64_t target = m_pos + std::min<uint64_t>(std::max<size_t>(framesWanted, 1), m_totalFrames - m_pos);
      double wait = double(target) / m_rate - Elapsed();
      if (wait > 0) *timeoutMs = static_cast<int>(std::min(std::ceil(wait * 1000.0), 1e9));
    }
    return 0;
  }

  long Take(char* dst, size_t maxFrames, bool* gap) override {
    *gap = false;
    uint64_t due = m_totalFrames;
    if (m_realtime) {
      double arrived = std::floor(Elapsed() * m_rate);
      due = arrived <= 0 ? 0 : static_cast<uint64_t>(std::min<double>(arrived, double(m_totalFrames)));
    }
    size_t n = static_cast<size_t>(std::min<uint64_t>(due > m_pos ? due - m_pos : 0, maxFrames));
    if (n == 0) return 0;
    long got = m_reader->Read(dst, n);
    if (got < 0) return -1;
    m_pos += static_cast<uint64_t>(got);
    if (static_cast<size_t>(got) < n) m_totalFrames = m_pos;  // the end, or where the file stops decoding
    return got;
  }

  const char* Failure() const override { return m_reader->ReadFailure(); }

 private:
  using Clock = std::chrono::steady_clock;
  double Elapsed() const { return std::chrono::duration<double>(Clock::now() - m_origin).count(); }

  std::unique_ptr<FrameReader> m_reader;
  uint64_t m_totalFrames;
  uint32_t m_rate;
  bool m_realtime;
  uint64_t m_pos = 0;
  Clock::time_point m_origin{};
};

}  // namespace

std::unique_ptr<CaptureSource> OpenFileSource(const char* path, bool realtime, const WAVEFORMATEX& format,
                                              Refusal* refusal) {
  uint64_t frames = 0;
  std::unique_ptr<FrameReader> reader = OpenFileFrames(
      path, {format.nSamplesPerSec, format.nChannels, format.wBitsPerSample}, &frames, refusal);
  if (reader == nullptr) return nullptr;
  std::unique_ptr<CaptureSource> source(
      new (std::nothrow) FileSource(std::move(reader), frames, format.nSamplesPerSec, realtime));
  if (source == nullptr) *refusal = {Refusal::kNoMemory, ""};
  return source;
}
