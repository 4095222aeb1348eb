// The image record everything draws with: a 32-byte header followed by rows of 0xAARRGGBB pixels.
#pragma once
#include <cstdint>

struct ImageBuffer {
  std::uint32_t type;           // layout tag, always ImageType
  std::uint32_t bytesPerPixel;  // 4 for every image of this program
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t pitch;          // bytes from one row to the next, a multiple of 16
  std::uint8_t reserved[12];
};
static_assert(sizeof(ImageBuffer) == 32, "the header is exactly 32 bytes");

constexpr std::uint32_t ImageType = 7;
constexpr std::int64_t ImageHeaderBytes = 32;

// One zero-filled heap block of at least `size` bytes whose returned start is 16-byte aligned
// and lies at (allocation + 19) rounded down to 16; the pointer-sized word just before it holds
// the allocation's own address. Null when size <= 0, when size is above 2^40 (callers cap
// images far lower; the bound keeps size + 19 exact), or when the allocation fails.
void* allocateAligned(std::int64_t size);

// The header of an image of 4-byte pixels, `pitch` bytes from one row to the next.
inline void setImageHeader(ImageBuffer& image, std::uint32_t width, std::uint32_t height, std::uint32_t pitch) {
  image = ImageBuffer{ImageType, 4, width, height, pitch, {}};
}

// A zero-filled image of `width` x `height` with rows of alignedPitch(width, pitchMultiple)
// bytes, its header set; null when the memory cannot be had. The caller bounds the sizes.
ImageBuffer* allocateImage(std::uint32_t width, std::uint32_t height, std::int64_t pitchMultiple);

// Frees the allocation recorded in the word before `image`; null is ignored.
void releaseImage(ImageBuffer* image);

// `width` x 4 rounded up to `multiple` (16 for platform images, 32 for decoded ones), in 64 bits.
inline std::int64_t alignedPitch(std::int64_t width, std::int64_t multiple) {
  return (width * 4 + multiple - 1) / multiple * multiple;
}

inline std::uint32_t* imageRow(ImageBuffer* image, std::int64_t y) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(image) + ImageHeaderBytes +
                                          y * image->pitch);
}
inline const std::uint32_t* imageRow(const ImageBuffer* image, std::int64_t y) {
  return reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const std::uint8_t*>(image) +
                                                ImageHeaderBytes + y * image->pitch);
}
inline std::uint32_t imagePixel(const ImageBuffer* image, std::int64_t x, std::int64_t y) {
  return imageRow(image, y)[x];
}
