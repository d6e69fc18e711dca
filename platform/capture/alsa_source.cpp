// A live capture source on an ALSA PCM, opened without blocking and set to the
// device's exact format: the device thread waits on the PCM's descriptors, then
// takes what it holds; an overrun or a suspend is recovered in place (frames
// lost say so as a gap), anything else fails the source, which the layer then
// lets go and opens again by name.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "capture_source.h"

// alsa-lib 1.2.8 declares part of its API outside its own extern "C" block.
extern "C" {
#include <alsa/asoundlib.h>
}

namespace {

// alsa-lib's own messages ("Unknown PCM default") are kept, not printed: a machine
// without a sound card is ordinary, and the open's one line says it better.
thread_local char t_alsaSaid[256];

void KeepAlsaMessage(const char*, int, const char*, int, const char* format, va_list ap) {
  std::vsnprintf(t_alsaSaid, sizeof t_alsaSaid, format, ap);
  size_t n = std::strlen(t_alsaSaid);
  while (n > 0 && (t_alsaSaid[n - 1] == '\n' || t_alsaSaid[n - 1] == ' ')) t_alsaSaid[--n] = 0;
}

class AlsaSource : public CaptureSource {
 public:
  AlsaSource(snd_pcm_t* pcm, size_t frameBytes, size_t readFrames, size_t aheadFrames, char* ahead)
      : m_pcm(pcm),
        m_frameBytes(frameBytes),
        m_readMost(readFrames),
        m_aheadRoom(aheadFrames),
        m_ahead(ahead) {}
  ~AlsaSource() override { snd_pcm_close(m_pcm); }

  bool Live() const override { return true; }

  bool Start() override {
    Forget();
    snd_pcm_drop(m_pcm);
    int r = snd_pcm_prepare(m_pcm);
    if (r == 0) r = snd_pcm_start(m_pcm);
    m_error = r;
    return r == 0;
  }

  void Stop() override {
    snd_pcm_drop(m_pcm);
    Forget();
  }

  int WaitOn(pollfd* fds, int room, size_t, int* timeoutMs) override {
    // The time-out only bounds a device that stops signalling; Take sorts out the state.
    *timeoutMs = m_aheadCount > 0 || m_failed ? 0 : 500;
    int n = snd_pcm_poll_descriptors(m_pcm, fds, static_cast<unsigned>(room));
    if (n < 0) m_error = n;
    return n;
  }

