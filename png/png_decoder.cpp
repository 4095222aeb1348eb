#include "png/png_decoder.h"

#include <cstdio>
#include <cstdlib>

#include "png/png_chunks.h"
#include "png/png_pixels.h"

std::uint8_t* readWholeFile(const char* path, std::int64_t& size) {
  size = 0;
  if (path == nullptr || path[0] == '\0') return nullptr;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return nullptr;
  std::uint8_t* bytes = nullptr;
  if (fseeko(file, 0, SEEK_END) == 0) {
    const std::int64_t length = ftello(file);
    if (length > 0 && length < MaxFileBytes && fseeko(file, 0, SEEK_SET) == 0) {
      bytes = static_cast<std::uint8_t*>(std::calloc(1, static_cast<std::size_t>(length)));
      if (bytes != nullptr) {
        if (std::fread(bytes, 1, static_cast<std::size_t>(length), file) == static_cast<std::size_t>(length)) {
          size = length;
        } else {
          std::free(bytes);
          bytes = nullptr;
        }
      }
    }
  }
  std::fclose(file);
  return bytes;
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
