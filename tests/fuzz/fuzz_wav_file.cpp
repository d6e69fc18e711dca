// Any bytes as the capture file. The WAV header parser never reads outside the
// file, and a layout it accepts lies inside the file. A file in the device's
// format is handed over exactly, frame for frame, and nothing after it. Built
// with libsndfile, any other file is read from memory (sf_open_virtual over
// the bytes) and is either refused with a reason or decoded, and the file
// source, reading the same bytes from a descriptor, hands over exactly what
// that decoding gave.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_source.h"
#include "sound/wav_header.h"
#if QUENLO_HAVE_SNDFILE
#include "sound/decoded_stream.h"
#endif

// libsndfile 1.2.0 leaves libvorbis's setup behind when it refuses a damaged
// Ogg Vorbis file; nothing of ours leaks there.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:vorbis_info_init\n";
}

namespace {

struct Bytes {
  const uint8_t* data;
  size_t size;
};

long ReadBytes(void* context, uint64_t offset, void* dst, size_t n) {
  auto* b = static_cast<Bytes*>(context);
  if (offset > b->size) std::abort();  // asked beyond the end it was told
  size_t got = n < b->size - offset ? n : static_cast<size_t>(b->size - offset);
  std::memcpy(dst, b->data + offset, got);
  return static_cast<long>(got);
}

const WAVEFORMATEX kFormat{WAVE_FORMAT_PCM, 1, 16384, 32768, 2, 16, 0};
// Enough to cover every decoder's path; a header claiming 1 Hz would otherwise
// resample a few bytes into minutes.
constexpr size_t kMostFrames = 1 << 18;

// Everything the file source hands over, as fast as it goes.
std::vector<int16_t> TakeAll(CaptureSource* source) {
  source->Start();
  std::vector<int16_t> all, frames(4096);
  for (;;) {
    bool gap = false;
    long n = source->Take(reinterpret_cast<char*>(frames.data()), frames.size(), &gap);
    if (n < 0 || gap) std::abort();
    if (n == 0 || all.size() >= kMostFrames) break;
    all.insert(all.end(), frames.begin(), frames.begin() + n);
  }
  return all;
}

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
  const bool exact = e == WavError::None && wav.formatTag == WAVE_FORMAT_PCM && wav.channels == 1 &&
                     wav.sampleRate == 16384 && wav.bitsPerSample == 16;

  // What decoding from memory gives, read as the file source reads.
  bool decodes = false;
  std::vector<int16_t> decoded;
#if QUENLO_HAVE_SNDFILE
  if (!exact) {
    Refusal refusal;
    std::unique_ptr<DecodedStream> d = DecodedStream::Open(ReadBytes, &bytes, size, 16384, &refusal);
    if (d == nullptr && refusal.reason.empty()) std::abort();  // every refusal says why
    decodes = d != nullptr;
    std::vector<int16_t> frames(4096);
    while (d != nullptr && decoded.size() < kMostFrames) {
      size_t n = d->Read(frames.data(), frames.size());
      if (d->readError() != 0) std::abort();
      if (n == 0) break;
      decoded.insert(decoded.end(), frames.begin(), frames.begin() + static_cast<long>(n));
    }
  }
#endif

  // The same bytes through the file source, from a descriptor.
  static int fd = memfd_create("fuzz.wav", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  Refusal why;
  std::unique_ptr<CaptureSource> source = OpenFileSource(path.c_str(), false, kFormat, &why);
  if ((source != nullptr) != (exact || decodes)) std::abort();
  if (source == nullptr) {
    if (why.reason.empty()) std::abort();  // every refusal says why
    return 0;
  }
  std::vector<int16_t> taken = TakeAll(source.get());
  if (exact) {
    if (taken.size() != wav.dataBytes / 2) std::abort();
    if (!taken.empty() && std::memcmp(taken.data(), data + wav.dataOffset, taken.size() * 2) != 0)
      std::abort();
    return 0;
  }
  size_t common = taken.size() < decoded.size() ? taken.size() : decoded.size();
  if (common > 0 && std::memcmp(taken.data(), decoded.data(), common * 2) != 0) std::abort();
  if (taken.size() < kMostFrames && decoded.size() < kMostFrames && taken.size() != decoded.size())
    std::abort();
  return 0;
}
