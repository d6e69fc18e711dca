#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "capture_source.h"
#include "sound/wav_header.h"
#if QUENLO_HAVE_SNDFILE
#include "sound/decoded_stream.h"
#endif

namespace {

long ReadAt(void* context, uint64_t offset, void* dst, size_t n) {
  int fd = *static_cast<int*>(context);
  for (;;) {
    ssize_t got = pread(fd, dst, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
}

constexpr uint64_t kUnknown = ~uint64_t(0);

// Frames are read as buffers fill, so memory stays the same whatever the size:
// a file in the device's format straight from its data chunk, any other
// decoded a few thousand frames at a time.
class FileSource : public CaptureSource {
 public:
  FileSource(int fd, uint64_t dataOffset, uint64_t frames, size_t frameBytes, uint32_t rate, bool realtime)
      : m_fd(fd),
        m_dataOffset(dataOffset),
        m_totalFrames(frames),
        m_frameBytes(frameBytes),
        m_rate(rate),
        m_realtime(realtime) {}
  ~FileSource() override { close(m_fd); }

  int* fd() { return &m_fd; }
#if QUENLO_HAVE_SNDFILE
  // From here on the frames come from the decoder, until it ends.
  void Decode(std::unique_ptr<DecodedStream> decoded) {
    m_decoded = std::move(decoded);
    m_totalFrames = kUnknown;
  }
#endif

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
    uint64_t n = std::min<uint64_t>(due > m_pos ? due - m_pos : 0, maxFrames);
#if QUENLO_HAVE_SNDFILE
    if (m_decoded != nullptr) return TakeDecoded(dst, static_cast<size_t>(n));
#endif
    size_t bytes = static_cast<size_t>(n) * m_frameBytes, got = 0;
    while (got < bytes) {
      long r = ReadAt(&m_fd, m_dataOffset + m_pos * m_frameBytes + got, dst + got, bytes - got);
      if (r < 0) {
        m_error = errno;
        return -1;
      }
      if (r == 0) {  // the file shrank under us: it ends here
        m_totalFrames = m_pos + got / m_frameBytes;
        break;
      }
      got += static_cast<size_t>(r);
    }
    n = got / m_frameBytes;
    m_pos += n;
    return static_cast<long>(n);
  }

  const char* Failure() const override { return std::strerror(m_error); }

 private:
#if QUENLO_HAVE_SNDFILE
  // On the device thread, where nothing may be allocated or thrown: a chunk at a time.
  long TakeDecoded(char* dst, size_t n) {
    size_t got = 0;
    while (got < n) {
      int16_t pcm[1024];
      size_t want = std::min(n - got, sizeof pcm / sizeof pcm[0]);
      size_t read = m_decoded->Read(pcm, want);
      if (m_decoded->readError() != 0) {
        m_error = m_decoded->readError();
        return -1;
      }
      std::memcpy(dst + got * sizeof(int16_t), pcm, read * sizeof(int16_t));
      got += read;
      if (read < want) break;
    }
    m_pos += got;
    if (got < n) m_totalFrames = m_pos;  // the end, or where the file stops decoding
    return static_cast<long>(got);
  }
#endif

  using Clock = std::chrono::steady_clock;
  double Elapsed() const { return std::chrono::duration<double>(Clock::now() - m_origin).count(); }

  int m_fd;
  uint64_t m_dataOffset;
  uint64_t m_totalFrames;
  size_t m_frameBytes;
  uint32_t m_rate;
  bool m_realtime;
  uint64_t m_pos = 0;
  int m_error = 0;
  Clock::time_point m_origin{};
#if QUENLO_HAVE_SNDFILE
  std::unique_ptr<DecodedStream> m_decoded;
#endif
};

const char* Plural(unsigned n) { return n == 1 ? "" : "s"; }

// Takes over fd, also when it fails.
MMRESULT Make(int fd, uint64_t dataOffset, uint64_t frames, const WAVEFORMATEX& format, bool realtime,
              std::unique_ptr<CaptureSource>* out) {
  FileSource* source = new (std::nothrow)
      FileSource(fd, dataOffset, frames, format.nBlockAlign, format.nSamplesPerSec, realtime);
  if (source == nullptr) {
    close(fd);
    return MMSYSERR_NOMEM;
  }
  out->reset(source);
  return MMSYSERR_NOERROR;
}

}  // namespace

MMRESULT OpenFileSource(const char* path, bool realtime, const WAVEFORMATEX& format,
                        std::unique_ptr<CaptureSource>* out, Why* why) {
  // O_NONBLOCK: a FIFO or a device must not hold the open until someone writes.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why->Say("%s: %s", path, std::strerror(errno));
    return MMSYSERR_NODRIVER;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why->Say("%s: not a regular file", path);
    close(fd);
    return MMSYSERR_NODRIVER;
  }
  WavLayout wav;
  WavError e = ParseWavHeader(ReadAt, &fd, static_cast<uint64_t>(st.st_size), &wav);
  if (e == WavError::None && wav.formatTag == WAVE_FORMAT_PCM && wav.channels == format.nChannels &&
      wav.sampleRate == format.nSamplesPerSec && wav.bitsPerSample == format.wBitsPerSample) {
    return Make(fd, wav.dataOffset, wav.dataBytes / format.nBlockAlign, format, realtime, out);
  }
  if (e == WavError::ReadFailed) {
    why->Say("%s: %s", path, std::strerror(errno));
    close(fd);
    return MMSYSERR_NODRIVER;
  }
#if QUENLO_HAVE_SNDFILE
  // Anything else libsndfile reads, brought to one channel of 16 bits at the device's rate.
  if (format.nChannels == 1 && format.wBitsPerSample == 16) {
    if (e == WavError::None && (wav.channels == 0 || wav.sampleRate == 0)) {
      // libsndfile's own words for these say little.
      why->Say("%s: %s", path,
               wav.channels == 0 ? "no channels" : "a rate of 0 Hz (1 Hz to 10 MHz make sense)");
      close(fd);
      return WAVERR_BADFORMAT;
    }
    std::unique_ptr<CaptureSource> made;
    if (MMRESULT r = Make(fd, 0, 0, format, realtime, &made)) return r;
    auto* source = static_cast<FileSource*>(made.get());
    std::string reason;
    SoundFile::Refusal refusal;
    std::unique_ptr<DecodedStream> decoded = DecodedStream::Open(
        ReadAt, source->fd(), static_cast<uint64_t>(st.st_size), format.nSamplesPerSec, &reason, &refusal);
    if (decoded == nullptr) {
      why->Say("%s: %s", path, reason.c_str());
      return refusal == SoundFile::Refusal::kUnreadable ? MMSYSERR_NODRIVER : WAVERR_BADFORMAT;
    }
    source->Decode(std::move(decoded));
    *out = std::move(made);
    return MMSYSERR_NOERROR;
  }
#endif
  if (e != WavError::None) {
    why->Say("%s: %s", path, WavErrorText(e));
    close(fd);
    return MMSYSERR_NODRIVER;
  }
  if (wav.formatTag != WAVE_FORMAT_PCM) {
    why->Say("%s: not PCM (format tag %u)", path, unsigned(wav.formatTag));
  } else {
    why->Say("%s: %u Hz, %u channel%s, %u-bit; asked for %u Hz, %u channel%s, %u-bit", path,
             unsigned(wav.sampleRate), unsigned(wav.channels), Plural(wav.channels),
             unsigned(wav.bitsPerSample), unsigned(format.nSamplesPerSec), unsigned(format.nChannels),
             Plural(format.nChannels), unsigned(format.wBitsPerSample));
  }
  close(fd);
  return WAVERR_BADFORMAT;
}
