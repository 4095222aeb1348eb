#include "world/hill_stamper.h"

#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__) && !defined(ISOTERRA_SCALAR_ONLY)
#include <emmintrin.h>
#define ISOTERRA_RAISE_SSE2 1
#endif
#if defined(__x86_64__) && !defined(ISOTERRA_SCALAR_ONLY)
#include <immintrin.h>
#define ISOTERRA_RAISE_AVX2 1
#endif

bool createHillPlanes(HillPlanes& planes) {
  planes.height = static_cast<std::uint8_t*>(std::calloc(PlaneCells, 1));
  planes.marks = static_cast<std::uint8_t*>(std::calloc(PlaneCells, 1));
  planes.columnHeight = static_cast<std::uint8_t*>(std::calloc(GridColumns, 1));
  planes.columnMarks = static_cast<std::uint8_t*>(std::calloc(GridColumns, 1));
  planes.highestPoint = 0;
  planes.marked = ColumnBox{};
  planes.changed = ColumnBox{};
  if (planes.height == nullptr || planes.marks == nullptr || planes.columnHeight == nullptr ||
      planes.columnMarks == nullptr) {
    releaseHillPlanes(planes);
    return false;
  }
  return true;
}

void releaseHillPlanes(HillPlanes& planes) {
  std::free(planes.height);
  std::free(planes.marks);
  std::free(planes.columnHeight);
  std::free(planes.columnMarks);
  planes = HillPlanes{};
}

namespace {
constexpr int Tile = 64;

// Column order (x * GridSizeY + y) to plane rows and back, a tile at a time so that both
// sides stay in cache.
#ifndef ISOTERRA_RAISE_SSE2
void columnsToPlaneScalar(const std::uint8_t* columns, std::uint8_t* plane) {
  for (int x0 = 0; x0 < GridSizeX; x0 += Tile) {
    const int x1 = std::min(x0 + Tile, GridSizeX);
    for (int y0 = 0; y0 < GridSizeY; y0 += Tile) {
      const int y1 = std::min(y0 + Tile, GridSizeY);
      for (int y = y0; y < y1; ++y) {
        std::uint8_t* row = plane + planeIndex(0, y);
        for (int x = x0; x < x1; ++x) row[x] = columns[static_cast<std::size_t>(x) * GridSizeY + y];
      }
    }
  }
}

void planeToColumnsScalar(const std::uint8_t* plane, std::uint8_t* columns) {
  for (int y0 = 0; y0 < GridSizeY; y0 += Tile) {
    const int y1 = std::min(y0 + Tile, GridSizeY);
    for (int x0 = 0; x0 < GridSizeX; x0 += Tile) {
      const int x1 = std::min(x0 + Tile, GridSizeX);
      for (int x = x0; x < x1; ++x) {
        std::uint8_t* column = columns + static_cast<std::size_t>(x) * GridSizeY;
        for (int y = y0; y < y1; ++y) column[y] = plane[planeIndex(x, y)];
      }
    }
  }
}
#endif

#ifdef ISOTERRA_RAISE_SSE2
// A 16 x 16 block of bytes: four rounds of interleaving row i with row i + 8 transpose it.
inline void transpose16(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst, std::size_t dstStride) {
  __m128i a[16];
  __m128i b[16];
  for (int i = 0; i < 16; ++i) a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * srcStride));
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 8; ++i) {
      b[2 * i] = _mm_unpacklo_epi8(a[i], a[i + 8]);
      b[2 * i + 1] = _mm_unpackhi_epi8(a[i], a[i + 8]);
    }
    for (int i = 0; i < 16; ++i) a[i] = b[i];
  }
  for (int i = 0; i < 16; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * dstStride), a[i]);
}
#endif

// The last column (x = 2048) and row (y = 1024) fall outside the 16 x 16 blocks.
constexpr int BlockedX = GridSizeX / 16 * 16;
constexpr int BlockedY = GridSizeY / 16 * 16;

void columnsToPlane(const std::uint8_t* columns, std::uint8_t* plane) {
#ifdef ISOTERRA_RAISE_SSE2
  for (int x0 = 0; x0 < BlockedX; x0 += 16) {
    for (int y0 = 0; y0 < BlockedY; y0 += 16) {
      transpose16(columns + static_cast<std::size_t>(x0) * GridSizeY + y0, GridSizeY, plane + planeIndex(x0, y0),
                  PlaneStride);
    }
  }
  for (int y = 0; y < GridSizeY; ++y) {
    for (int x = y < BlockedY ? BlockedX : 0; x < GridSizeX; ++x) {
      plane[planeIndex(x, y)] = columns[static_cast<std::size_t>(x) * GridSizeY + y];
    }
  }
#else
  columnsToPlaneScalar(columns, plane);
#endif
}

