#include "world/block_grid.h"

#include <sys/mman.h>

// An anonymous mapping costs nothing until touched and comes zero-filled; huge pages make
// the first touch of the whole grid several times cheaper.
bool createBlockGrid(BlockGrid& grid) {
  void* block = mmap(nullptr, GridBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) {
    grid.cells = nullptr;
    return false;
  }
  madvise(block, GridBytes, MADV_HUGEPAGE);
  grid.cells = static_cast<std::uint8_t*>(block);
  grid.highestPoint = 0;
  return true;
}

void releaseBlockGrid(BlockGrid& grid) {
  if (grid.cells != nullptr) munmap(grid.cells, GridBytes);
  grid.cells = nullptr;
}

void zeroBlockGrid(BlockGrid& grid) {
  // Dropping the pages zeroes them, as a fresh mapping would be.
  madvise(grid.cells, GridBytes, MADV_DONTNEED);
}
