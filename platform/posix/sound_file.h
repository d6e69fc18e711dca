// Any file libsndfile reads (WAV in every coding, AIFF, FLAC, Ogg, MP3), read
// through our own reads, one channel out: the mean of the file's channels.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wav_header.h"

class SoundFile {
 public:
  // The highest rate a file may claim; anything above is a broken header.
  static constexpr int kMaxRate = 10000000;

  // Why an open failed: libsndfile could not read the bytes, or they claim a
  // rate or a channel count that makes no sense.
  enum class Refusal { kUnreadable, kNonsense };

  // Opens the size bytes that read delivers; null with *reason and *refusal set.
  static std::unique_ptr<SoundFile> Open(WavReader read, void* context, uint64_t size, std::string* reason,
                                         Refusal* refusal);
  ~SoundFile();
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;

  int rate() const { return m_info.samplerate; }
  int channels() const { return m_info.channels; }
  // Frames as the header tells them (a guess for some codings); -1 if unknown.
  int64_t frames() const { return m_info.frames >= 0 && m_info.frames < SF_COUNT_MAX ? m_info.frames : -1; }

  // Up to n mono frames into dst, scaled to -1 ... 1 for integer codings. 0 at
  // the end, which is also where a broken file stops decoding.
  size_t ReadMono(float* dst, size_t n);
  // errno of a read of the underlying bytes that failed (0: none failed).
  int readError() const { return m_readError; }

 private:
  SoundFile(WavReader read, void* context, uint64_t size) : m_read(read), m_context(context), m_size(size) {}
  static sf_count_t Length(void* self);
  static sf_count_t Seek(sf_count_t offset, int whence, void* self);
  static sf_count_t Read(void* dst, sf_count_t n, void* self);
  static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t Tell(void* self);

  WavReader m_read;
  void* m_context;
  uint64_t m_size;
  uint64_t m_pos = 0;
  int m_readError = 0;
  bool m_ended = false;
  SNDFILE* m_file = nullptr;
  SF_INFO m_info{};
  std::vector<float> m_interleaved;
};
