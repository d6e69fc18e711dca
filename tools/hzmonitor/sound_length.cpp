/*
 * Opens a sound file just long enough to judge it by its header. SoundLength and SoundProblem run
 * the same Read and keep one half of its result each, the seconds or the reason. Read opens and
 * closes the descriptor; in between, Length works on it through ReadAt, with SoundFile or the WAV
 * parser as the build chose.
 */
#include "sound_length.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "posix/wav_header.h"
#if QUENLO_HAVE_SNDFILE
#include "posix/sound_file.h"
#endif

namespace {

long ReadAt(void* context, uint64_t offset, void* dst, size_t n) {
  for (;;) {
    // pread leaves the descriptor's position alone, and a read interrupted by a signal is tried
    // again; other errors come back as -1 with errno set.
    ssize_t got = pread(*static_cast<int*>(context), dst, n, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

// Seconds, or -1 with *problem set when the file cannot be read.
double Length(int fd, uint64_t size, std::string* problem) {
#if QUENLO_HAVE_SNDFILE
  SoundFile::Refusal refusal;
  std::unique_ptr<SoundFile> f = SoundFile::Open(ReadAt, &fd, size, problem, &refusal);
  return f != nullptr && f->frames() >= 0 ? double(f->frames()) / f->rate() : -1;
#else
  WavLayout wav;
  WavError e = ParseWavHeader(ReadAt, &fd, size, &wav);
  if (e != WavError::None) {
    *problem = e == WavError::ReadFailed ? std::strerror(errno) : WavErrorText(e);
    return -1;
  }
  if (wav.formatTag != 1) {  // WAVE_FORMAT_PCM
    *problem = "not PCM (format tag " + std::to_string(wav.formatTag) + ")";
    return -1;
  }
  if (wav.sampleRate == 0 || wav.channels == 0 || wav.bitsPerSample == 0) return -1;
  // Bits round up to whole bytes, so 16-bit stereo has 4 bytes a frame and 176400 bytes at 44100
  // Hz last 1 s; a partial last frame is dropped.
  return double(wav.dataBytes / (wav.channels * ((wav.bitsPerSample + 7) / 8))) / wav.sampleRate;
#endif
}

// As the file source opens it: a FIFO or a device is not waited on.
double Read(const std::string& path, std::string* problem) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *problem = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  double seconds = -1;
  if (fstat(fd, &st) != 0) {
    *problem = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *problem = "not a regular file";
  } else {
    seconds = Length(fd, static_cast<uint64_t>(st.st_size), problem);
  }
  close(fd);
  return seconds;
}

}  // namespace

double SoundLength(const std::string& path) {
  std::string problem;
  return Read(path, &problem);
}

std::string SoundProblem(const std::string& path) {
  std::string problem;
  Read(path, &problem);
  return problem;
}
