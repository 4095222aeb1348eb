#include "png/png_memory.h"

#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// AddressSanitizer guards malloc'd blocks only, so its builds keep every buffer on the heap.
#if defined(__SANITIZE_ADDRESS__)
#define ISOTERRA_MAP_WORK_BUFFERS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ISOTERRA_MAP_WORK_BUFFERS 0
#endif
#endif
#if !defined(ISOTERRA_MAP_WORK_BUFFERS) && defined(__linux__) && defined(MADV_HUGEPAGE)
#define ISOTERRA_MAP_WORK_BUFFERS 1
#endif

namespace {
// A header before each buffer records how it was obtained: 0 for malloc, else the mapping length.
constexpr std::int64_t HeaderBytes = 64;
#if ISOTERRA_MAP_WORK_BUFFERS
constexpr std::int64_t HugePage = std::int64_t{1} << 21;
// Below this malloc is cheap enough; above it each decode would fault in its buffers 4 KiB at a
// time, which costs more than unfiltering a row.
constexpr std::int64_t MappedFrom = 2 * HugePage;
#endif
constexpr std::int64_t LargestBuffer = std::int64_t{1} << 40;

std::uint8_t* withHeader(void* block, std::uint64_t mappedLength) {
  std::memcpy(block, &mappedLength, sizeof mappedLength);
  return static_cast<std::uint8_t*>(block) + HeaderBytes;
}
}  // namespace

std::uint8_t* allocateWorkBuffer(std::int64_t size) {
  if (size <= 0 || size > LargestBuffer) return nullptr;
#if ISOTERRA_MAP_WORK_BUFFERS
  if (size >= MappedFrom) {
    const std::int64_t length = (size + HeaderBytes + HugePage - 1) / HugePage * HugePage;
    void* block = mmap(nullptr, static_cast<std::size_t>(length), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
    if (block != MAP_FAILED) {
      // A request only: where huge pages are unavailable the mapping works with small ones.
      madvise(block, static_cast<std::size_t>(length), MADV_HUGEPAGE);
      return withHeader(block, static_cast<std::uint64_t>(length));
    }
  }
#endif
  void* block = std::malloc(static_cast<std::size_t>(size + HeaderBytes));
  return block == nullptr ? nullptr : withHeader(block, 0);
}

void releaseWorkBuffer(std::uint8_t* buffer) {
  if (buffer == nullptr) return;
  std::uint8_t* block = buffer - HeaderBytes;
  std::uint64_t mappedLength = 0;
  std::memcpy(&mappedLength, block, sizeof mappedLength);
#if ISOTERRA_MAP_WORK_BUFFERS
  if (mappedLength != 0) {
    munmap(block, static_cast<std::size_t>(mappedLength));
    return;
  }
#endif
  std::free(block);
}
