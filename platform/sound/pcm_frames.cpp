/*
 * Reads are capped at the frames left, and position and count advance by whole frames together; a
 * failed read moves neither, so both still agree.
 */
#include "pcm_frames.h"

long PcmFrames::Read(void* dst, size_t n) {
  if (n > m_left) n = static_cast<size_t>(m_left);
  const size_t bytes = n * m_frameBytes;
  int error = 0;
  size_t got = ReadFully(m_read, m_context, m_at, dst, bytes, &error);
  if (error != 0) {
    m_error = error;
    return -1;
  }
  if (got < bytes) m_left = 0;  // the file shrank under us: it ends here
  const size_t frames = got / m_frameBytes;
  m_at += frames * m_frameBytes;
  if (m_left > 0) m_left -= frames;
  return static_cast<long>(frames);
}
