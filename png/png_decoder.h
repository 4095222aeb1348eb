// PNG loading: file bytes in, a 32-bit ImageBuffer out, or null.
#pragma once
#include <cstdint>

#include "png/image_buffer.h"

// Never throw. Null when the file is refused; the caller owns the image.
ImageBuffer* loadPngImage(const char* fileName);
ImageBuffer* decodePngMemory(const std::uint8_t* bytes, std::int64_t size);
