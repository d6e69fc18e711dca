// Any bytes as the capture file: the header parser never reads outside the file,
// a layout it accepts lies inside the file, and the file source then hands over
// exactly the whole frames of the data chunk, and nothing after them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture_source.h"
#include "wav_header.h"

namespace {

struct Bytes {
  const uint8_t* data;
  size_t size;
};

long ReadBytes(void* context, uint64_t offset, void* dst, size_t n) {
  auto* b = static_cast<Bytes*>(context);
  if (offset > b->size) std::abort();  // the parser asked beyond the end it was told
  size_t got = n < b->size - offset ? n : static_cast<size_t>(b->size - offset);
  std::memcpy(dst, b->data + offset, got);
  return static_cast<long>(got);
}

const WAVEFORMATEX kFormat{WAVE_FORMAT_PCM, 1, 16384, 32768, 2, 16, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes bytes{data, size};
  WavLayout wav;
  WavError e = ParseWavHeader(ReadBytes, &bytes, size, &wav);
  if (e == WavError::ReadFailed) std::abort();
  if (e == WavError::None &&
      (wav.dataOffset < 20 || wav.dataOffset > size || wav.dataBytes > size - wav.dataOffset)) {
    std::abort();
  }

  // The same bytes through the file source, read as fast as it goes.
  static int fd = memfd_create("fuzz.wav", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  std::unique_ptr<CaptureSource> source;
  Why why;
  MMRESULT r = OpenFileSource(path.c_str(), false, kFormat, &source, &why);
  bool matches = e == WavError::None && wav.formatTag == WAVE_FORMAT_PCM && wav.channels == 1 &&
                 wav.sampleRate == 16384 && wav.bitsPerSample == 16;
  if ((r == MMSYSERR_NOERROR) != matches) std::abort();
  if (r != MMSYSERR_NOERROR) {
    if (why.text[0] == 0) std::abort();  // every refusal says why
    return 0;
  }
  source->Start();
  std::vector<char> frames(4096 * 2);
  uint64_t total = 0;
  for (;;) {
    bool gap = false;
    long n = source->Take(frames.data(), 4096, &gap);
    if (n < 0 || gap) std::abort();
    if (n == 0) break;
    if (std::memcmp(frames.data(), data + wav.dataOffset + total * 2, static_cast<size_t>(n) * 2) != 0)
      std::abort();
    total += static_cast<uint64_t>(n);
  }
  if (total != wav.dataBytes / 2) std::abort();
  return 0;
}
