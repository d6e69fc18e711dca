// A capture device for tests that overruns, suspends or goes away on command:
// an ALSA I/O plug-in (libasound_module_pcm_quenlofault.so), paced by a timer
// at 16-bit mono, named in a test's own ALSA configuration:
//
//   pcm_type.quenlofault { lib "/path/libasound_module_pcm_quenlofault.so" }
//   pcm.!default { type quenlofault fault "overrun" at 10240 signal "counter" log "/path/log" }
//
// fault: none, overrun, suspend, freeze (frames stop coming, no error) or remove,
// once `at` frames have been read (the device holds back frames past that point
// until it strikes). A suspend is resumed after resume_again answers of -EAGAIN,
// or never when resume_fails.
// present: a file that stands for the device being plugged in. Without it an
// open fails with ENODEV; deleting it removes an open device; a removal deletes
// it. A number in it is the tone's frequency, as a new microphone would hear.
// signal: "tone" (hz, and hz_after once the fault struck) or "counter" (each
// frame the number of frames since the open, mod 2^16, so lost frames show).
// log: every recovery step the reader took, one line each.
// buffer: the most frames the device's buffer holds. Like ALSA's file PCM, the
// device hands back silence, all of it, for a read longer than its buffer.
// burst: frames come that many at a time, as a sound server's blocks do; what
// does not fit the buffer waits behind it for the reader. The log says when a
// block's first and last frames were read.
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

extern "C" {
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
}

namespace {

enum class Fault { None, Overrun, Suspend, Freeze, Remove };

struct Device {
  snd_pcm_ioplug_t io{};
  int timer = -1;
  Fault fault = Fault::None;
  long long at = 0;
  long long resumeAgain = 0;
  long long buffer = 0;
  long long burst = 0;
  bool resumeFails = false;
  bool counter = false;
  double hz = 440, hzAfter = 440;
  std::string log;
  std::string present;

  bool struck = false;
  bool suspended = false;
  long long resumeTries = 0;
  uint64_t read = 0;        // frames the reader took, over the device's life
  uint64_t streamRead = 0;  // ... when this stream started
  uint64_t origin = 0;      // the signal's index of this stream's first frame
  uint64_t heldHw = 0;      // the position a suspend or a removal froze
  timespec opened{}, started{};
};

uint64_t FramesSince(const timespec& t0, unsigned rate) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  double s = double(now.tv_sec - t0.tv_sec) + double(now.tv_nsec - t0.tv_nsec) * 1e-9;
  return s <= 0 ? 0 : static_cast<uint64_t>(s * rate);
}

void Log(Device* d, const char* what) {
  if (d->log.empty()) return;
  if (FILE* f = std::fopen(d->log.c_str(), "a")) {
    std::fprintf(f, "%s\n", what);
    std::fclose(f);
  }
}

// Starts the stream's clock `hw` frames in.
void SetClock(Device* d, uint64_t hw) {
  clock_gettime(CLOCK_MONOTONIC, &d->started);
  double back = double(hw) / d->io.rate;
  long long ns = d->started.tv_nsec - static_cast<long long>((back - std::floor(back)) * 1e9);
  d->started.tv_sec -= static_cast<time_t>(std::floor(back));
  if (ns < 0) {
    ns += 1000000000;
    d->started.tv_sec -= 1;
  }
  d->started.tv_nsec = static_cast<long>(ns);
}

int Start(snd_pcm_ioplug_t* io) {
  auto* d = static_cast<Device*>(io->private_data);
  Log(d, "start");
  SetClock(d, 0);
  d->streamRead = d->read;
  d->origin = FramesSince(d->opened, io->rate);
  double period = double(io->period_size) / io->rate;
  itimerspec its{};
  its.it_interval.tv_sec = static_cast<time_t>(period);
  its.it_interval.tv_nsec = static_cast<long>((period - std::floor(period)) * 1e9);
  its.it_value = its.it_interval;
  timerfd_settime(d->timer, 0, &its, nullptr);
  return 0;
}

int Stop(snd_pcm_ioplug_t* io) {
  auto* d = static_cast<Device*>(io->private_data);
  itimerspec off{};
  timerfd_settime(d->timer, 0, &off, nullptr);
  return 0;
}

bool Unplugged(const Device* d) { return !d->present.empty() && access(d->present.c_str(), F_OK) != 0; }

int Prepare(snd_pcm_ioplug_t* io) {
  auto* d = static_cast<Device*>(io->private_data);
  Log(d, "prepare");
  if ((d->struck && d->fault == Fault::Remove) || Unplugged(d)) return -ENODEV;
  d->suspended = false;
  return 0;
}

