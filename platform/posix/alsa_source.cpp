#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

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
  AlsaSource(snd_pcm_t* pcm, const char* name) : m_pcm(pcm) {
    std::snprintf(m_name, sizeof m_name, "%s", name);
  }
  ~AlsaSource() override { snd_pcm_close(m_pcm); }

  bool Live() const override { return true; }

  bool Start() override {
    snd_pcm_drop(m_pcm);
    int r = snd_pcm_prepare(m_pcm);
    if (r == 0) r = snd_pcm_start(m_pcm);
    m_error = r;
    return r == 0;
  }

  void Stop() override { snd_pcm_drop(m_pcm); }

  int WaitOn(pollfd* fds, int room, size_t, int* timeoutMs) override {
    // The time-out only bounds a device that stops signalling; Take sorts out the state.
    *timeoutMs = 500;
    // After a read, what is left is read at once, not at the next signal: the
    // pulse plug-in holds the server's block until its last frame is read, and a
    // server that dies while a block is held deadlocks libpulse's own threads.
    if (m_draining && snd_pcm_avail_update(m_pcm) > 0) *timeoutMs = 0;
    int n = snd_pcm_poll_descriptors(m_pcm, fds, static_cast<unsigned>(room));
    if (n < 0) m_error = n;
    return n;
  }

  int Ready(pollfd* fds, int count) override {
    if (count == 0) return 1;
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
    snd_pcm_sframes_t n = snd_pcm_readi(m_pcm, dst, maxFrames);
    m_draining = n > 0;
    if (n >= 0) return static_cast<long>(n);
    if (n == -EAGAIN) return 0;
    if (n == -EPIPE || n == -ESTRPIPE) {  // overrun or suspend: frames were lost
      *gap = true;
      int r = Recover(static_cast<int>(n));
      if (r < 0) {
        m_error = r;
        return -1;
      }
      return 0;
    }
    m_error = static_cast<int>(n);  // the device went away (ENODEV, EBADFD, EIO)
    return -1;
  }

  const char* Failure() const override {
    std::snprintf(m_failure, sizeof m_failure, "ALSA device %s: %s", m_name, snd_strerror(m_error));
    return m_failure;
  }

 private:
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
  bool m_draining = false;
  char m_name[256];
  mutable char m_failure[400] = "";
};

const char* SampleFormatName(const WAVEFORMATEX& f) { return f.wBitsPerSample == 8 ? "U8" : "S16_LE"; }

// 0, or the error of the first setting the device refused.
int Configure(snd_pcm_t* pcm, const WAVEFORMATEX& format) {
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
  if ((r = snd_pcm_hw_params(pcm, hw)) < 0) return r;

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

MMRESULT OpenAlsaSource(const char* name, const WAVEFORMATEX& format, std::unique_ptr<CaptureSource>* out,
                        Why* why) {
  snd_pcm_t* pcm = nullptr;
  t_alsaSaid[0] = 0;
  snd_lib_error_set_local(KeepAlsaMessage);
  int r = snd_pcm_open(&pcm, name, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (r < 0) {
    snd_lib_error_set_local(nullptr);
    if (t_alsaSaid[0] != 0) {
      why->Say("ALSA device %s: %s (%s)", name, t_alsaSaid, snd_strerror(r));
    } else {
      why->Say("ALSA device %s: %s", name, snd_strerror(r));
    }
    return MMSYSERR_NODRIVER;
  }
  r = Configure(pcm, format);
  snd_lib_error_set_local(nullptr);
  AlsaSource* source = r < 0 ? nullptr : new (std::nothrow) AlsaSource(pcm, name);
  if (source == nullptr) {
    if (r < 0) {
      why->Say("ALSA device %s: cannot capture %u Hz, %u channel%s, %s: %s", name,
               unsigned(format.nSamplesPerSec), unsigned(format.nChannels), format.nChannels == 1 ? "" : "s",
               SampleFormatName(format), snd_strerror(r));
    }
    snd_pcm_close(pcm);
    return r < 0 ? WAVERR_BADFORMAT : MMSYSERR_NOMEM;
  }
  out->reset(source);
  return MMSYSERR_NOERROR;
}
