#include "png/png_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "png/png_chunks.h"
#include "png/png_pixels.h"

std::uint8_t* readWholeFile(const char* path, std::int64_t& size) {
  size = 0;
  if (path == nullptr || path[0] == '\0') return nullptr;
  // The rule every reader of the program keeps (platform's openRegularFile), in plain POSIX
  // calls because the decoder depends on zlib alone: opened without blocking, so a FIFO cannot
  // hang the caller, and read only when fstat says it is a regular file.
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

const char* pngFailureText(PngFailure reason) {
  switch (reason) {
    case PngFailure::None: return "no failure";
    case PngFailure::OutOfMemory: return "not enough memory to decode it";
    case PngFailure::FileTooLarge:
    case PngFailure::TooManyPixels:
    case PngFailure::TooManyBytes: return "the image is larger than this loader accepts";
    default: return "not a PNG this loader accepts";
  }
}

ImageBuffer* decodePngMemoryWithReason(const std::uint8_t* bytes, std::int64_t size, PngFailure& reason) {
  reason = PngFailure::TooShort;
  if (bytes == nullptr || size < 49) return nullptr;
  reason = PngFailure::FileTooLarge;
  if (size >= MaxFileBytes) return nullptr;
  PngDecoder d{};
  d.fileData = bytes;
  d.fileSize = static_cast<std::uint32_t>(size);
  parsePng(d);
  ImageBuffer* image = buildImage(d);
  releasePngDecoder(d);
  reason = image != nullptr ? PngFailure::None : d.failure;
  return image;
}

bool peekPngSize(const std::uint8_t* bytes, std::int64_t size, std::uint32_t& width, std::uint32_t& height) {
  if (bytes == nullptr || size < 24 || std::memcmp(bytes, PngSignature, 8) != 0 || readBe32(bytes + 8) != 13 ||
      std::memcmp(bytes + 12, "IHDR", 4) != 0) {
    return false;
  }
  width = readBe32(bytes + 16);
  height = readBe32(bytes + 20);
  return true;
}

ImageBuffer* decodePngMemory(const std::uint8_t* bytes, std::int64_t size) {
  PngFailure reason;
  return decodePngMemoryWithReason(bytes, size, reason);
}

ImageBuffer* loadPngImage(const char* fileName) {
  std::int64_t size = 0;
  std::uint8_t* bytes = readWholeFile(fileName, size);
  if (bytes == nullptr) return nullptr;
  ImageBuffer* image = decodePngMemory(bytes, size);
  std::free(bytes);
  return image;
}
