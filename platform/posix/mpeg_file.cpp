// MPEG audio through libmpg123, told to print nothing: libsndfile's own MP3
// reader lets it write notes about damaged streams to standard error.
#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include "sound_file.h"

namespace {

constexpr size_t kChunkSamples = 16384;
constexpr unsigned kMaxEmptyReads = 1000;

class MpegFile : public SoundFile {
 public:
  explicit MpegFile(const SoundBytes& bytes) : SoundFile(bytes) {}
  ~MpegFile() override {
    if (m_mh != nullptr) {
      mpg123_close(m_mh);
      mpg123_delete(m_mh);
    }
  }

  bool Open(std::string* reason, Refusal* refusal) {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });  // a no-op since 1.27, needed before
    int error = MPG123_OK;
    m_mh = mpg123_new(nullptr, &error);
    if (m_mh == nullptr) {
      *reason = mpg123_plain_strerror(error);
      return false;
    }
    mpg123_param(m_mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT | MPG123_GAPLESS, 0);
    mpg123_param(m_mh, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0);
    // Every rate and channel count as it is, as 32-bit float. Narrower, a frame
    // of another format would have libmpg123 say so on standard error, quiet
    // or not; as it is, a change of format ends the stream (see ReadMono).
    mpg123_format_none(m_mh);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
      mpg123_format(m_mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_replace_reader_handle(m_mh, Read, Seek, nullptr) != MPG123_OK ||
        mpg123_open_handle(m_mh, &m_bytes) != MPG123_OK ||
        mpg123_getformat(m_mh, &rate, &channels, &encoding) != MPG123_OK) {
      *reason = mpg123_strerror(m_mh);
      return false;
    }
    if (encoding != MPG123_ENC_FLOAT_32) {
      *reason = "MPEG audio not decoded as float";
      return false;
    }
    if (!Sane(static_cast<int>(rate), channels, reason)) {
      *refusal = Refusal::kNonsense;
      return false;
    }
    off_t length = mpg123_length(m_mh);
    if (length >= 0) m_frames = static_cast<int64_t>(length);
    m_interleaved.resize(kChunkSamples - kChunkSamples % static_cast<size_t>(channels));
    return true;
  }

  size_t ReadMono(float* dst, size_t n) override {
    const size_t channels = static_cast<size_t>(m_channels);
    size_t got = 0;
    while (got < n) {
      if (m_at == m_end) {
        if (m_ended) break;
        size_t bytes = 0;
        int r = mpg123_read(m_mh, reinterpret_cast<unsigned char*>(m_interleaved.data()),
                            m_interleaved.size() * sizeof(float), &bytes);
        m_at = 0;
        m_end = bytes / sizeof(float) / channels;
        if (channels > 1) MixDown(m_interleaved.data(), m_end);
        // Whatever else it says (the end, an error, a new format), the stream ends here.
        if (r != MPG123_OK) m_ended = true;
        // libmpg123 says OK only with the buffer filled, so an empty OK is a
        // hiccup, not the end, however many a stream has. A run of
        // kMaxEmptyReads in a row ends it: a decoder stuck that way would spin
        // the device thread for ever, and a thousand calls that come back at
        // once take some 15 us (well under a buffer's time).
        m_empty = m_end == 0 ? m_empty + 1 : 0;
        if (m_empty > kMaxEmptyReads) m_ended = true;
        continue;
      }
      size_t k = m_end - m_at < n - got ? m_end - m_at : n - got;
      std::copy(m_interleaved.data() + m_at, m_interleaved.data() + m_at + k, dst + got);
      m_at += k;
      got += k;
    }
    return got;
  }

 private:
  static mpg123_ssize_t Read(void* user, void* dst, size_t n) {
    auto* bytes = static_cast<SoundBytes*>(user);
    size_t got = bytes->Read(dst, n);
    if (got == 0 && bytes->readError != 0) return -1;
    return static_cast<mpg123_ssize_t>(got);
  }
  static off_t Seek(void* user, off_t offset, int whence) {
    return static_cast<off_t>(static_cast<SoundBytes*>(user)->Seek(offset, whence));
  }

  mpg123_handle* m_mh = nullptr;
  std::vector<float> m_interleaved;
  size_t m_at = 0, m_end = 0;
  unsigned m_empty = 0;  // reads in a row that brought nothing
  bool m_ended = false;
};

}  // namespace

const bool kMpegBuiltIn = true;

std::unique_ptr<SoundFile> OpenMpegFile(const SoundBytes& bytes, std::string* reason,
                                        SoundFile::Refusal* refusal) {
  std::unique_ptr<MpegFile> f(new (std::nothrow) MpegFile(bytes));
  if (f == nullptr) {
    *reason = "out of memory";
    return nullptr;
  }
  if (!f->Open(reason, refusal)) return nullptr;
  return f;
}
