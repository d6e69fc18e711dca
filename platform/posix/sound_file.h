// Any sound file (WAV in every coding, AIFF, FLAC, Ogg, MP3), read through our
// own reads, one channel out: the mean of the file's channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "wav_header.h"

// The bytes of a file as a decoder reads them, from origin on (past any tags in
// front): a position, and the first read that failed (a decoder takes a failed
// read for the end).
struct SoundBytes {
  WavReader read;
  void* context;
  uint64_t size;  // from origin on
  uint64_t pos = 0;
  int readError = 0;
  uint64_t origin = 0;

  // Up to n bytes from pos on; fewer only at the end or when a read fails.
  size_t Read(void* dst, size_t n);
  // Like lseek: the new position, or -1 (before the start, or out of range).
  int64_t Seek(int64_t offset, int whence);
};

class SoundFile {
 public:
  // The highest rate a file may claim; anything above is a broken header.
  static constexpr int kMaxRate = 10000000;

  // Why an open failed: no decoder could read the bytes, or they claim a rate
  // or a channel count that makes no sense.
  enum class Refusal { kUnreadable, kNonsense };

  // Opens the size bytes that read delivers; null with *reason and *refusal set.
  static std::unique_ptr<SoundFile> Open(WavReader read, void* context, uint64_t size, std::string* reason,
                                         Refusal* refusal);
  virtual ~SoundFile() = default;

  int rate() const { return m_rate; }
  int channels() const { return m_channels; }
  // How many frames the file says it holds (an estimate for some codings), or -1.
  int64_t frames() const { return m_frames; }
  // Up to n mono frames into dst, scaled to -1 ... 1 for integer codings. 0 at
  // the end, which is also where a broken file stops decoding.
  virtual size_t ReadMono(float* dst, size_t n) = 0;
  // errno of a read of the underlying bytes that failed (0: none failed).
  int readError() const { return m_bytes.readError; }

 protected:
  explicit SoundFile(const SoundBytes& bytes) : m_bytes(bytes) {}
  // Checks what the header claims; false with *reason set.
  bool Sane(int rate, int channels, std::string* reason);
  // Mixes frames of m_channels interleaved samples down to one, in place.
  size_t MixDown(float* samples, size_t frames) const;

  SoundBytes m_bytes;
  int m_rate = 0;
  int m_channels = 0;
  int64_t m_frames = -1;
};

// libmpg123 for MPEG audio, where it is built in: it reads MP3 as libsndfile
// does but can be told to print nothing, even about a damaged stream. Where it
// is not, libsndfile reads MPEG audio too.
extern const bool kMpegBuiltIn;
std::unique_ptr<SoundFile> OpenMpegFile(const SoundBytes& bytes, std::string* reason,
                                        SoundFile::Refusal* refusal);
