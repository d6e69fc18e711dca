// The bytes of a sound file, and the one way they are opened from disk: without
// waiting on a FIFO or a device, only when they are a regular file, and read
// at offsets, so the header parser and a decoder share one descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads up to n bytes at offset; returns how many were read, or -1 on an error
// (errno says which). A file on disk, or bytes in memory.
typedef long (*ByteReader)(void* context, uint64_t offset, void* dst, size_t n);

// Up to n bytes from offset on, fewer only where the bytes end or a read fails:
// *error is then errno (EIO where errno says nothing), else 0.
size_t ReadFully(ByteReader read, void* context, uint64_t offset, void* dst, size_t n, int* error);

class FileBytes {
 public:
  FileBytes() = default;
  ~FileBytes();
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  // Null, or why the path cannot be read as a file: the system's reason, or
  // "not a regular file".
  const char* Open(const char* path);
  uint64_t size() const { return m_size; }
  // For the readers: ReadAt with this as its context.
  static long ReadAt(void* context, uint64_t offset, void* dst, size_t n);
  void* context() { return this; }

 private:
  int m_fd = -1;
  uint64_t m_size = 0;
};
