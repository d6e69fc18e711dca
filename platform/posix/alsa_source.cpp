#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <vector>

#include "capture_source.h"

// alsa-lib 1.2.8 declares part of its API outside its own extern "C" block.
extern "C" {
#include <alsa/asoundlib.h>
}

namespace {

void QuietAlsa(const char*, int, const char*, int, const char*, va_list) {}

class AlsaSource : public CaptureSource {
 public:
  explicit AlsaSource(snd_pcm_t* pcm) : m_pcm(pcm) {}
  ~AlsaSource() override { snd_pcm_close(m_pcm); }

  bool DropsWhenIdle() const override { return true; }

  bool Start() override {
    snd_pcm_drop(m_pcm);
    return snd_pcm_prepare(m_pcm) == 0 && snd_pcm_start(m_pcm) == 0;
  }

  void Stop() override { snd_pcm_drop(m_pcm); }

  Wait WaitForFrames(int wakeFd, size_t) override {
    int count = snd_pcm_poll_descriptors_count(m_pcm);
    if (count < 0) return Wait::Failed;
    m_fds.resize(static_cast<size_t>(count) + 1);
    m_fds[0] = {wakeFd, POLLIN, 0};
    if (snd_pcm_poll_descriptors(m_pcm, m_fds.data() + 1, static_cast<unsigned>(count)) < 0) {
      return Wait::Failed;
    }
    // The timeout only bounds a device that stops signalling; Take sorts out the state.
    int r = poll(m_fds.data(), m_fds.size(), 500);
    if (r < 0) return errno == EINTR ? Wait::Ready : Wait::Failed;
    if (m_fds[0].revents & POLLIN) {
      uint64_t v;
      while (read(wakeFd, &v, sizeof v) > 0) {
      }
      return Wait::Woken;
    }
    return Wait::Ready;
  }

  long Take(char* dst, size_t maxFrames, bool* gap) override {
    *gap = false;
    if (maxFrames == 0) return 0;
    snd_pcm_sframes_t n = snd_pcm_readi(m_pcm, dst, maxFrames);
    if (n >= 0) return static_cast<long>(n);
    if (n == -EAGAIN) return 0;
    if (n == -EPIPE || n == -ESTRPIPE) {  // overrun or suspend: frames were lost
      *gap = true;
      if (n == -ESTRPIPE) {
        while (snd_pcm_resume(m_pcm) == -EAGAIN) usleep(10000);
      }
      if (snd_pcm_prepare(m_pcm) < 0 || snd_pcm_start(m_pcm) < 0) return -1;
      return 0;
    }
    return -1;  // the device went away (ENODEV, EBADFD, EIO)
  }

 private:
  snd_pcm_t* m_pcm;
  std::vector<pollfd> m_fds;
};

bool Configure(snd_pcm_t* pcm, const WAVEFORMATEX& format) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_format_t sampleFormat = format.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
  unsigned rate = format.nSamplesPerSec;
  snd_pcm_uframes_t period = rate / 16 > 0 ? rate / 16 : 64;
  snd_pcm_uframes_t buffer = period * 8;
  if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
      snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm, hw, sampleFormat) < 0 ||
      snd_pcm_hw_params_set_channels(pcm, hw, format.nChannels) < 0 ||
      snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) < 0 ||
      snd_pcm_hw_params_set_rate(pcm, hw, rate, 0) < 0) {
    return false;
  }
  snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
  snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
  if (snd_pcm_hw_params(pcm, hw) < 0) return false;

  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_uframes_t boundary = 0;
  if (snd_pcm_sw_params_current(pcm, sw) < 0) return false;
  snd_pcm_sw_params_get_boundary(sw, &boundary);
  snd_pcm_sw_params_set_avail_min(pcm, sw, period);
  // Capture starts when the device is told to, never on a read.
  snd_pcm_sw_params_set_start_threshold(pcm, sw, boundary);
  return snd_pcm_sw_params(pcm, sw) == 0;
}

}  // namespace

MMRESULT OpenAlsaSource(const WAVEFORMATEX& format, std::unique_ptr<CaptureSource>* out) {
  snd_pcm_t* pcm = nullptr;
  // A machine without a sound card is ordinary; alsa-lib would say so on stderr.
  snd_lib_error_set_local(QuietAlsa);
  int r = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (r < 0) {
    snd_lib_error_set_local(nullptr);
    return MMSYSERR_NODRIVER;
  }
  bool ok = Configure(pcm, format);
  snd_lib_error_set_local(nullptr);
  if (!ok) {
    snd_pcm_close(pcm);
    return WAVERR_BADFORMAT;
  }
  out->reset(new AlsaSource(pcm));
  return MMSYSERR_NOERROR;
}
