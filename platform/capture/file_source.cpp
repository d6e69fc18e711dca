// A sound file played as the capture device: one pacer over one frame reader.
// The pacer hands over the frames whose time has come (at the device's rate,
// from where the file stood when recording started), or all of them at once
// when told to go fast; the reader is the file's own data chunk when it is
// already in the device's format, else the file decoded by the sound library.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#include "capture_source.h"
#include "sound/decoded_stream.h"
#include "sound/pcm_frames.h"
#include "sound/wav_header.h"

namespace {

constexpr uint64_t kUnknown = ~uint64_t(0);

class FileSource : public CaptureSource {
 public:
  FileSource(FileBytes file, uint32_t rate, bool realtime)
      : m_file(std::move(file)), m_rate(rate), m_realtime(realtime) {}

  // The bytes the reader reads; they stay where they are as long as the source.
  FileBytes* file() { return &m_file; }
  // totalFrames: how many the reader holds, or kUnknown until it ends.
  void SetReader(std::unique_ptr<FrameReader> reader, uint64_t totalFrames) {
    m_reader = std::move(reader);
    m_totalFrames = totalFrames;
  }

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

  const char* Failure() const override { return std::strerror(m_reader->readError()); }

 private:
  using Clock = std::chrono::steady_clock;
  double Elapsed() const { return std::chrono::duration<double>(Clock::now() - m_origin).count(); }

  FileBytes m_file;
  std::unique_ptr<FrameReader> m_reader;
  uint64_t m_totalFrames = 0;
  uint32_t m_rate;
  bool m_realtime;
  uint64_t m_pos = 0;
  Clock::time_point m_origin{};
};

const char* Plural(unsigned n) { return n == 1 ? "" : "s"; }

// What a WAV file that cannot play says, where nothing decodes it.
MMRESULT RefuseWav(WavError e, const WavLayout& wav, const WAVEFORMATEX& format, Why* why) {
  if (e != WavError::None) {
    why->Say("%s", WavErrorText(e));
    return MMSYSERR_NODRIVER;
  }
  if (wav.formatTag != WAVE_FORMAT_PCM) {
    why->Say("not PCM (format tag %u)", unsigned(wav.formatTag));
  } else {
    why->Say("%u Hz, %u channel%s, %u-bit; asked for %u Hz, %u channel%s, %u-bit", unsigned(wav.sampleRate),
             unsigned(wav.channels), Plural(wav.channels), unsigned(wav.bitsPerSample),
             unsigned(format.nSamplesPerSec), unsigned(format.nChannels), Plural(format.nChannels),
             unsigned(format.wBitsPerSample));
  }
  return WAVERR_BADFORMAT;
}

}  // namespace

MMRESULT OpenFileSource(const char* path, bool realtime, const WAVEFORMATEX& format,
                        std::unique_ptr<CaptureSource>* out, Why* why) {
  FileBytes bytes;
  if (const char* reason = bytes.Open(path)) {
    why->Say("%s", reason);
    return MMSYSERR_NODRIVER;
  }
  std::unique_ptr<FileSource> source(new (std::nothrow)
                                         FileSource(std::move(bytes), format.nSamplesPerSec, realtime));
  if (source == nullptr) return MMSYSERR_NOMEM;
  FileBytes* file = source->file();
  WavLayout wav;
  WavError e = ParseWavHeader(FileBytes::ReadAt, file->context(), file->size(), &wav);
  if (e == WavError::ReadFailed) {
    why->Say("%s", std::strerror(errno));
    return MMSYSERR_NODRIVER;
  }
  std::unique_ptr<FrameReader> reader;
  uint64_t frames = kUnknown;
  if (e == WavError::None && wav.formatTag == WAVE_FORMAT_PCM && wav.channels == format.nChannels &&
      wav.sampleRate == format.nSamplesPerSec && wav.bitsPerSample == format.wBitsPerSample) {
    frames = wav.dataBytes / format.nBlockAlign;
    reader.reset(new (std::nothrow) PcmFrames(FileBytes::ReadAt, file->context(), wav.dataOffset,
                                              wav.dataBytes, format.nBlockAlign));
  } else if (CanDecode() && format.nChannels == 1 && format.wBitsPerSample == 16) {
    // Anything else the sound library reads, brought to one channel of 16 bits at the device's rate.
    if (e == WavError::None && (wav.channels == 0 || wav.sampleRate == 0)) {
      // libsndfile's own words for these say little.
      why->Say("%s", wav.channels == 0 ? "no channels" : "a rate of 0 Hz (1 Hz to 10 MHz make sense)");
      return WAVERR_BADFORMAT;
    }
    Refusal refusal;
    reader = DecodedStream::Open(FileBytes::ReadAt, file->context(), file->size(), format.nSamplesPerSec,
                                 &refusal);
    if (reader == nullptr) {
      why->Say("%s", refusal.reason.c_str());
      return refusal.kind == Refusal::kUnreadable ? MMSYSERR_NODRIVER : WAVERR_BADFORMAT;
    }
  } else {
    return RefuseWav(e, wav, format, why);
  }
  if (reader == nullptr) return MMSYSERR_NOMEM;
  source->SetReader(std::move(reader), frames);
  *out = std::move(source);
  return MMSYSERR_NOERROR;
}
