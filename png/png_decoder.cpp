/*
 * Runs a whole decode over one PngDecoder on the stack: chunks, inflate, colours, then pixels,
 * with the working memory released before the result is returned. A failed step skips the parsing
 * steps after it.
 */
#include "png/png_decoder.h"

#include <cstring>

#include "png/png_chunks.h"
#include "png/png_pixels.h"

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
  // Zeroing matters: the chunk array grows from a null pointer and a count of 0, and absent
  // optional chunks leave their fields untouched.
  PngDecoder d{};
  d.fileData = bytes;
  // MaxFileBytes is about 563 million, so the size fits in 32 bits.
  d.fileSize = static_cast<std::uint32_t>(size);
  // The colour chunks come after the inflate, so that a file with several faults is refused
  // for the inflate's.
  if (readPngStructure(d) && inflateImageData(d)) readPngColours(d);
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
  // Taken as declared, with no CRC or cap checked: decoding may still refuse these sizes.
  width = readBe32(bytes + 16);
  height = readBe32(bytes + 20);
  return true;
}

ImageBuffer* decodePngMemory(const std::uint8_t* bytes, std::int64_t size) {
  PngFailure reason;
  return decodePngMemoryWithReason(bytes, size, reason);
}
