/*
 * Replays a PCM WAV file as a capture source, at its recorded rate or as fast as frames are asked
 * for. OpenFileSource loads the whole file, walks its chunks and hands the sample data to a
 * FileSource. WaitForFrames then sleeps until enough frames are due and Take copies them, both
 * working from the shared m_origin and m_pos. At real-time pace Start must run first, because it
 * sets m_origin.
 */
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "capture_source.h"

namespace {

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reads until nothing is left, so one wake ends one wait. The descriptor must be non-blocking, or
// the last read would hang.
void DrainWake(int fd) {
  uint64_t v;
  while (read(fd, &v, sizeof v) > 0) {
  }
}

// Returns true when woken, false on timeout.
bool SleepOrWake(int wakeFd, int timeoutMs) {
  pollfd p{wakeFd, POLLIN, 0};
  int r = poll(&p, 1, timeoutMs);
  if (r > 0) {
    DrainWake(wakeFd);
    return true;
  }
  // An interrupted poll also counts as a timeout; Take works out afresh what is due, so waking
  // early yields fewer frames, not wrong ones.
  return false;
}

class FileSource : public CaptureSource {
 public:
  FileSource(std::vector<unsigned char> frames, size_t frameBytes, uint32_t rate, bool realtime)
      : m_data(std::move(frames)),
        m_frameBytes(frameBytes),
        m_totalFrames(m_data.size() / frameBytes),
        m_rate(rate),
        m_realtime(realtime) {}

  bool DropsWhenIdle() const override { return false; }

  bool Start() override {
    // Pacing resumes from where the file stands, so no frame is skipped or rushed.
    m_origin = Clock::now() - std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(double(m_pos) / m_rate));
    return true;
  }

  void Stop() override {}

  Wait WaitForFrames(int wakeFd, size_t framesWanted) override {
    if (m_pos >= m_totalFrames) {  // the recording has ended: quiet until woken
      SleepOrWake(wakeFd, -1);
      return Wait::Woken;
    }
    if (!m_realtime) return Wait::Ready;
    // Aims at the frame that fills the buffer, or the file's last one. At 8000 Hz with m_pos 8000
    // and 400 wanted, target is 8400, due at 1.05 s.
    size_t target = m_pos + std::min(std::max<size_t>(framesWanted, 1), m_totalFrames - m_pos);
    double due = double(target) / m_rate;
    double now = std::chrono::duration<double>(Clock::now() - m_origin).count();
    if (due <= now) return Wait::Ready;
    // Rounded up, since waking a fraction of a millisecond early could leave the buffer short of
    // its last frames.
    int ms = static_cast<int>(std::ceil((due - now) * 1000.0));
    return SleepOrWake(wakeFd, ms) ? Wait::Woken : Wait::Ready;
  }

  long Take(char* dst, size_t maxFrames, bool* gap) override {
    *gap = false;
    size_t available = m_totalFrames - m_pos;
    if (m_realtime) {
      double now = std::chrono::duration<double>(Clock::now() - m_origin).count();
      double arrived = std::floor(now * m_rate);
      // Capped before the cast, so time running on past the recording cannot count more frames
      // than it has.
      size_t due = arrived <= 0 ? 0 : static_cast<size_t>(std::min<double>(arrived, m_totalFrames));
      // Rounding can put due just below m_pos right after Start, and the unsigned subtraction
      // would then wrap.
      available = due > m_pos ? due - m_pos : 0;
    }
    size_t n = std::min(available, maxFrames);
    std::memcpy(dst, m_data.data() + m_pos * m_frameBytes, n * m_frameBytes);
    m_pos += n;
    return static_cast<long>(n);
  }

 private:
  using Clock = std::chrono::steady_clock;
  // Must stay declared before m_totalFrames, whose initialiser reads its size.
  std::vector<unsigned char> m_data;
  size_t m_frameBytes;
  size_t m_totalFrames;
  uint32_t m_rate;
  bool m_realtime;
  size_t m_pos = 0;
  Clock::time_point m_origin{};
};

bool ReadWhole(const char* path, std::vector<unsigned char>* out) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  unsigned char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  // fread returns 0 at the end and on error alike; ferror tells them apart and must be asked
  // before fclose.
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace

MMRESULT OpenFileSource(const char* path, const WAVEFORMATEX& format,
                        std::unique_ptr<CaptureSource>* out) {
  const char* pace = std::getenv("QUENLO_WAVEIN_PACE");
  bool realtime = true;
  if (pace != nullptr && *pace != 0) {
    if (std::strcmp(pace, "fast") == 0) {
      realtime = false;
    } else if (std::strcmp(pace, "realtime") != 0) {
      return MMSYSERR_INVALPARAM;
    }
  }
  std::vector<unsigned char> file;
  if (!ReadWhole(path, &file)) return MMSYSERR_NODRIVER;
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
      std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
    return MMSYSERR_NODRIVER;
  }
  bool haveFormat = false;
  size_t pos = 12;
  while (pos + 8 <= file.size()) {
    const unsigned char* chunk = file.data() + pos;
    size_t size = Le32(chunk + 4);
    size_t body = pos + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || body + 16 > file.size()) return MMSYSERR_NODRIVER;
      const unsigned char* f = file.data() + body;
      uint16_t tag = Le16(f);
      uint16_t channels = Le16(f + 2);
      uint32_t rate = Le32(f + 4);
      uint16_t bits = Le16(f + 14);
      // Nothing is converted later, so the file has to match the requested format exactly.
      if (tag != WAVE_FORMAT_PCM || channels != format.nChannels || rate != format.nSamplesPerSec ||
          bits != format.wBitsPerSample) {
        return WAVERR_BADFORMAT;
      }
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return MMSYSERR_NODRIVER;
      // Writers that stream often leave the size unfinished: trust the file's end.
      size_t len = std::min(size, file.size() - body);
      std::vector<unsigned char> frames(file.begin() + static_cast<std::ptrdiff_t>(body),
                                        file.begin() + static_cast<std::ptrdiff_t>(body + len));
      out->reset(new FileSource(std::move(frames), format.nBlockAlign, format.nSamplesPerSec, realtime));
      return MMSYSERR_NOERROR;
    }
    if (size > file.size() - body) break;
    // Chunks are padded to an even length: a 5-byte body at 20 puts the next header at 26.
    pos = body + size + (size & 1);
  }
  return MMSYSERR_NODRIVER;
}
