#include "sound_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <vector>

namespace {

// Samples of all channels read at a time: a few tens of kilobytes whatever the channel count.
constexpr size_t kChunkSamples = 16384;

// What libsndfile reads.
class SndFile : public SoundFile {
 public:
  explicit SndFile(const SoundBytes& bytes) : SoundFile(bytes) {}
  ~SndFile() override {
    if (m_file != nullptr) sf_close(m_file);
  }

  bool Open(Refusal* refusal) {
    SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
    SF_INFO info{};
    m_file = sf_open_virtual(&io, SFM_READ, &info, &m_bytes);
    if (m_file == nullptr) {
      refusal->reason = sf_strerror(nullptr);
      return false;
    }
    if (!Sane(info.samplerate, info.channels, refusal)) return false;
    if (info.frames >= 0 && info.frames < SF_COUNT_MAX) m_frames = info.frames;
    size_t frames = kChunkSamples / static_cast<size_t>(m_channels);
    m_interleaved.resize((frames > 0 ? frames : 1) * static_cast<size_t>(m_channels));
    return true;
  }

  size_t ReadMono(float* dst, size_t n) override {
    const size_t chunk = m_interleaved.size() / static_cast<size_t>(m_channels);
    size_t got = 0;
    while (got < n && !m_ended) {
      size_t want = n - got < chunk ? n - got : chunk;
      // One channel needs no mixing: straight into dst.
      float* to = m_channels == 1 ? dst + got : m_interleaved.data();
      sf_count_t r = sf_readf_float(m_file, to, static_cast<sf_count_t>(want));
      if (r <= 0) {
        m_ended = true;
        break;
      }
      size_t frames = static_cast<size_t>(r);
      if (m_channels > 1) {
        MixDown(m_interleaved.data(), frames);
        std::copy(m_interleaved.data(), m_interleaved.data() + frames, dst + got);
      }
      got += frames;
    }
    return got;
  }

 private:
  static SoundBytes* Bytes(void* user) { return static_cast<SoundBytes*>(user); }
  static sf_count_t Length(void* user) { return static_cast<sf_count_t>(Bytes(user)->size); }
  static sf_count_t Seek(sf_count_t offset, int whence, void* user) {
    return Bytes(user)->Seek(offset, whence);
  }
  static sf_count_t Read(void* dst, sf_count_t n, void* user) {
    return n <= 0 ? 0 : static_cast<sf_count_t>(Bytes(user)->Read(dst, static_cast<size_t>(n)));
  }
  static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t Tell(void* user) { return static_cast<sf_count_t>(Bytes(user)->pos); }

  SNDFILE* m_file = nullptr;
  bool m_ended = false;
  std::vector<float> m_interleaved;
};

}  // namespace

size_t SoundBytes::Read(void* dst, size_t n) {
  if (pos >= size) return 0;
  uint64_t left = size - pos;
  int error = 0;
  size_t got = ReadFully(read, context, origin + pos, dst, n < left ? n : static_cast<size_t>(left), &error);
  if (error != 0 && readError == 0) readError = error;
  pos += got;
  return got;
}

int64_t SoundBytes::Seek(int64_t offset, int whence) {
  int64_t base = whence == SEEK_CUR   ? static_cast<int64_t>(pos)
                 : whence == SEEK_END ? static_cast<int64_t>(size)
                                      : 0;
  // Decoders seek wherever a broken header points: before the start is
  // refused, past the end reads nothing.
  if (offset < -base || (offset > 0 && base > INT64_MAX - offset)) return -1;
  pos = static_cast<uint64_t>(base + offset);
  return static_cast<int64_t>(pos);
}

bool SoundFile::Sane(int rate, int channels, Refusal* refusal) {
  if (channels < 1 || rate < 1 || rate > kMaxRate) {
    *refusal = channels < 1 ? NoChannels() : NoSuchRate(rate);
    return false;
  }
  m_rate = rate;
  m_channels = channels;
  return true;
}

