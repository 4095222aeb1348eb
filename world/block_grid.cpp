#include "world/block_grid.h"

#ifdef __EMSCRIPTEN__
#include <cstdlib>
#include <cstring>

// WebAssembly has no mapping that comes zero-filled for free: mmap there is an allocation
// that writes every byte. But its memory starts as zeros and static storage is zero before
// the program runs, so the first grid lives there and costs nothing to create. Memory that
// has held a grid is not zero any more: a grid taken after that, in static storage or on the
// heap, is filled by hand.
namespace {
alignas(64) std::uint8_t FirstGrid[GridBytes];
bool firstGridInUse = false;
bool firstGridWritten = false;
}  // namespace

bool createBlockGrid(BlockGrid& grid) {
  grid.highestPoint = 0;
  if (!firstGridInUse) {
    firstGridInUse = true;
    if (firstGridWritten) std::memset(FirstGrid, 0, GridBytes);
    firstGridWritten = true;
    grid.cells = FirstGrid;
    return true;
  }
  grid.cells = static_cast<std::uint8_t*>(std::calloc(GridBytes, 1));
  return grid.cells != nullptr;
}

void releaseBlockGrid(BlockGrid& grid) {
  if (grid.cells == FirstGrid) {
    firstGridInUse = false;
  } else {
    std::free(grid.cells);
  }
  grid.cells = nullptr;
}

void zeroBlockGrid(BlockGrid& grid) { std::memset(grid.cells, 0, GridBytes); }
#else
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
#endif
