#include "world/hill_stamper.h"

#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__) && !defined(ISOTERRA_SCALAR_ONLY)
#include <emmintrin.h>
#define ISOTERRA_RAISE_SSE2 1
#endif

bool createHillPlanes(HillPlanes& planes) {
  planes.height = static_cast<std::uint8_t*>(std::calloc(PlaneCells, 1));
  planes.marks = static_cast<std::uint8_t*>(std::calloc(PlaneCells, 1));
  planes.highestPoint = 0;
  planes.marked = ColumnBox{};
  planes.changed = ColumnBox{};
  if (planes.height == nullptr || planes.marks == nullptr) {
    releaseHillPlanes(planes);
    return false;
  }
  return true;
}

void releaseHillPlanes(HillPlanes& planes) {
  std::free(planes.height);
  std::free(planes.marks);
  planes.height = nullptr;
  planes.marks = nullptr;
}

void loadHillPlanes(const BlockGrid& grid, HillPlanes& planes) {
  planes.marked = ColumnBox{};
  for (int x = 0; x < GridSizeX; ++x) {
    const std::uint8_t* column = columnCells(grid, x, 0);
    for (int y = 0; y < GridSizeY; ++y, column += ColumnCells) {
      const std::size_t at = planeIndex(x, y);
      planes.height[at] = column[HeightCell];
      const std::uint8_t marks = static_cast<std::uint8_t>((column[RaiseMarkCell] == 1 ? RaiseBit : 0) |
                                                           (column[HillMarkCell] == 1 ? HillBit : 0));
      planes.marks[at] = marks;
      if ((marks & HillBit) != 0) growBox(planes.marked, x, x, y, y);
    }
  }
  planes.highestPoint = grid.highestPoint;
  planes.changed = ColumnBox{};
}

void storeHillPlanes(const HillPlanes& planes, BlockGrid& grid) {
  grid.highestPoint = planes.highestPoint;
  if (boxEmpty(planes.changed)) return;
  const ColumnBox& box = planes.changed;
  for (int x = box.minX; x <= box.maxX; ++x) {
    std::uint8_t* column = columnCells(grid, x, box.minY);
    for (int y = box.minY; y <= box.maxY; ++y, column += ColumnCells) {
      const std::size_t at = planeIndex(x, y);
      column[HeightCell] = planes.height[at];
      column[RaiseMarkCell] = planes.marks[at] & RaiseBit;
      column[HillMarkCell] = (planes.marks[at] & HillBit) >> 1;
    }
  }
}

void markRow(HillPlanes& planes, int y, int x0, int x1) {
  if (y <= 0 || y >= GridMaxY) return;
  x0 = std::max(x0, 1);
  x1 = std::min(x1, GridMaxX - 1);
  if (x0 > x1) return;
  std::memset(planes.marks + planeIndex(x0, y), RaiseBit | HillBit, static_cast<std::size_t>(x1 - x0 + 1));
  growBox(planes.marked, x0, x1, y, y);
  growBox(planes.changed, x0, x1, y, y);
}

void markColumn(HillPlanes& planes, int x, int y0, int y1) {
  if (x <= 0 || x >= GridMaxX) return;
  y0 = std::max(y0, 1);
  y1 = std::min(y1, GridMaxY - 1);
  if (y0 > y1) return;
  for (int y = y0; y <= y1; ++y) planes.marks[planeIndex(x, y)] = RaiseBit | HillBit;
  growBox(planes.marked, x, x, y0, y1);
  growBox(planes.changed, x, x, y0, y1);
}

namespace {
// One column of the raise pass; returns its new height.
inline std::uint8_t raiseOne(std::uint8_t& height, std::uint8_t& marks) {
  std::uint8_t h = static_cast<std::uint8_t>(height + (marks & RaiseBit));
  if (h > MaxLevel) h = MaxLevel;
  height = h;
  // A raised column joins the hill; the raise mark is spent.
  marks = static_cast<std::uint8_t>((marks | (marks << 1)) & HillBit);
  return h;
}

std::uint8_t raiseRow(std::uint8_t* height, std::uint8_t* marks, int count) {
  std::uint8_t highest = 0;
  int i = 0;
#ifdef ISOTERRA_RAISE_SSE2
  const __m128i one = _mm_set1_epi8(RaiseBit);
  const __m128i hill = _mm_set1_epi8(static_cast<char>(HillBit));
  const __m128i cap = _mm_set1_epi8(MaxLevel);
  __m128i best = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16) {
    __m128i* hp = reinterpret_cast<__m128i*>(height + i);
    __m128i* mp = reinterpret_cast<__m128i*>(marks + i);
    const __m128i m = _mm_loadu_si128(mp);
    const __m128i h = _mm_min_epu8(_mm_add_epi8(_mm_loadu_si128(hp), _mm_and_si128(m, one)), cap);
    _mm_storeu_si128(hp, h);
    // (m | m << 1) & 2, byte by byte: the doubled byte's carry out is masked off.
    _mm_storeu_si128(mp, _mm_and_si128(_mm_or_si128(m, _mm_add_epi8(m, m)), hill));
    best = _mm_max_epu8(best, h);
  }
  alignas(16) std::uint8_t lanes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), best);
  for (std::uint8_t lane : lanes) highest = std::max(highest, lane);
#endif
  for (; i < count; ++i) highest = std::max(highest, raiseOne(height[i], marks[i]));
  return highest;
}
}  // namespace

void raiseHillBox(HillPlanes& planes, const ColumnBox& box) {
  const int x0 = std::max(box.minX, 1);
  const int x1 = std::min(box.maxX, GridMaxX - 1);
  const int y0 = std::max(box.minY, 1);
  const int y1 = std::min(box.maxY, GridMaxY - 1);
  if (x0 > x1 || y0 > y1) return;
  // The pass runs row by row here; each column's result and the maximum do not depend on
  // the order in which columns are visited.
  std::uint8_t highest = 0;
  for (int y = y0; y <= y1; ++y) {
    const std::size_t at = planeIndex(x0, y);
    highest = std::max(highest, raiseRow(planes.height + at, planes.marks + at, x1 - x0 + 1));
  }
  if (highest > planes.highestPoint) planes.highestPoint = highest;
  growBox(planes.marked, x0, x1, y0, y1);
  growBox(planes.changed, x0, x1, y0, y1);
}

void clearHillMarks(HillPlanes& planes) {
  if (boxEmpty(planes.marked)) return;
  const ColumnBox& box = planes.marked;
  growBox(planes.changed, box.minX, box.maxX, box.minY, box.maxY);
  for (int y = box.minY; y <= box.maxY; ++y) {
    std::uint8_t* row = planes.marks + planeIndex(box.minX, y);
    const int count = box.maxX - box.minX + 1;
    for (int i = 0; i < count; ++i) row[i] &= RaiseBit;
  }
  planes.marked = ColumnBox{};
}
