/*
 * Provides the aligned memory images live in: allocateImage sizes a block for header and rows,
 * allocateAligned places it and stores the allocation's address just before it, and releaseImage
 * reads that address back to free it.
 */
#include "png/image_buffer.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr std::int64_t AllocationSlack = 19;
// Images are capped far below this by their makers; the bound only keeps size + slack exact.
constexpr std::int64_t LargestAllocation = std::int64_t{1} << 40;
}  // namespace

void* allocateAligned(std::int64_t size) {
  if (size <= 0 || size > LargestAllocation) return nullptr;
  const std::size_t total = static_cast<std::size_t>(size + AllocationSlack);
  void* block = std::calloc(1, total);
  if (block == nullptr) return nullptr;
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(block);
  // For a base on a 16-byte boundary this gives base + 16, which leaves room for the owner word
  // before it and size + 3 bytes after it.
  const std::uintptr_t start = (base + AllocationSlack) & ~std::uintptr_t{15};
  void* owner = block;
  std::memcpy(reinterpret_cast<void*>(start - sizeof(void*)), &owner, sizeof owner);
  return reinterpret_cast<void*>(start);
}

// Takes only pointers that came from allocateAligned; before any other pointer there is no owner
// word to read.
void releaseImage(ImageBuffer* image) {
  if (image == nullptr) return;
  void* owner = nullptr;
  std::memcpy(&owner, reinterpret_cast<std::uint8_t*>(image) - sizeof(void*), sizeof owner);
  std::free(owner);
}

ImageBuffer* allocateImage(std::uint32_t width, std::uint32_t height, std::int64_t pitchMultiple) {
  const std::int64_t pitch = alignedPitch(width, pitchMultiple);
  auto* image = static_cast<ImageBuffer*>(allocateAligned(pitch * height + ImageHeaderBytes));
  if (image != nullptr) setImageHeader(*image, width, height, static_cast<std::uint32_t>(pitch));
  return image;
}
