// Hill stamping on dense scratch planes that stand in for the grid's height, raiseMark and
// hillMark cells while the hills of one generation run are stamped; the spans and discs of a
// hill are in world/hill_spans.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cpu/kernel.h"
#include "world/block_grid.h"

// Rows of y, so that a horizontal span (nearly all of a disc) is one contiguous run. The
// padding past x = 2048 lets the raise pass finish a row with one whole vector.
constexpr int PlaneStride = 2064;  // at least GridSizeX + 15, a multiple of 16
constexpr std::size_t PlaneCells = static_cast<std::size_t>(PlaneStride) * GridSizeY;

// Both marks share one byte, so a span sets them with one run of stores of 3.
constexpr std::uint8_t RaiseBit = 1;
constexpr std::uint8_t HillBit = 2;

// An inclusive range of columns; empty when minX > maxX.
struct ColumnBox {
  int minX = 1;
  int maxX = 0;
  int minY = 1;
  int maxY = 0;
};

inline bool boxEmpty(const ColumnBox& box) { return box.minX > box.maxX || box.minY > box.maxY; }
inline void growBox(ColumnBox& box, int x0, int x1, int y0, int y1) {
  if (boxEmpty(box)) {
    box = ColumnBox{x0, x1, y0, y1};
    return;
  }
  if (x0 < box.minX) box.minX = x0;
  if (x1 > box.maxX) box.maxX = x1;
  if (y0 < box.minY) box.minY = y0;
  if (y1 > box.maxY) box.maxY = y1;
}

struct HillPlanes {
  std::uint8_t* height = nullptr;  // PlaneCells bytes
  std::uint8_t* marks = nullptr;   // PlaneCells bytes, RaiseBit | HillBit
  // Column-order copies (x * GridSizeY + y), the grid's own order, for loading and storing.
  std::uint8_t* columnHeight = nullptr;  // GridColumns bytes
  std::uint8_t* columnMarks = nullptr;   // GridColumns bytes
  std::uint32_t highestPoint = 0;
  // Every cell but height and the marks held 0 in the grid the planes were loaded from, as
  // in a grid fresh from initHeights.
  bool pristine = false;
  ColumnBox marked;   // holds every column whose HillBit may be set
  ColumnBox changed;  // holds every column that may differ from the grid it was loaded from
  // The kernel of every pass on the planes, kept as asked and resolved by each pass
  // (kernelEntry); createHillPlanes sets bestKernel(). Every kernel leaves the same bytes.
  Kernel kernel = Kernel::Scalar;
};

constexpr std::size_t planeIndex(int x, int y) {
  return static_cast<std::size_t>(y) * PlaneStride + static_cast<std::size_t>(x);
}

// Zero-filled planes; false when the memory cannot be had.
bool createHillPlanes(HillPlanes& planes);
void releaseHillPlanes(HillPlanes& planes);

// Copies height, the marks and highestPoint out of the grid. The marks are read as set when
// they hold 1, the only value stamping ever writes.
void loadHillPlanes(const BlockGrid& grid, HillPlanes& planes);
// Writes back every column that stamping may have changed, and highestPoint.
void storeHillPlanes(HillPlanes& planes, BlockGrid& grid);
// Fills `columnHeight` with the heights in the grid's column order.
void copyHeightsToColumnOrder(HillPlanes& planes);

// Grows both boxes by the columns a span from x0 to x1 in rows y0 to y1 can mark, its
// jitter included.
void noteSpanReach(HillPlanes& planes, int x0, int x1, int y0, int y1);

// The raise pass over the box: every interior column gains its raiseMark (clamped at 60),
// takes a hillMark where it was raised and loses the raiseMark; highestPoint follows.
void raiseHillBox(HillPlanes& planes, const ColumnBox& box);
// Clears every hillMark; a few raiseMarks just outside the last box survive on purpose.
void clearHillMarks(HillPlanes& planes);
