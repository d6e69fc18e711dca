/*
 * Decodes a sound file through libsndfile, which fetches its bytes by position through the
 * callbacks here, and averages the channels into one. Open passes the object itself as the
 * callbacks' user data, and libsndfile already calls them while opening, so position and size must
 * be set before that. ReadMono then pulls frames until the request is met or the stream ends, and
 * once ended it stays ended.
 */
#include "sound_file.h"

#include <cerrno>
#include <cstdio>
#include <new>

namespace {

// Frames of all channels read at a time: a few tens of kilobytes whatever the channel count.
constexpr size_t kChunkSamples = 16384;

}  // namespace

sf_count_t SoundFile::Length(void* self) {
  return static_cast<sf_count_t>(static_cast<SoundFile*>(self)->m_size);
}

// With a size of 100, SEEK_END and -10 give position 90, while -101 returns -1 and leaves the
// position as it was.
sf_count_t SoundFile::Seek(sf_count_t offset, int whence, void* self) {
  auto* s = static_cast<SoundFile*>(self);
  sf_count_t base = whence == SEEK_CUR   ? static_cast<sf_count_t>(s->m_pos)
                    : whence == SEEK_END ? static_cast<sf_count_t>(s->m_size)
                                         : 0;
  // Decoders seek wherever a broken header points: before the start is refused, past the end reads nothing.
  if (offset < -base || (offset > 0 && base > SF_COUNT_MAX - offset)) return -1;
  s->m_pos = static_cast<uint64_t>(base + offset);
  return static_cast<sf_count_t>(s->m_pos);
}

sf_count_t SoundFile::Read(void* dst, sf_count_t n, void* self) {
  auto* s = static_cast<SoundFile*>(self);
  if (n <= 0 || s->m_pos >= s->m_size) return 0;
  // Cannot wrap below zero: a position at or past the end has already returned.
  uint64_t left = s->m_size - s->m_pos;
  size_t want = static_cast<size_t>(static_cast<uint64_t>(n) < left ? static_cast<uint64_t>(n) : left);
  size_t got = 0;
  while (got < want) {
    // The reader may deliver less than asked, so the loop goes on from the advanced position until
    // the request is filled, the reader returns 0 or it fails. Bytes gathered before a failure are
    // still returned.
    long r = s->m_read(s->m_context, s->m_pos, static_cast<char*>(dst) + got, want - got);
    if (r < 0) {
      // libsndfile takes a short read for the end; the source asks readError() afterwards.
      s->m_readError = errno != 0 ? errno : EIO;
      break;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
    s->m_pos += static_cast<uint64_t>(r);
  }
  return static_cast<sf_count_t>(got);
}

sf_count_t SoundFile::Tell(void* self) {
  return static_cast<sf_count_t>(static_cast<SoundFile*>(self)->m_pos);
}

std::unique_ptr<SoundFile> SoundFile::Open(WavReader read, void* context, uint64_t size, std::string* reason,
                                           Refusal* refusal) {
  *refusal = Refusal::kUnreadable;
  std::unique_ptr<SoundFile> f(new (std::nothrow) SoundFile(read, context, size));
  if (f == nullptr) {
    *reason = "out of memory";
    return nullptr;
  }
  SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
  f->m_file = sf_open_virtual(&io, SFM_READ, &f->m_info, f.get());
  if (f->m_file == nullptr) {
    *reason = sf_strerror(nullptr);
    // Here and in the refusals below, returning null destroys f, and its destructor closes
    // whatever libsndfile had opened.
    return nullptr;
  }
  *refusal = Refusal::kNonsense;
  if (f->m_info.channels < 1) {
    *reason = "no channels";
    return nullptr;
  }
  if (f->m_info.samplerate < 1 || f->m_info.samplerate > kMaxRate) {
    *reason = "a rate of " + std::to_string(f->m_info.samplerate) + " Hz (1 Hz to 10 MHz make sense)";
    return nullptr;
  }
  *refusal = Refusal::kUnreadable;
  // The buffer holds whole frames only: 3 channels give 5461 frames, or 16383 samples. Above 16384
  // channels the division gives 0, so room for one frame is kept; otherwise ReadMono would ask for
  // 0 frames and take the answer for the end.
  size_t frames = kChunkSamples / static_cast<size_t>(f->m_info.channels);
  f->m_interleaved.resize((frames > 0 ? frames : 1) * static_cast<size_t>(f->m_info.channels));
  return f;
}

SoundFile::~SoundFile() {
  if (m_file != nullptr) sf_close(m_file);
}

size_t SoundFile::ReadMono(float* dst, size_t n) {
  const size_t channels = static_cast<size_t>(m_info.channels);
  if (channels == 1) {
    // A mono file needs no mixing, so it is decoded straight into dst.
    size_t got = 0;
    while (got < n && !m_ended) {
      sf_count_t r = sf_readf_float(m_file, dst + got, static_cast<sf_count_t>(n - got));
      if (r <= 0) m_ended = true;
      if (r > 0) got += static_cast<size_t>(r);
    }
    return got;
  }
  const size_t chunk = m_interleaved.size() / channels;
  size_t got = 0;
  while (got < n && !m_ended) {
    size_t want = n - got < chunk ? n - got : chunk;
    sf_count_t r = sf_readf_float(m_file, m_interleaved.data(), static_cast<sf_count_t>(want));
    if (r <= 0) {
      m_ended = true;
      break;
    }
    const float* p = m_interleaved.data();
    for (sf_count_t i = 0; i < r; ++i, p += channels) {
      float sum = 0;
      for (size_t c = 0; c < channels; ++c) sum += p[c];
      // Dividing by the channel count keeps the mix within the range of its inputs: 0.5 and -0.1
      // give 0.2. At most want frames arrive, so got cannot pass n.
      dst[got++] = sum / static_cast<float>(channels);
    }
  }
  return got;
}