void planeToColumns(const std::uint8_t* plane, std::uint8_t* columns) {
#ifdef ISOTERRA_RAISE_SSE2
  for (int y0 = 0; y0 < BlockedY; y0 += 16) {
    for (int x0 = 0; x0 < BlockedX; x0 += 16) {
      transpose16(plane + planeIndex(x0, y0), PlaneStride, columns + static_cast<std::size_t>(x0) * GridSizeY + y0,
                  GridSizeY);
    }
  }
  for (int y = 0; y < GridSizeY; ++y) {
    for (int x = y < BlockedY ? BlockedX : 0; x < GridSizeX; ++x) {
      columns[static_cast<std::size_t>(x) * GridSizeY + y] = plane[planeIndex(x, y)];
    }
  }
#else
  planeToColumnsScalar(plane, columns);
#endif
}

inline std::uint64_t loadWord(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline int clampTo(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
}  // namespace

namespace {
inline std::uint8_t marksOf(const std::uint8_t* column) {
  return static_cast<std::uint8_t>((column[RaiseMarkCell] == 1 ? RaiseBit : 0) |
                                   (column[HillMarkCell] == 1 ? HillBit : 0));
}

// Copies heights and marks in column order; returns whether any other cell is set. The whole
// of each column is on its way into the cache anyway, so looking at it costs little.
#ifndef ISOTERRA_RAISE_SSE2
bool copyColumnsScalar(const std::uint8_t* cells, std::uint8_t* heights, std::uint8_t* marks) {
  std::uint64_t others = 0;
  const std::uint8_t* column = cells;
  for (std::size_t i = 0; i < GridColumns; ++i, column += ColumnCells) {
    for (int z = HillMarkCell + 1; z + 8 <= ColumnCells; z += 8) others |= loadWord(column + z);
    others |= loadWord(column + ColumnCells - 8);
    heights[i] = column[HeightCell];
    marks[i] = marksOf(column);
  }
  return others != 0;
}
#endif

#ifdef ISOTERRA_RAISE_SSE2
bool copyColumnsSse2(const std::uint8_t* cells, std::uint8_t* heights, std::uint8_t* marks) {
  // Cells 3 to 128 in eight lanes, the last overlapping.
  constexpr int Offsets[8] = {3, 19, 35, 51, 67, 83, 99, ColumnCells - 16};
  __m128i any = _mm_setzero_si128();
  const std::uint8_t* column = cells;
  for (std::size_t i = 0; i < GridColumns; ++i, column += ColumnCells) {
    __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + Offsets[0]));
    for (int k = 1; k < 8; ++k) {
      lanes = _mm_or_si128(lanes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + Offsets[k])));
    }
    any = _mm_or_si128(any, lanes);
    heights[i] = column[HeightCell];
    marks[i] = marksOf(column);
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF;
}
#endif

#ifdef ISOTERRA_RAISE_AVX2
__attribute__((target("avx2"))) bool copyColumnsAvx2(const std::uint8_t* cells, std::uint8_t* heights,
                                                      std::uint8_t* marks) {
  // Cells 3 to 128 in four lanes, the last overlapping.
  __m256i any = _mm256_setzero_si256();
  const std::uint8_t* column = cells;
  for (std::size_t i = 0; i < GridColumns; ++i, column += ColumnCells) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(column + 3));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(column + 35));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(column + 67));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(column + ColumnCells - 32));
    any = _mm256_or_si256(any, _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d)));
    heights[i] = column[HeightCell];
    marks[i] = marksOf(column);
  }
  return !_mm256_testz_si256(any, any);
}
#endif
}  // namespace

