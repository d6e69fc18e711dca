#include "decoded_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "resampler.h"

namespace {

// Input frames decoded at a time.
constexpr size_t kInFrames = 4096;
constexpr double kMostOutFrames = 16384;

}  // namespace

int16_t ToPcm16(float v) {
  if (std::isnan(v)) return 0;
  float s = v * 32768.0f;
  if (s >= 32767.0f) return 32767;
  if (s <= -32768.0f) return -32768;
  return static_cast<int16_t>(std::nearbyint(s));
}

std::unique_ptr<DecodedStream> DecodedStream::Open(ByteReader read, void* context, uint64_t size,
                                                   uint32_t rate, Refusal* refusal) {
  *refusal = Refusal{};
  std::unique_ptr<DecodedStream> d(new (std::nothrow) DecodedStream);
  if (d == nullptr) {
    refusal->reason = "out of memory";
    return nullptr;
  }
  d->m_file = SoundFile::Open(read, context, size, refusal);
  if (d->m_file == nullptr) return nullptr;
  d->m_in.resize(kInFrames);
  // At the device's rate the samples pass as they are (a 16-bit file sample for sample).
  if (static_cast<uint32_t>(d->m_file->rate()) != rate) {
    d->m_resampler = Resampler::Create(d->m_file->rate(), rate, refusal);
    if (d->m_resampler == nullptr) return nullptr;
    // Room for what a block resamples to, up to a limit: a file claiming a few
    // hertz is taken a little input at a time rather than given megabytes.
    double room = std::ceil(kInFrames * d->m_resampler->ratio()) + 64;
    d->m_out.resize(static_cast<size_t>(room < kMostOutFrames ? room : kMostOutFrames));
  }
  return d;
}

DecodedStream::~DecodedStream() = default;

bool DecodedStream::Refill() {
  if (m_resampler == nullptr) {
    m_inAt = 0;
    m_inEnd = m_file->ReadMono(m_in.data(), m_in.size());
    return m_inEnd > 0;
  }
  m_outAt = m_outEnd = 0;
  for (;;) {
    if (m_inAt == m_inEnd && !m_inputEnded) {
      m_inAt = 0;
      m_inEnd = m_file->ReadMono(m_in.data(), m_in.size());
      m_inputEnded = m_inEnd == 0;
    }
    if (m_inAt < m_inEnd) {
      // The filter holds back its first output until it has seen enough input.
      size_t used = 0;
      m_outEnd =
          m_resampler->Process(m_in.data() + m_inAt, m_inEnd - m_inAt, &used, m_out.data(), m_out.size());
      m_inAt += used;
      if (m_outEnd > 0) return true;
      if (used == 0) return false;  // neither in nor out: nothing more will come
      continue;
    }
    if (m_flushed) return false;
    m_outEnd = m_resampler->Flush(m_out.data(), m_out.size());
    m_flushed = m_outEnd == 0;
    return m_outEnd > 0;
  }
}

size_t DecodedStream::Read(int16_t* dst, size_t n) {
  size_t got = 0;
  while (got < n) {
    const std::vector<float>& from = m_resampler != nullptr ? m_out : m_in;
    size_t& at = m_resampler != nullptr ? m_outAt : m_inAt;
    size_t end = m_resampler != nullptr ? m_outEnd : m_inEnd;
    if (at == end) {
      if (!Refill()) break;
      continue;
    }
    while (at < end && got < n) dst[got++] = ToPcm16(from[at++]);
  }
  return got;
}

long DecodedStream::Read(void* dst, size_t n) {
  // A chunk at a time through aligned samples: nothing allocated.
  size_t got = 0;
  while (got < n) {
    int16_t pcm[1024];
    size_t want = std::min(n - got, sizeof pcm / sizeof pcm[0]);
    size_t read = Read(pcm, want);
    if (readError() != 0) return -1;
    std::memcpy(static_cast<char*>(dst) + got * sizeof(int16_t), pcm, read * sizeof(int16_t));
    got += read;
    if (read < want) break;
  }
  return static_cast<long>(got);
}