  int Ready(pollfd* fds, int count) override {
    if (count == 0 || m_aheadCount > 0 || m_failed) return 1;
    unsigned short revents = 0;
    int r = snd_pcm_poll_descriptors_revents(m_pcm, fds, static_cast<unsigned>(count), &revents);
    if (r < 0) {
      m_error = r;
      return -1;
    }
    // A quiet wake (POLLIN cleared by the plug-in) is no reason to read; an error is.
    return (revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0 ? 1 : 0;
  }

  long Take(char* dst, size_t maxFrames, bool* gap) override {
    *gap = false;
    if (maxFrames == 0) return 0;
    ReadAhead();
    if (m_gapAfter == 0) {  // the frames from before a loss are all out: say it
      *gap = true;
      m_gapAfter = -1;
    }
    size_t n = std::min(maxFrames, m_gapAfter > 0 ? static_cast<size_t>(m_gapAfter) : m_aheadCount);
    if (n == 0) return m_failed ? -1 : 0;
    std::memcpy(dst, m_ahead.get() + m_aheadAt * m_frameBytes, n * m_frameBytes);
    m_aheadAt += n;
    m_aheadCount -= n;
    if (m_gapAfter > 0) m_gapAfter -= static_cast<long>(n);
    return static_cast<long>(n);
  }

  const char* Failure() const override { return snd_strerror(m_error); }

 private:
  // Everything the device holds is read before the callback runs, not a
  // buffer's worth: the pulse plug-in keeps the server's memory block until its
  // last frame is read, and a server that dies while one is kept deadlocks
  // libpulse's own threads, with the device thread inside. The callback (an
  // analysis, slow on a small processor) then never runs with a block half read.
  // Each read asks for one device buffer at most, and reads follow until the
  // device has nothing left: ALSA's file PCM hands back silence for a longer one.
  void ReadAhead() {
    while (!m_failed) {
      if (m_aheadAt > 0) {
        std::memmove(m_ahead.get(), m_ahead.get() + m_aheadAt * m_frameBytes, m_aheadCount * m_frameBytes);
        m_aheadAt = 0;
      }
      size_t room = std::min(m_aheadRoom - m_aheadCount, m_readMost);
      if (room == 0) return;
      snd_pcm_sframes_t n = snd_pcm_readi(m_pcm, m_ahead.get() + m_aheadCount * m_frameBytes, room);
      if (n > 0) {
        m_aheadCount += static_cast<size_t>(n);
        continue;
      }
      if (n == 0 || n == -EAGAIN) return;
      if (n == -EPIPE || n == -ESTRPIPE) {  // overrun or suspend: frames were lost
        // What lies between an earlier loss and this one joins up with nothing.
        if (m_gapAfter >= 0) m_aheadCount = static_cast<size_t>(m_gapAfter);
        m_gapAfter = static_cast<long>(m_aheadCount);
        int r = Recover(static_cast<int>(n));
        if (r < 0) Fail(r);
        return;
      }
      Fail(static_cast<int>(n));  // the device went away (ENODEV, EBADFD, EIO)
    }
  }

  void Fail(int err) {
    m_error = err;
    m_failed = true;
  }

  void Forget() {
    m_aheadAt = m_aheadCount = 0;
    m_gapAfter = -1;
  }

  // As libsoundio does: a suspended device is resumed, and prepared only when it
  // cannot be; capture then needs an explicit start (the start threshold is never met).
  int Recover(int err) {
    if (err == -ESTRPIPE) {
      for (int tries = 0; tries < 100 && (err = snd_pcm_resume(m_pcm)) == -EAGAIN; ++tries) {
        poll(nullptr, 0, 10);
      }
      // An I/O plug-in's resume answers 0 whatever the plug-in said (alsa-lib
      // 1.2.8): a device still suspended did not resume.
      if (err == 0 && snd_pcm_state(m_pcm) != SND_PCM_STATE_SUSPENDED) return 0;
    }
    err = snd_pcm_prepare(m_pcm);
    return err < 0 ? err : snd_pcm_start(m_pcm);
  }

  snd_pcm_t* m_pcm;
  int m_error = 0;
  bool m_failed = false;  // said once the frames read before it are out
  const size_t m_frameBytes;
  const size_t m_readMost;  // the device's buffer
  const size_t m_aheadRoom;
  std::unique_ptr<char[]> m_ahead;
  size_t m_aheadAt = 0, m_aheadCount = 0;
  long m_gapAfter = -1;  // frames still to go out before a loss, or -1
};

const char* SampleFormatName(const WAVEFORMATEX& f) { return f.wBitsPerSample == 8 ? "U8" : "S16_LE"; }

// 0, or the error of the first setting the device refused; *bufferFrames is
// the buffer the device chose.
int Configure(snd_pcm_t* pcm, const WAVEFORMATEX& format, snd_pcm_uframes_t* bufferFrames) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_format_t sampleFormat = format.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
  unsigned rate = format.nSamplesPerSec;
  snd_pcm_uframes_t period = rate / 16 > 0 ? rate / 16 : 64;
  snd_pcm_uframes_t buffer = period * 8;
  int r;
  if ((r = snd_pcm_hw_params_any(pcm, hw)) < 0 ||
      (r = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
      (r = snd_pcm_hw_params_set_format(pcm, hw, sampleFormat)) < 0 ||
      (r = snd_pcm_hw_params_set_channels(pcm, hw, format.nChannels)) < 0 ||
      (r = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1)) < 0 ||
      (r = snd_pcm_hw_params_set_rate(pcm, hw, rate, 0)) < 0) {
    return r;
  }
  snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
  snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
  if ((r = snd_pcm_hw_params(pcm, hw)) < 0 || (r = snd_pcm_hw_params_get_buffer_size(hw, bufferFrames)) < 0) {
    return r;
  }

  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_uframes_t boundary = 0;
  if ((r = snd_pcm_sw_params_current(pcm, sw)) < 0) return r;
  snd_pcm_sw_params_get_boundary(sw, &boundary);
  snd_pcm_sw_params_set_avail_min(pcm, sw, period);
  // Capture starts when the device is told to, never on a read.
  snd_pcm_sw_params_set_start_threshold(pcm, sw, boundary);
  return snd_pcm_sw_params(pcm, sw);
}

}  // namespace

std::unique_ptr<CaptureSource> OpenAlsaSource(const char* name, const WAVEFORMATEX& format,
                                              Refusal* refusal) {
  snd_pcm_t* pcm = nullptr;
  t_alsaSaid[0] = 0;
  snd_lib_error_set_local(KeepAlsaMessage);
  int r = snd_pcm_open(&pcm, name, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (r < 0) {
    snd_lib_error_set_local(nullptr);
    *refusal = {Refusal::kUnreadable, snd_strerror(r)};
    if (t_alsaSaid[0] != 0) refusal->reason = t_alsaSaid + (" (" + refusal->reason + ")");
    return nullptr;
  }
  snd_pcm_uframes_t bufferFrames = 0;
  r = Configure(pcm, format, &bufferFrames);
  snd_lib_error_set_local(nullptr);
  // Room for the longest burst a sound server delivers at once, and half as
  // much again, so a read never has to leave part of one behind.
  constexpr auto kAhead = kLongestBurst * 3 / 2;
  const size_t aheadFrames = size_t(format.nSamplesPerSec) * size_t(kAhead.count()) / 1000;
  char* ahead = r < 0 ? nullptr : new (std::nothrow) char[aheadFrames * format.nBlockAlign];
  AlsaSource* source =
      ahead == nullptr
          ? nullptr
          : new (std::nothrow)
                AlsaSource(pcm, format.nBlockAlign, std::max<size_t>(bufferFrames, 1), aheadFrames, ahead);
  if (source == nullptr) delete[] ahead;
  if (source == nullptr) {
    *refusal = {Refusal::kNoMemory, ""};
    if (r < 0) {
      char text[200];
      std::snprintf(text, sizeof text, "cannot capture %u Hz, %u channel%s, %s: %s",
                    unsigned(format.nSamplesPerSec), unsigned(format.nChannels),
                    format.nChannels == 1 ? "" : "s", SampleFormatName(format), snd_strerror(r));
      *refusal = {Refusal::kNonsense, text};
    }
    snd_pcm_close(pcm);
    return nullptr;
  }
  return std::unique_ptr<CaptureSource>(source);
}
