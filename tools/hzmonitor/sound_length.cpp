#include "sound_length.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sound/wav_header.h"
#if QUENLO_HAVE_SNDFILE
#include "sound/sound_file.h"
#endif

namespace {

long ReadAt(void* context, uint64_t offset, void* dst, size_t n) {
  for (;;) {
    ssize_t got = pread(*static_cast<int*>(context), dst, n, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

double Length(int fd, uint64_t size) {
#if QUENLO_HAVE_SNDFILE
  std::string reason;
  SoundFile::Refusal refusal;
  std::unique_ptr<SoundFile> f = SoundFile::Open(ReadAt, &fd, size, &reason, &refusal);
  return f != nullptr && f->frames() >= 0 ? double(f->frames()) / f->rate() : -1;
#else
  WavLayout wav;
  if (ParseWavHeader(ReadAt, &fd, size, &wav) != WavError::None || wav.sampleRate == 0 || wav.channels == 0 ||
      wav.bitsPerSample == 0) {
    return -1;
  }
  return double(wav.dataBytes / (wav.channels * ((wav.bitsPerSample + 7) / 8))) / wav.sampleRate;
#endif
}

}  // namespace

double SoundLength(const std::string& path) {
  // As the file source opens it: a FIFO or a device is not waited on.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  double seconds =
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? Length(fd, static_cast<uint64_t>(st.st_size)) : -1;
  close(fd);
  return seconds;
}