snd_pcm_sframes_t Remove(Device* d, uint64_t hw) {
  Log(d, "removed");
  if (!d->present.empty()) unlink(d->present.c_str());
  d->heldHw = hw;
  snd_pcm_ioplug_set_state(&d->io, SND_PCM_STATE_DISCONNECTED);
  return static_cast<snd_pcm_sframes_t>(hw);
}

snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io) {
  auto* d = static_cast<Device*>(io->private_data);
  if (d->suspended || io->state == SND_PCM_STATE_DISCONNECTED || (d->struck && d->fault == Fault::Freeze))
    return static_cast<snd_pcm_sframes_t>(d->heldHw);
  uint64_t hw = FramesSince(d->started, io->rate);
  if (Unplugged(d)) return Remove(d, std::min<uint64_t>(hw, uint64_t(io->appl_ptr)));
  if (d->fault != Fault::None && !d->struck) {
    uint64_t room = static_cast<uint64_t>(d->at) - d->streamRead;
    if (hw > room) hw = room;
    if (d->read >= static_cast<uint64_t>(d->at)) {
      d->struck = true;
      d->heldHw = hw;
      switch (d->fault) {
        case Fault::Overrun:
          Log(d, "overrun");
          return -EPIPE;
        case Fault::Suspend:
          Log(d, "suspend");
          d->suspended = true;
          snd_pcm_ioplug_set_state(io, SND_PCM_STATE_SUSPENDED);
          return static_cast<snd_pcm_sframes_t>(hw);
        case Fault::Freeze:
          Log(d, "freeze");
          return static_cast<snd_pcm_sframes_t>(hw);
        default:
          return Remove(d, hw);
      }
    }
  }
  if (d->burst > 0) {
    hw -= hw % static_cast<uint64_t>(d->burst);
    return static_cast<snd_pcm_sframes_t>(std::min<uint64_t>(hw, io->appl_ptr + io->buffer_size));
  }
  if (hw > io->appl_ptr + io->buffer_size) {  // the reader fell a whole buffer behind
    Log(d, "overrun: the reader fell behind");
    return -EPIPE;
  }
  return static_cast<snd_pcm_sframes_t>(hw);
}

int Resume(snd_pcm_ioplug_t* io) {
  auto* d = static_cast<Device*>(io->private_data);
  if (!d->suspended) return 0;
  if (d->resumeFails) {
    Log(d, "resume: fails");
    return -ENOSYS;
  }
  if (d->resumeTries++ < d->resumeAgain) {
    Log(d, "resume: again");
    return -EAGAIN;
  }
  Log(d, "resume: ok");
  // What came in while suspended is lost: the signal jumps by that time.
  d->origin += FramesSince(d->started, io->rate) - d->heldHw;
  d->suspended = false;
  SetClock(d, d->heldHw);
  snd_pcm_ioplug_set_state(io, SND_PCM_STATE_RUNNING);
  return 0;
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                           snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  auto* d = static_cast<Device*>(io->private_data);
  char* base = static_cast<char*>(areas[0].addr) + (areas[0].first + offset * areas[0].step) / 8;
  auto* out = reinterpret_cast<int16_t*>(base);
  const double pi = std::acos(-1.0), hz = d->struck ? d->hzAfter : d->hz;
  for (snd_pcm_uframes_t i = 0; i < size; ++i) {
    uint64_t n = d->origin + io->appl_ptr + i;
    out[i] = d->counter
                 ? static_cast<int16_t>(n & 0xffff)
                 : static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * pi * hz * double(n) / io->rate)));
    uint64_t at = io->appl_ptr + i;  // in the stream
    if (d->burst > 0 && at % static_cast<uint64_t>(d->burst) == 0) Log(d, "block: first frame read");
    if (d->burst > 0 && (at + 1) % static_cast<uint64_t>(d->burst) == 0) Log(d, "block: last frame read");
  }
  // With read/write access the areas are the reader's own buffer, offset the
  // frames this read has already brought.
  if (offset + size > io->buffer_size) {
    if (offset <= io->buffer_size) Log(d, "read longer than the buffer");
    std::memset(base - offset * areas[0].step / 8, 0, (offset + size) * areas[0].step / 8);
  }
  d->read += size;
  return static_cast<snd_pcm_sframes_t>(size);
}

int PollRevents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents) {
  auto* d = static_cast<Device*>(io->private_data);
  uint64_t ticks;
  while (read(d->timer, &ticks, sizeof ticks) > 0) {
  }
  *revents = nfds > 0 ? pfd[0].revents & (POLLIN | POLLERR) : 0;
  if (io->state == SND_PCM_STATE_DISCONNECTED) *revents |= POLLERR;
  return 0;
}