void loadHillPlanes(const BlockGrid& grid, HillPlanes& planes) {
  bool others = false;
#if defined(ISOTERRA_RAISE_AVX2)
  if (__builtin_cpu_supports("avx2")) {
    others = copyColumnsAvx2(grid.cells, planes.columnHeight, planes.columnMarks);
  } else {
    others = copyColumnsSse2(grid.cells, planes.columnHeight, planes.columnMarks);
  }
#elif defined(ISOTERRA_RAISE_SSE2)
  others = copyColumnsSse2(grid.cells, planes.columnHeight, planes.columnMarks);
#else
  others = copyColumnsScalar(grid.cells, planes.columnHeight, planes.columnMarks);
#endif
  std::uint8_t marksSeen = 0;
  for (std::size_t i = 0; i < GridColumns; ++i) marksSeen |= planes.columnMarks[i];
  const bool anyHillMark = (marksSeen & HillBit) != 0;
  planes.pristine = !others;
  columnsToPlane(planes.columnHeight, planes.height);
  if (marksSeen != 0) {
    columnsToPlane(planes.columnMarks, planes.marks);
  } else {
    std::memset(planes.marks, 0, PlaneCells);
  }
  planes.highestPoint = grid.highestPoint;
  planes.changed = ColumnBox{};
  // Marks left in the grid are cleared by the first hill, as the clear pass would.
  planes.marked = anyHillMark ? ColumnBox{0, GridMaxX, 0, GridMaxY} : ColumnBox{};
}

void copyHeightsToColumnOrder(HillPlanes& planes) { planeToColumns(planes.height, planes.columnHeight); }

void storeHillPlanes(HillPlanes& planes, BlockGrid& grid) {
  grid.highestPoint = planes.highestPoint;
  if (boxEmpty(planes.changed)) return;
  planeToColumns(planes.height, planes.columnHeight);
  planeToColumns(planes.marks, planes.columnMarks);
  const ColumnBox& box = planes.changed;
  for (int x = box.minX; x <= box.maxX; ++x) {
    std::uint8_t* column = columnCells(grid, x, box.minY);
    const std::size_t base = static_cast<std::size_t>(x) * GridSizeY;
    for (int y = box.minY; y <= box.maxY; ++y, column += ColumnCells) {
      const std::uint8_t marks = planes.columnMarks[base + y];
      column[HeightCell] = planes.columnHeight[base + y];
      column[RaiseMarkCell] = marks & RaiseBit;
      column[HillMarkCell] = static_cast<std::uint8_t>((marks & HillBit) >> 1);
    }
  }
}

void noteSpanReach(HillPlanes& planes, int x0, int x1, int y0, int y1) {
  // Each end of a span moves by -2 to +1.
  const int minX = clampTo(x0 - 2, 1, GridMaxX - 1);
  const int maxX = clampTo(x1 + 1, 1, GridMaxX - 1);
  const int minY = clampTo(y0 - 2, 1, GridMaxY - 1);
  const int maxY = clampTo(y1 + 1, 1, GridMaxY - 1);
  growBox(planes.marked, minX, maxX, minY, maxY);
  growBox(planes.changed, minX, maxX, minY, maxY);
}

namespace {
#ifndef ISOTERRA_RAISE_SSE2
// One column of the raise pass; returns its new height.
inline std::uint8_t raiseOne(std::uint8_t& height, std::uint8_t& marks) {
  std::uint8_t h = static_cast<std::uint8_t>(height + (marks & RaiseBit));
  if (h > MaxLevel) h = MaxLevel;
  height = h;
  // A raised column joins the hill; the raise mark is spent.
  marks = static_cast<std::uint8_t>((marks | (marks << 1)) & HillBit);
  return h;
}
#else
// 16 columns; `keep` selects the lanes that belong to the pass (all, or the row's tail).
inline void raiseLanes(std::uint8_t* height, std::uint8_t* marks, __m128i keep, __m128i& best) {
  const __m128i one = _mm_set1_epi8(RaiseBit);
  const __m128i hill = _mm_set1_epi8(static_cast<char>(HillBit));
  const __m128i cap = _mm_set1_epi8(MaxLevel);
  __m128i* hp = reinterpret_cast<__m128i*>(height);
  __m128i* mp = reinterpret_cast<__m128i*>(marks);
  const __m128i m = _mm_loadu_si128(mp);
  const __m128i h = _mm_loadu_si128(hp);
  const __m128i raised = _mm_and_si128(_mm_min_epu8(_mm_add_epi8(h, _mm_and_si128(m, one)), cap), keep);
  // (m | m << 1) & 2, byte by byte: the doubled byte's carry out is masked off.
  const __m128i spent = _mm_and_si128(_mm_and_si128(_mm_or_si128(m, _mm_add_epi8(m, m)), hill), keep);
  _mm_storeu_si128(hp, _mm_or_si128(raised, _mm_andnot_si128(keep, h)));
  _mm_storeu_si128(mp, _mm_or_si128(spent, _mm_andnot_si128(keep, m)));
  best = _mm_max_epu8(best, raised);
}

// 16 bytes of 0xFF then 16 of 0: loading at 16 - n keeps the first n lanes.
alignas(16) constexpr std::uint8_t TailKeep[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
#endif

std::uint8_t raiseRow(std::uint8_t* height, std::uint8_t* marks, int count) {
  std::uint8_t highest = 0;
#ifdef ISOTERRA_RAISE_SSE2
  // The planes' rows are padded, so the tail's full 16 bytes stay inside them.
  const __m128i all = _mm_set1_epi8(static_cast<char>(0xFF));
  __m128i best = _mm_setzero_si128();
  int i = 0;
  for (; i + 16 <= count; i += 16) raiseLanes(height + i, marks + i, all, best);
  if (i < count) {
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(TailKeep + 16 - (count - i)));
    raiseLanes(height + i, marks + i, keep, best);
  }
  alignas(16) std::uint8_t lanes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), best);
  for (std::uint8_t lane : lanes) highest = std::max(highest, lane);
