/*
 * Holds one descriptor on a regular file and reads it with pread, which leaves no shared file
 * position to disturb when several readers use it. ReadFully works over whatever ByteReader it is
 * given, asking again after a short read until it has the count, the end or an error.
 */
#include "file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

FileBytes::~FileBytes() {
  if (m_fd >= 0) close(m_fd);
}

// The source is left at -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
FileBytes::FileBytes(FileBytes&& other) noexcept : m_fd(other.m_fd), m_size(other.m_size) { other.m_fd = -1; }

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) close(m_fd);
    m_fd = other.m_fd;
    m_size = other.m_size;
    other.m_fd = -1;
  }
  return *this;
}

const char* FileBytes::Open(const char* path) {
  if (m_fd >= 0) close(m_fd);
  // O_NONBLOCK: a FIFO or a device must not hold the open until someone writes.
  m_fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (m_fd < 0) return std::strerror(errno);
  struct stat st {};
  // A directory also opens read-only, so the type is checked, on the descriptor itself: the path
  // could name something else by now.
  if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(m_fd);
    m_fd = -1;
    return "not a regular file";
  }
  m_size = static_cast<uint64_t>(st.st_size);
  return nullptr;
}

long FileBytes::ReadAt(void* context, uint64_t offset, void* dst, size_t n) {
  const int fd = static_cast<FileBytes*>(context)->m_fd;
  for (;;) {
    ssize_t got = pread(fd, dst, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
}

size_t ReadFully(ByteReader read, void* context, uint64_t offset, void* dst, size_t n, int* error) {
  *error = 0;
  size_t got = 0;
  while (got < n) {
    long r = read(context, offset + got, static_cast<char*>(dst) + got, n - got);
    if (r < 0) {
      *error = errno != 0 ? errno : EIO;
      break;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}