int Close(snd_pcm_ioplug_t* io) {
  auto* d = static_cast<Device*>(io->private_data);
  close(d->timer);
  delete d;
  return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t c{};
  c.start = Start;
  c.stop = Stop;
  c.pointer = Pointer;
  c.transfer = Transfer;
  c.close = Close;
  c.prepare = Prepare;
  c.resume = Resume;
  c.poll_revents = PollRevents;
  return c;
}();

int GetInteger(snd_config_t* n, long long* v) {
  long l = 0;
  if (snd_config_get_integer(n, &l) < 0) return snd_config_get_integer64(n, v);
  *v = l;
  return 0;
}

int Configure(Device* d, snd_config_t* conf) {
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id;
    if (snd_config_get_id(n, &id) < 0) continue;
    std::string key = id;
    const char* s = nullptr;
    long long v = 0;
    int err = 0;
    if (key == "comment" || key == "type" || key == "hint") continue;
    if (key == "fault") {
      err = snd_config_get_string(n, &s);
      std::string f = s != nullptr ? s : "";
      d->fault = f == "overrun"   ? Fault::Overrun
                 : f == "suspend" ? Fault::Suspend
                 : f == "freeze"  ? Fault::Freeze
                 : f == "remove"  ? Fault::Remove
                                  : Fault::None;
      if (err == 0 && d->fault == Fault::None && f != "none") err = -EINVAL;
    } else if (key == "at") {
      err = GetInteger(n, &v);
      d->at = v;
    } else if (key == "buffer" || key == "burst") {
      err = GetInteger(n, &v);
      (key == "buffer" ? d->buffer : d->burst) = v;
    } else if (key == "resume_again") {
      err = GetInteger(n, &v);
      d->resumeAgain = v;
    } else if (key == "resume_fails") {
      err = snd_config_get_bool(n);
      d->resumeFails = err > 0;
    } else if (key == "signal") {
      err = snd_config_get_string(n, &s);
      d->counter = s != nullptr && std::strcmp(s, "counter") == 0;
    } else if (key == "hz" || key == "hz_after") {
      err = GetInteger(n, &v);
      (key == "hz" ? d->hz : d->hzAfter) = double(v);
    } else if (key == "log") {
      err = snd_config_get_string(n, &s);
      if (s != nullptr) d->log = s;
    } else if (key == "present") {
      err = snd_config_get_string(n, &s);
      if (s != nullptr) d->present = s;
    } else {
      err = -EINVAL;
    }
    if (err < 0) {
      SNDERR("quenlofault: bad field %s", id);
      return -EINVAL;
    }
  }
  return 0;
}

}  // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(quenlofault) {
  (void)root;
  if (stream != SND_PCM_STREAM_CAPTURE) return -EINVAL;
  auto* d = new Device;
  int err = Configure(d, conf);
  if (err == 0 && !d->present.empty()) {
    std::ifstream plugged(d->present);
    double hz = 0;
    if (!plugged) err = -ENODEV;
    if (plugged >> hz && hz > 0) d->hz = d->hzAfter = hz;
  }
  d->timer = err < 0 ? -1 : timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (err < 0 || d->timer < 0) {
    if (d->timer >= 0) close(d->timer);
    delete d;
    return err < 0 ? err : -errno;
  }
  clock_gettime(CLOCK_MONOTONIC, &d->opened);
  d->io.version = SND_PCM_IOPLUG_VERSION;
  d->io.name = "quenlofault";
  d->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA | SND_PCM_IOPLUG_FLAG_MONOTONIC;
  d->io.poll_fd = d->timer;
  d->io.poll_events = POLLIN;
  d->io.callback = &kCallbacks;
  d->io.private_data = d;
  err = snd_pcm_ioplug_create(&d->io, name, stream, mode);
  if (err < 0) {
    close(d->timer);
    delete d;
    return err;
  }
  static const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned format[] = {SND_PCM_FORMAT_S16_LE};
  if ((err = snd_pcm_ioplug_set_param_list(&d->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&d->io, SND_PCM_IOPLUG_HW_FORMAT, 1, format)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_RATE, 16384, 16384)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 128, 65536)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0 ||
      (d->buffer > 0 && (err = snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 256,
                                                               static_cast<unsigned>(d->buffer * 2))) < 0)) {
    snd_pcm_ioplug_delete(&d->io);  // closes, which frees d
    return err;
  }
  *pcmp = d->io.pcm;
  return 0;
}

extern "C" {
SND_PCM_PLUGIN_SYMBOL(quenlofault)
}