size_t SoundFile::MixDown(float* samples, size_t frames) const {
  const size_t channels = static_cast<size_t>(m_channels);
  const float* p = samples;
  for (size_t i = 0; i < frames; ++i, p += channels) {
    float sum = 0;
    for (size_t c = 0; c < channels; ++c) sum += p[c];
    samples[i] = sum / static_cast<float>(channels);
  }
  return frames;
}

namespace {

// Moves the bytes' origin past the ID3v2 tags in front, which taggers write
// before FLAC and WAV as well as MPEG audio. False, with *refusal, when a tag
// claims more than the file holds (its size is in its header, so that is known
// before anything is read).
bool SkipId3v2Tags(SoundBytes* bytes, Refusal* refusal) {
  for (;;) {
    unsigned char h[10] = {};
    bytes->pos = 0;
    size_t got = bytes->Read(h, sizeof h);
    bytes->pos = 0;
    if (got < sizeof h || h[0] != 'I' || h[1] != 'D' || h[2] != '3') return true;
    // Versions 2.2 to 2.4; the size is syncsafe, 7 bits a byte.
    if (h[3] == 0xFF || h[4] == 0xFF || ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0) return true;
    uint64_t tag = 10 + (uint64_t(h[6]) << 21 | uint64_t(h[7]) << 14 | uint64_t(h[8]) << 7 | h[9]);
    if (h[5] & 0x10) tag += 10;  // a footer repeats the header at the end
    if (tag > bytes->size) {
      refusal->reason = "an ID3v2 tag of " + std::to_string(tag) + " bytes in a file of " +
                        std::to_string(bytes->origin + bytes->size);
      return false;
    }
    bytes->origin += tag;
    bytes->size -= tag;
  }
}

// Whether the bytes begin with an MPEG audio frame header: 11 sync bits, then a
// version, layer, bit rate and sample rate that are not the reserved values.
bool StartsWithMpegFrame(SoundBytes* bytes) {
  unsigned char h[4] = {};
  bytes->pos = 0;
  size_t got = bytes->Read(h, sizeof h);
  bytes->pos = 0;
  return got == sizeof h && h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && (h[1] & 0x18) != 0x08 &&
         (h[1] & 0x06) != 0 && (h[2] & 0xF0) != 0xF0 && (h[2] & 0x0C) != 0x0C;
}

}  // namespace

std::unique_ptr<SoundFile> SoundFile::Open(ByteReader read, void* context, uint64_t size, Refusal* refusal) {
  *refusal = Refusal{};
  SoundBytes bytes{read, context, size};
  if (!SkipId3v2Tags(&bytes, refusal)) return nullptr;
  if (kMpegBuiltIn && StartsWithMpegFrame(&bytes)) return OpenMpegFile(bytes, refusal);
  std::unique_ptr<SndFile> f(new (std::nothrow) SndFile(bytes));
  if (f == nullptr) {
    refusal->reason = "out of memory";
    return nullptr;
  }
  if (f->Open(refusal)) return f;
  // MPEG audio behind a tag may start after padding the tag does not count,
  // which libmpg123 skips; libsndfile's reason stands if it finds nothing.
  if (kMpegBuiltIn && bytes.origin > 0 && refusal->kind == Refusal::kUnreadable) {
    Refusal mpegRefusal;
    if (std::unique_ptr<SoundFile> mpeg = OpenMpegFile(bytes, &mpegRefusal)) return mpeg;
  }
  return nullptr;
}

bool CanDecode() { return true; }

double PlayingSeconds(ByteReader read, void* context, uint64_t size, std::string* problem) {
  Refusal refusal;
  std::unique_ptr<SoundFile> f = SoundFile::Open(read, context, size, &refusal);
  if (f == nullptr) *problem = refusal.reason;
  return f != nullptr && f->frames() >= 0 ? double(f->frames()) / f->rate() : -1;
}