#else
  for (int i = 0; i < count; ++i) highest = std::max(highest, raiseOne(height[i], marks[i]));
#endif
  return highest;
}

#ifdef ISOTERRA_RAISE_AVX2
// 32 bytes of 0xFF then 32 of 0: loading at 32 - n keeps the first n lanes.
alignas(32) constexpr std::uint8_t TailKeep32[64] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

__attribute__((target("avx2"))) inline void raiseLanesAvx2(std::uint8_t* height, std::uint8_t* marks, __m256i keep,
                                                           __m256i& best) {
  const __m256i one = _mm256_set1_epi8(RaiseBit);
  const __m256i hill = _mm256_set1_epi8(static_cast<char>(HillBit));
  const __m256i cap = _mm256_set1_epi8(MaxLevel);
  __m256i* hp = reinterpret_cast<__m256i*>(height);
  __m256i* mp = reinterpret_cast<__m256i*>(marks);
  const __m256i m = _mm256_loadu_si256(mp);
  const __m256i h = _mm256_loadu_si256(hp);
  const __m256i raised = _mm256_and_si256(_mm256_min_epu8(_mm256_add_epi8(h, _mm256_and_si256(m, one)), cap), keep);
  const __m256i spent = _mm256_and_si256(_mm256_and_si256(_mm256_or_si256(m, _mm256_add_epi8(m, m)), hill), keep);
  _mm256_storeu_si256(hp, _mm256_or_si256(raised, _mm256_andnot_si256(keep, h)));
  _mm256_storeu_si256(mp, _mm256_or_si256(spent, _mm256_andnot_si256(keep, m)));
  best = _mm256_max_epu8(best, raised);
}

// The row's tail may run past the box into the padding or the next row; its lanes there are
// written back unchanged.
__attribute__((target("avx2"))) std::uint8_t raiseRowAvx2(std::uint8_t* height, std::uint8_t* marks, int count) {
  const __m256i all = _mm256_set1_epi8(static_cast<char>(0xFF));
  __m256i best = _mm256_setzero_si256();
  int i = 0;
  for (; i + 32 <= count; i += 32) raiseLanesAvx2(height + i, marks + i, all, best);
  if (i < count) {
    const __m256i keep = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(TailKeep32 + 32 - (count - i)));
    raiseLanesAvx2(height + i, marks + i, keep, best);
  }
  alignas(32) std::uint8_t lanes[32];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), best);
  std::uint8_t highest = 0;
  for (std::uint8_t lane : lanes) highest = std::max(highest, lane);
  return highest;
}
#endif
}  // namespace

void raiseHillBox(HillPlanes& planes, const ColumnBox& box) {
  const int x0 = std::max(box.minX, 1);
  const int x1 = std::min(box.maxX, GridMaxX - 1);
  const int y0 = std::max(box.minY, 1);
  const int y1 = std::min(box.maxY, GridMaxY - 1);
  if (x0 > x1 || y0 > y1) return;
  // Row by row here: each column's result and the maximum do not depend on the order in
  // which the columns are visited.
  std::uint8_t highest = 0;
#ifdef ISOTERRA_RAISE_AVX2
  if (__builtin_cpu_supports("avx2")) {
    for (int y = y0; y <= y1; ++y) {
      const std::size_t at = planeIndex(x0, y);
      highest = std::max(highest, raiseRowAvx2(planes.height + at, planes.marks + at, x1 - x0 + 1));
    }
  } else
#endif
  {
    for (int y = y0; y <= y1; ++y) {
      const std::size_t at = planeIndex(x0, y);
      highest = std::max(highest, raiseRow(planes.height + at, planes.marks + at, x1 - x0 + 1));
    }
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
