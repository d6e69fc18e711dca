/*
 * Hands out whole frames from a byte range, moving its position on by what each call delivered.
 */
#include "pcm_frames.h"

#include <cerrno>

long PcmFrames::Read(void* dst, size_t n) {
  if (n > m_left) n = static_cast<size_t>(m_left);
  const size_t bytes = n * m_frameBytes;
  size_t got = 0;
  while (got < bytes) {
    long r = m_read(m_context, m_at + got, static_cast<char*>(dst) + got, bytes - got);
    if (r < 0) {
      m_error = errno != 0 ? errno : EIO;
      return -1;
    }
    if (r == 0) {  // the file shrank under us: it ends here
      m_left = 0;
      break;
    }
    got += static_cast<size_t>(r);
  }
  // A partial last frame is not counted: 7 bytes of 2-byte frames make 3.
  const size_t frames = got / m_frameBytes;
  m_at += frames * m_frameBytes;
  if (m_left > 0) m_left -= frames;
  return static_cast<long>(frames);
}
