// PNG loading: file bytes in, a 32-bit ImageBuffer out, or null.
#pragma once
#include <cstdint>

#include "png/image_buffer.h"

// Never throw. Null when the file is refused; the caller owns the image.
ImageBuffer* loadPngImage(const char* fileName);
ImageBuffer* decodePngMemory(const std::uint8_t* bytes, std::int64_t size);

// The same decode, also telling why it refused (PngFailure::None when it did not).
enum class PngFailure : std::uint8_t;
ImageBuffer* decodePngMemoryWithReason(const std::uint8_t* bytes, std::int64_t size, PngFailure& reason);

// A reason in the words a message gives it: want of memory, a size beyond the caps, or a
// file this loader does not accept.
const char* pngFailureText(PngFailure reason);

// The whole file in one malloc'd block (release with std::free) and its size, or null when
// the path is null or empty, the file cannot be opened or read whole, is not a regular file
// (a FIFO or a device is never waited on), is empty, or has MaxFileBytes bytes or more.
std::uint8_t* readWholeFile(const char* path, std::int64_t& size);
