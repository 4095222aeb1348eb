#include "png/png_decoder.h"

ImageBuffer* loadPngImage(const char* fileName) {
  (void)fileName;
  return nullptr;
}

ImageBuffer* decodePngMemory(const std::uint8_t* bytes, std::int64_t size) {
  (void)bytes;
  (void)size;
  return nullptr;
}
