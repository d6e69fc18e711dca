// What both sides of a device share (device.h): its life, where its frames come
// from, and its lines to standard error.
#include "device.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "posix/own_module.h"

Device::~Device() {
  if (wakeFd >= 0) close(wakeFd);
}

void Release(Device* d) {
  if (d->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete d;
}

void Wake(Device* d) {
  uint64_t one = 1;
  ssize_t r = write(d->wakeFd, &one, sizeof one);
  (void)r;  // a full counter is still a pending wake
  d->cv.notify_all();
}

// ---- the source ----

MMRESULT ChooseSource(Device* d, bool quiet) {
  const char* pcm = std::getenv("QUENLO_WAVEIN_DEVICE");
  if (pcm != nullptr && *pcm != 0) d->pcm = pcm;
  const char* file = std::getenv("QUENLO_WAVEIN_FILE");
  if (file == nullptr || *file == 0) return MMSYSERR_NOERROR;
  const char* pace = std::getenv("QUENLO_WAVEIN_PACE");
  if (pace != nullptr && *pace != 0) {
    if (std::strcmp(pace, "fast") == 0) {
      d->realtime = false;
    } else if (std::strcmp(pace, "realtime") != 0) {
      if (!quiet) SayWhy("QUENLO_WAVEIN_PACE=%s: neither realtime nor fast", pace);
      return MMSYSERR_INVALPARAM;
    }
  }
  d->file = file;
  return MMSYSERR_NOERROR;
}

void Name(Device* d) { d->name = d->file.empty() ? "ALSA device " + d->pcm : d->file; }

MMRESULT CodeOf(const Refusal& refusal) {
  switch (refusal.kind) {
    case Refusal::kUnreadable:
      return MMSYSERR_NODRIVER;
    case Refusal::kNonsense:
      return WAVERR_BADFORMAT;
    case Refusal::kNoMemory:
      return MMSYSERR_NOMEM;
  }
  return MMSYSERR_NODRIVER;
}

MMRESULT OpenSource(const Device* d, std::unique_ptr<CaptureSource>* out, Refusal* refusal) {
  *out = d->file.empty() ? OpenAlsaSource(d->pcm.c_str(), d->format, refusal)
                         : OpenFileSource(d->file.c_str(), d->realtime, d->format, refusal);
  return *out != nullptr ? MMSYSERR_NOERROR : CodeOf(*refusal);
}

// ---- standard error ----

void SayWhy(const char* format, ...) {
  char name[64], what[4500], line[4600];
  OwnModuleName(name, sizeof name);
  if (name[0] == 0) std::snprintf(name, sizeof name, "capture");
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(what, sizeof what, format, ap);
  va_end(ap);
  // The whole line in one write, so lines from two threads do not interleave.
  int n = std::snprintf(line, sizeof line, "%s: wave input: %s\n", name, what);
  if (n > 0) std::fwrite(line, 1, std::strlen(line), stderr);
}
