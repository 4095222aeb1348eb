// PNG loading: file bytes in, a 32-bit ImageBuffer out, or null.
#pragma once
#include <cstdint>

#include "png/image_buffer.h"

// Why a decode stopped, for tests and for messages (pngFailureText).
enum class PngFailure : std::uint8_t {
  None,
  TooShort,          // fewer than 49 bytes, or no bytes at all
  FileTooLarge,      // MaxFileBytes or more
  BadSignature,
  Truncated,         // a chunk runs past the end of the file
  BadCrc,
  ChunkOrder,        // fewer than 3 chunks, last chunk not IEND, or IHDR not first
  BadHeader,         // IHDR length or a field value refused
  TooManyPixels,     // more than MaxImagePixels
  TooManyBytes,      // an image block (pitch x height) of more than MaxImageBytes
  NoImageData,
  DataTooLarge,      // the header asks for more inflated bytes than the data could hold
  InflateFailed,
  WrongDataSize,     // the stream inflated to a length other than the header's
  BadPalette,
  BadTransparency,
  BadFilter,
  OutOfMemory,       // the memory for a step could not be had
};

// The caps. 8192 x 8192: larger images would need more than 2 GB while decoding, and a file of a few
// bytes must not be able to ask for that.
constexpr std::int64_t MaxImagePixels = std::int64_t{1} << 26;
// The block the largest square image needs. Rows are padded to 32 bytes, so without this a
// narrow image within the pixel cap (1 x 2^26) would ask for 2 GiB; it also caps the height
// at 2^23, since no row is shorter than 32 bytes.
constexpr std::int64_t MaxImageBytes = MaxImagePixels * 4;
// The most inflated bytes the caps allow: 8 bytes a pixel (RGBA of 16 bits) and a filter byte
// for each scanline of each Adam7 pass, fewer than two per row of the image.
constexpr std::int64_t MaxImageDataBytes = MaxImagePixels * 8 + 2 * (MaxImageBytes / 32) + 8;
// The largest file the caps can need (exclusive): that data stored uncompressed (deflate's
// worst case adds 5 bytes in 65535), in IDAT chunks of a kilobyte or more (12 bytes each),
// and a mebibyte for the other chunks. Larger files are refused from their size alone.
constexpr std::int64_t MaxFileBytes = MaxImageDataBytes + MaxImageDataBytes / 64 + (std::int64_t{1} << 20);

// Never throw. Null when the file is refused; the caller owns the image.
ImageBuffer* decodePngMemory(const std::uint8_t* bytes, std::int64_t size);

// The same decode, also telling why it refused (PngFailure::None when it did not).
ImageBuffer* decodePngMemoryWithReason(const std::uint8_t* bytes, std::int64_t size, PngFailure& reason);

// The width and height the header at the start of `bytes` declares, read without decoding:
// false when the bytes do not start with the PNG signature and an IHDR chunk.
bool peekPngSize(const std::uint8_t* bytes, std::int64_t size, std::uint32_t& width, std::uint32_t& height);

// A reason in the words a message gives it: want of memory, a size beyond the caps, or a
// file this loader does not accept.
const char* pngFailureText(PngFailure reason);
