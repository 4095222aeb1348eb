// PNG files for the tests, the benchmarks and the fuzzer's replay. The program itself reads
// files through platform/ only (the viewer's loadImageFile); this copy of the rule is in plain
// POSIX calls because the fuzzer builds on the png sources and zlib alone.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "png/png_decoder.h"

// The whole file in one malloc'd block (release with std::free) and its size, or null when
// the path is null or empty, the file cannot be opened or read whole, is not a regular file
// (a FIFO or a device is never waited on), is empty, or has MaxFileBytes bytes or more.
inline std::uint8_t* readWholeFile(const char* path, std::int64_t& size) {
  size = 0;
  if (path == nullptr || path[0] == '\0') return nullptr;
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat info {};
  const int flags = fcntl(fd, F_GETFL);
  std::uint8_t* bytes = nullptr;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size < MaxFileBytes &&
      flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
    const auto length = static_cast<std::size_t>(info.st_size);
    bytes = static_cast<std::uint8_t*>(std::malloc(length));
    std::size_t got = 0;
    while (bytes != nullptr && got < length) {
      const ssize_t n = read(fd, bytes + got, length - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == length) {
      size = static_cast<std::int64_t>(length);
    } else {
      std::free(bytes);
      bytes = nullptr;
    }
  }
  close(fd);
  return bytes;
}

// The decoded file, owned by the caller, or null.
inline ImageBuffer* loadPngImage(const char* fileName) {
  std::int64_t size = 0;
  std::uint8_t* bytes = readWholeFile(fileName, size);
  if (bytes == nullptr) return nullptr;
  ImageBuffer* image = decodePngMemory(bytes, size);
  std::free(bytes);
  return image;
}
