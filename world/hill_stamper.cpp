/*
 * Holds the heights and marks of the grid's columns in byte planes laid out row by row, where a
 * hill can be marked and raised a whole run at a time, and moves them from and to the block grid.
 * createHillPlanes comes first, as it allocates the planes and picks the kernel by which the later
 * steps choose their functions; loadHillPlanes fills them, raiseHillBox and clearHillMarks serve
 * the stamping, and storeHillPlanes writes the result back. Transfers pass through small
 * column-order buffers, so the large grid is walked in memory order and only the buffers are
 * transposed. Two boxes limit the work: `marked` bounds the hill marks to clear, `changed` the
 * columns to write back.
 */
#include "world/hill_stamper.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#ifdef ISOTERRA_VECTOR_KERNELS
#include <immintrin.h>
#endif
#ifdef ISOTERRA_WASM_KERNELS
#include <wasm_simd128.h>
#endif

// Expects planes that own no buffers, since the pointers are overwritten without being freed. On
// failure nothing stays allocated and the struct is back in its default state.
bool createHillPlanes(HillPlanes& planes) {
  // calloc gives planes without a single mark, which is what stampHill needs on entry when no grid
  // has been loaded.
  planes.height = static_cast<std::uint8_t*>(std::calloc(PlaneCells, 1));
  planes.marks = static_cast<std::uint8_t*>(std::calloc(PlaneCells, 1));
  planes.columnHeight = static_cast<std::uint8_t*>(std::calloc(GridColumns, 1));
  planes.columnMarks = static_cast<std::uint8_t*>(std::calloc(GridColumns, 1));
  planes.highestPoint = 0;
  planes.marked = ColumnBox{};
  planes.changed = ColumnBox{};
  planes.kernel = bestKernel();
  // Checked only after all four allocations, so that every pointer is either a buffer or null when
  // releaseHillPlanes frees them; free ignores null.
  if (planes.height == nullptr || planes.marks == nullptr || planes.columnHeight == nullptr ||
      planes.columnMarks == nullptr) {
    releaseHillPlanes(planes);
    return false;
  }
  return true;
}

// The reset drops the stale pointers along with the boxes and the kernel, so the planes need
// createHillPlanes again before any further use.
void releaseHillPlanes(HillPlanes& planes) {
  std::free(planes.height);
  std::free(planes.marks);
  std::free(planes.columnHeight);
  std::free(planes.columnMarks);
  planes = HillPlanes{};
}

namespace {
// One tile is 64 runs of 64 bytes on either side, few enough to stay cached while one side is read
// across its memory order.
constexpr int Tile = 64;

// Column order (x * GridSizeY + y) to plane rows and back, a tile at a time so that both
// sides stay in cache.
void columnsToPlaneScalar(const std::uint8_t* columns, std::uint8_t* plane) {
  for (int x0 = 0; x0 < GridSizeX; x0 += Tile) {
    // The sizes are one above a multiple of 64, so the last tile is a single column or row wide:
    // 2049 = 32 * 64 + 1 and 1025 = 16 * 64 + 1.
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

// The inverse of columnsToPlaneScalar. The inner loop again writes along memory order, here down
// one column, and takes the strided accesses on the reading side.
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

#if defined(ISOTERRA_VECTOR_KERNELS) || defined(ISOTERRA_WASM_KERNELS)
// A 16 x 16 block of bytes: four rounds of interleaving row i with row i + 8 transpose it.
// Written once over the two interleaves of each instruction set.
template <class Vector, Vector (*Load)(const std::uint8_t*), void (*Store)(std::uint8_t*, Vector),
          Vector (*Low)(Vector, Vector), Vector (*High)(Vector, Vector)>
inline void transpose16(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst, std::size_t dstStride) {
  // Each round reads rows from both halves of `a` while producing two neighbouring rows, so it
  // needs a second buffer to avoid overwriting rows still to be read.
  Vector a[16];
  Vector b[16];
  for (int i = 0; i < 16; ++i) a[i] = Load(src + i * srcStride);
  // A round moves the byte at index row * 16 + column to twice that index, with the overflow bit
  // coming back in at the bottom. Four such rotations of an 8-bit index swap its two halves, which
  // is row and column. Row 1, column 2 goes 18, 36, 72, 144, 33, and 33 is row 2, column 1.
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 8; ++i) {
      b[2 * i] = Low(a[i], a[i + 8]);
      b[2 * i + 1] = High(a[i], a[i + 8]);
    }
    for (int i = 0; i < 16; ++i) a[i] = b[i];
  }
  for (int i = 0; i < 16; ++i) Store(dst + i * dstStride, a[i]);
}

// The last column (x = 2048) and row (y = 1024) fall outside the 16 x 16 blocks.
constexpr int BlockedX = GridSizeX / 16 * 16;
// Also the limit that the leftover loops below test to tell the last row from the others.
constexpr int BlockedY = GridSizeY / 16 * 16;

using Transpose16 = void (*)(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst, std::size_t dstStride);

// A block's source rows are grid columns, GridSizeY bytes apart, and its target rows are plane
// rows, PlaneStride apart; the stride pair is what gives the transpose its direction.
template <Transpose16 Block>
void columnsToPlaneBlocked(const std::uint8_t* columns, std::uint8_t* plane) {
  for (int x0 = 0; x0 < BlockedX; x0 += 16) {
    for (int y0 = 0; y0 < BlockedY; y0 += 16) {
      Block(columns + static_cast<std::size_t>(x0) * GridSizeY + y0, GridSizeY, plane + planeIndex(x0, y0), PlaneStride);
    }
  }
  // Copies what the blocks left out: for y below 1024 the loop starts at x = 2048 and copies one
  // cell, and for y = 1024 it starts at 0 and copies the whole row.
  for (int y = 0; y < GridSizeY; ++y) {
    for (int x = y < BlockedY ? BlockedX : 0; x < GridSizeX; ++x) {
      plane[planeIndex(x, y)] = columns[static_cast<std::size_t>(x) * GridSizeY + y];
    }
  }
}

// Same blocks and leftovers as columnsToPlaneBlocked, with source and target exchanged along with
// their strides.
template <Transpose16 Block>
void planeToColumnsBlocked(const std::uint8_t* plane, std::uint8_t* columns) {
  for (int y0 = 0; y0 < BlockedY; y0 += 16) {
    for (int x0 = 0; x0 < BlockedX; x0 += 16) {
      Block(plane + planeIndex(x0, y0), PlaneStride, columns + static_cast<std::size_t>(x0) * GridSizeY + y0, GridSizeY);
    }
  }
  for (int y = 0; y < GridSizeY; ++y) {
    for (int x = y < BlockedY ? BlockedX : 0; x < GridSizeX; ++x) {
      columns[static_cast<std::size_t>(x) * GridSizeY + y] = plane[planeIndex(x, y)];
    }
  }
}
#endif

#ifdef ISOTERRA_VECTOR_KERNELS
// Unaligned loads and stores are required: GridSizeY is odd, so successive columns start at every
// possible alignment.
inline __m128i loadSse2(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void storeSse2(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i lowSse2(__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); }
inline __m128i highSse2(__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); }
constexpr Transpose16 Transpose16Sse2 = transpose16<__m128i, loadSse2, storeSse2, lowSse2, highSse2>;
constexpr auto columnsToPlaneSse2 = columnsToPlaneBlocked<Transpose16Sse2>;
constexpr auto planeToColumnsSse2 = planeToColumnsBlocked<Transpose16Sse2>;
#endif

#ifdef ISOTERRA_WASM_KERNELS
inline v128_t loadSimd128(const std::uint8_t* p) { return wasm_v128_load(p); }
inline void storeSimd128(std::uint8_t* p, v128_t v) { wasm_v128_store(p, v); }
// SSE2's unpacklo and unpackhi of bytes.
inline v128_t lowSimd128(v128_t a, v128_t b) {
  // Lane numbers 0 to 15 pick from `a` and 16 to 31 from `b`, so the result runs a0, b0, a1, b1 up
  // to a7, b7.
  return wasm_i8x16_shuffle(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
}
inline v128_t highSimd128(v128_t a, v128_t b) {
  // The same interleave for the upper halves, from a8, b8 to a15, b15.
  return wasm_i8x16_shuffle(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
}
constexpr Transpose16 Transpose16Simd128 = transpose16<v128_t, loadSimd128, storeSimd128, lowSimd128, highSimd128>;
constexpr auto columnsToPlaneSimd128 = columnsToPlaneBlocked<Transpose16Simd128>;
constexpr auto planeToColumnsSimd128 = planeToColumnsBlocked<Transpose16Simd128>;
#endif

using Transpose = void (*)(const std::uint8_t* from, std::uint8_t* to);
#if defined(ISOTERRA_VECTOR_KERNELS)
// There is no AVX2 transpose, so this table ends at SSE2.
constexpr Transpose ToPlane[] = {columnsToPlaneScalar, columnsToPlaneSse2};
constexpr Transpose ToColumns[] = {planeToColumnsScalar, planeToColumnsSse2};
#elif defined(ISOTERRA_WASM_KERNELS)
// The null entries keep SIMD128 at index 4, its place in the other kernel tables too.
constexpr Transpose ToPlane[] = {columnsToPlaneScalar, nullptr, nullptr, nullptr, columnsToPlaneSimd128};
constexpr Transpose ToColumns[] = {planeToColumnsScalar, nullptr, nullptr, nullptr, planeToColumnsSimd128};
#else
constexpr Transpose ToPlane[] = {columnsToPlaneScalar};
constexpr Transpose ToColumns[] = {planeToColumnsScalar};
#endif

// memcpy makes the load valid at any address, which the odd column length requires. The byte order
// does not matter, as the words are only tested for being non-zero.
inline std::uint64_t loadWord(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline int clampTo(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
}  // namespace

namespace {
// A mark counts only when its cell is exactly 1; any other value reads as unmarked.
inline std::uint8_t marksOf(const std::uint8_t* column) {
  return static_cast<std::uint8_t>((column[RaiseMarkCell] == 1 ? RaiseBit : 0) |
                                   (column[HillMarkCell] == 1 ? HillBit : 0));
}

// Copies heights and marks in column order; returns whether any other cell is set. The whole
// of each column is on its way into the cache anyway, so looking at it costs little.
bool copyColumnsScalar(const std::uint8_t* cells, std::uint8_t* heights, std::uint8_t* marks) {
  std::uint64_t others = 0;
  const std::uint8_t* column = cells;
  for (std::size_t i = 0; i < GridColumns; ++i, column += ColumnCells) {
    // With 129 cells the words start at 3, 11 and so on to 115 and reach cell 122. The load after
    // the loop covers 121 to 128, overlapping by two cells, which an OR does not mind.
    for (int z = HillMarkCell + 1; z + 8 <= ColumnCells; z += 8) others |= loadWord(column + z);
    others |= loadWord(column + ColumnCells - 8);
    heights[i] = column[HeightCell];
    marks[i] = marksOf(column);
  }
  return others != 0;
}

#ifdef ISOTERRA_VECTOR_KERNELS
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
  // The comparison gives 0xFF for each byte that stayed zero, so a full mask of 0xFFFF means that
  // no other cell was set in any column.
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF;
}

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
  // testz is 1 when the vector ANDed with itself is zero, that is when nothing was set, hence the
  // negation.
  return !_mm256_testz_si256(any, any);
}
#endif

#ifdef ISOTERRA_WASM_KERNELS
bool copyColumnsSimd128(const std::uint8_t* cells, std::uint8_t* heights, std::uint8_t* marks) {
  // Cells 3 to 128 in eight lanes, the last overlapping, as copyColumnsSse2 reads them.
  constexpr int Offsets[8] = {3, 19, 35, 51, 67, 83, 99, ColumnCells - 16};
  v128_t any = wasm_i8x16_splat(0);
  const std::uint8_t* column = cells;
  for (std::size_t i = 0; i < GridColumns; ++i, column += ColumnCells) {
    v128_t lanes = wasm_v128_load(column + Offsets[0]);
    for (int k = 1; k < 8; ++k) lanes = wasm_v128_or(lanes, wasm_v128_load(column + Offsets[k]));
    any = wasm_v128_or(any, lanes);
    heights[i] = column[HeightCell];
    marks[i] = marksOf(column);
  }
  return wasm_v128_any_true(any);
}
#endif

using CopyColumns = bool (*)(const std::uint8_t* cells, std::uint8_t* heights, std::uint8_t* marks);
#if defined(ISOTERRA_VECTOR_KERNELS)
// The position is the kernel's number: 0 scalar, 1 SSE2, 3 AVX2. A new version has to go into its
// own slot here and in RaiseRows.
constexpr CopyColumns ColumnCopies[] = {copyColumnsScalar, copyColumnsSse2, nullptr, copyColumnsAvx2};
#elif defined(ISOTERRA_WASM_KERNELS)
constexpr CopyColumns ColumnCopies[] = {copyColumnsScalar, nullptr, nullptr, nullptr, copyColumnsSimd128};
#else
constexpr CopyColumns ColumnCopies[] = {copyColumnsScalar};
#endif
}  // namespace

// Replaces whatever the planes held, boxes included, so results of earlier stamping must be stored
// first. The grid is only read.
void loadHillPlanes(const BlockGrid& grid, HillPlanes& planes) {
  const bool others = kernelEntry(ColumnCopies, planes.kernel)(grid.cells, planes.columnHeight, planes.columnMarks);
  std::uint8_t marksSeen = 0;
  // One OR over all marks settles two questions: whether the marks need transposing at all, and
  // whether old hill marks are waiting to be cleared.
  for (std::size_t i = 0; i < GridColumns; ++i) marksSeen |= planes.columnMarks[i];
  const bool anyHillMark = (marksSeen & HillBit) != 0;
  // Pristine means that only heights and marks are set in the grid, the condition
  // finishFreshColumns asks for.
  planes.pristine = !others;
  const Transpose toPlane = kernelEntry(ToPlane, planes.kernel);
  toPlane(planes.columnHeight, planes.height);
  if (marksSeen != 0) {
    toPlane(planes.columnMarks, planes.marks);
  } else {
    // The plane may still hold marks from an earlier run, so it is cleared even when the grid has
    // none to copy.
    std::memset(planes.marks, 0, PlaneCells);
  }
  planes.highestPoint = grid.highestPoint;
  // Planes and grid agree at this point, so a store right after a load writes no columns.
  planes.changed = ColumnBox{};
  // Marks left in the grid are cleared by the first hill, as the clear pass would.
  planes.marked = anyHillMark ? ColumnBox{0, GridMaxX, 0, GridMaxY} : ColumnBox{};
}

// Leaves the heights in planes.columnHeight, in the x * GridSizeY + y order that finishColumns
// takes, without touching the grid or the marks. The next load or store overwrites them.
void copyHeightsToColumnOrder(HillPlanes& planes) {
  kernelEntry(ToColumns, planes.kernel)(planes.height, planes.columnHeight);
}

void storeHillPlanes(HillPlanes& planes, BlockGrid& grid) {
  grid.highestPoint = planes.highestPoint;
  // An empty box means no column differs from the grid, so both transposes can be skipped.
  if (boxEmpty(planes.changed)) return;
  const Transpose toColumns = kernelEntry(ToColumns, planes.kernel);
  // The transposes cover the whole planes, but only columns inside `changed` are written below.
  // Code that alters a plane must therefore grow that box, or its change never reaches the grid.
  toColumns(planes.height, planes.columnHeight);
  toColumns(planes.marks, planes.columnMarks);
  const ColumnBox& box = planes.changed;
  for (int x = box.minX; x <= box.maxX; ++x) {
    std::uint8_t* column = columnCells(grid, x, box.minY);
    const std::size_t base = static_cast<std::size_t>(x) * GridSizeY;
    // Columns with neighbouring y lie next to each other in the grid, so the pointer is looked up
    // once per x and then advances by one column.
    for (int y = box.minY; y <= box.maxY; ++y, column += ColumnCells) {
      const std::uint8_t marks = planes.columnMarks[base + y];
      column[HeightCell] = planes.columnHeight[base + y];
      column[RaiseMarkCell] = marks & RaiseBit;
      // The cells hold 0 or 1. RaiseBit is already 1, while HillBit is 2 and has to be shifted
      // down: marks of 3 store 1 in both cells.
      column[HillMarkCell] = static_cast<std::uint8_t>((marks & HillBit) >> 1);
    }
  }
}

// Must accompany every span, since markRow and markColumn record nothing themselves. The box may
// be larger than what gets marked, never smaller: spans from x = 80 to 120 give 78 to 121.
// Clamping keeps it within the interior columns, the only ones that are marked.
void noteSpanReach(HillPlanes& planes, int x0, int x1, int y0, int y1) {
  // Each end of a span moves by -2 to +1.
  const int minX = clampTo(x0 - 2, 1, GridMaxX - 1);
  const int maxX = clampTo(x1 + 1, 1, GridMaxX - 1);
  const int minY = clampTo(y0 - 2, 1, GridMaxY - 1);
  const int maxY = clampTo(y1 + 1, 1, GridMaxY - 1);
  // `marked` tells clearHillMarks where to look, and `changed` survives that clearing so that
  // storeHillPlanes still finds the columns.
  growBox(planes.marked, minX, maxX, minY, maxY);
  growBox(planes.changed, minX, maxX, minY, maxY);
}

namespace {
// One column of the raise pass; returns its new height.
inline std::uint8_t raiseOne(std::uint8_t& height, std::uint8_t& marks) {
  // RaiseBit has the value 1, so the masked mark is itself the amount to add. A column already at
  // MaxLevel is cut back to it, and its raise mark is spent all the same.
  std::uint8_t h = static_cast<std::uint8_t>(height + (marks & RaiseBit));
  if (h > MaxLevel) h = MaxLevel;
  height = h;
  // A raised column joins the hill; the raise mark is spent.
  marks = static_cast<std::uint8_t>((marks | (marks << 1)) & HillBit);
  // Returned for unmarked columns too, so a row's maximum covers every column of the pass and not
  // just the raised ones.
  return h;
}

std::uint8_t raiseRowScalar(std::uint8_t* height, std::uint8_t* marks, int count) {
  std::uint8_t highest = 0;
  for (int i = 0; i < count; ++i) highest = std::max(highest, raiseOne(height[i], marks[i]));
  return highest;
}

#if defined(ISOTERRA_VECTOR_KERNELS) || defined(ISOTERRA_WASM_KERNELS)
// The raise rule is written once for 16 and 32 columns on the compiler's vector types, whose
// operators work byte by byte; only the unsigned minimum and maximum need intrinsics.
// The AVX2 row's target attribute makes its inlined copy AVX2 code.
typedef std::uint8_t Bytes16 __attribute__((vector_size(16)));
#endif

#ifdef ISOTERRA_VECTOR_KERNELS
typedef std::uint8_t Bytes32 __attribute__((vector_size(32)));

// a = min(a, b) and a = max(a, b) per byte, in place: a 32-byte vector passed by value to or
// from code without AVX would change the calling convention.
inline void keepLowest(Bytes16& a, const Bytes16& b) { a = (Bytes16)_mm_min_epu8((__m128i)a, (__m128i)b); }
inline void keepHighest(Bytes16& a, const Bytes16& b) { a = (Bytes16)_mm_max_epu8((__m128i)a, (__m128i)b); }
// Overloaded on the vector type, so raiseLanes can use one name for both widths.
__attribute__((target("avx2"))) inline void keepLowest(Bytes32& a, const Bytes32& b) {
  a = (Bytes32)_mm256_min_epu8((__m256i)a, (__m256i)b);
}
__attribute__((target("avx2"))) inline void keepHighest(Bytes32& a, const Bytes32& b) {
  a = (Bytes32)_mm256_max_epu8((__m256i)a, (__m256i)b);
}
#endif

#ifdef ISOTERRA_WASM_KERNELS
inline void keepLowest(Bytes16& a, const Bytes16& b) { a = (Bytes16)wasm_u8x16_min((v128_t)a, (v128_t)b); }
inline void keepHighest(Bytes16& a, const Bytes16& b) { a = (Bytes16)wasm_u8x16_max((v128_t)a, (v128_t)b); }
#endif

#if defined(ISOTERRA_VECTOR_KERNELS) || defined(ISOTERRA_WASM_KERNELS)

// 32 bytes of 0xFF then 32 of 0: a vector of either width loaded at 32 - k keeps its first k
// lanes.
alignas(32) constexpr std::uint8_t TailKeep[64] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// One vector of columns; `keep` selects the lanes that belong to the pass (all, or the row's
// tail), the others are written back unchanged.
template <class Bytes>
inline void raiseLanes(std::uint8_t* height, std::uint8_t* marks, const Bytes& keep, Bytes& best) {
  constexpr std::uint8_t Cap = MaxLevel;
  // Adding a scalar to a zero vector spreads it over all lanes; Cap is declared as a byte so that
  // it matches the lane type.
  const Bytes cap = Bytes{} + Cap;
  Bytes h;
  Bytes m;
  std::memcpy(&h, height, sizeof h);
  std::memcpy(&m, marks, sizeof m);
  Bytes raised = h + (m & RaiseBit);
  keepLowest(raised, cap);
  // Lanes outside the pass become 0 here, for the merge into newHeight and also so that they
  // cannot win the maximum.
  raised &= keep;
  // (m | m << 1) & 2, byte by byte.
  const Bytes spent = (m | (m + m)) & HillBit & keep;
  const Bytes newHeight = raised | (h & ~keep);
  const Bytes newMarks = spent | (m & ~keep);
  std::memcpy(height, &newHeight, sizeof h);
  std::memcpy(marks, &newMarks, sizeof m);
  // Takes `raised` and not newHeight, which also carries heights from beyond the box.
  keepHighest(best, raised);
}

// The planes' rows are padded, so a tail's whole vector stays inside them; past the box it
// may reach the padding or the next row, whose lanes are written back unchanged.
template <class Bytes>
inline std::uint8_t raiseRowWith(std::uint8_t* height, std::uint8_t* marks, int count) {
  constexpr int Width = sizeof(Bytes);
  Bytes all;
  std::memcpy(&all, TailKeep, sizeof all);
  Bytes best = Bytes{};
  int i = 0;
  // Only whole vectors run here, with a mask that keeps every lane.
  for (; i + Width <= count; i += Width) raiseLanes(height + i, marks + i, all, best);
  if (i < count) {
    Bytes keep;
    // With 5 columns left the mask is loaded at offset 27: bytes 27 to 31 are 0xFF and keep lanes
    // 0 to 4, and the zeros after them drop the rest.
    std::memcpy(&keep, TailKeep + 32 - (count - i), sizeof keep);
    raiseLanes(height + i, marks + i, keep, best);
  }
  std::uint8_t highest = 0;
  // `best` holds one maximum per lane, so the row's maximum still has to be taken across the
  // lanes.
  for (int lane = 0; lane < Width; ++lane) highest = std::max<std::uint8_t>(highest, best[lane]);
  return highest;
}

#endif

#ifdef ISOTERRA_VECTOR_KERNELS
std::uint8_t raiseRowSse2(std::uint8_t* height, std::uint8_t* marks, int count) {
  return raiseRowWith<Bytes16>(height, marks, count);
}

// flatten pulls the whole call chain into this function; left as separate calls, the templates
// would be built without the AVX2 target.
__attribute__((target("avx2"), flatten)) std::uint8_t raiseRowAvx2(std::uint8_t* height, std::uint8_t* marks,
                                                                   int count) {
  return raiseRowWith<Bytes32>(height, marks, count);
}
#endif

#ifdef ISOTERRA_WASM_KERNELS
std::uint8_t raiseRowSimd128(std::uint8_t* height, std::uint8_t* marks, int count) {
  return raiseRowWith<Bytes16>(height, marks, count);
}
#endif

using RaiseRow = std::uint8_t (*)(std::uint8_t*, std::uint8_t*, int);
#if defined(ISOTERRA_VECTOR_KERNELS)
constexpr RaiseRow RaiseRows[] = {raiseRowScalar, raiseRowSse2, nullptr, raiseRowAvx2};
#elif defined(ISOTERRA_WASM_KERNELS)
constexpr RaiseRow RaiseRows[] = {raiseRowScalar, nullptr, nullptr, nullptr, raiseRowSimd128};
#else
constexpr RaiseRow RaiseRows[] = {raiseRowScalar};
#endif
}  // namespace

// Ends a layer: each raise mark in the box lifts its column by one level and turns into a hill
// mark. The outermost rows and columns of the grid are left out, and a box with no interior column
// changes nothing. Raise marks outside the box stay unspent for a later pass.
void raiseHillBox(HillPlanes& planes, const ColumnBox& box) {
  const int x0 = std::max(box.minX, 1);
  const int x1 = std::min(box.maxX, GridMaxX - 1);
  const int y0 = std::max(box.minY, 1);
  const int y1 = std::min(box.maxY, GridMaxY - 1);
  if (x0 > x1 || y0 > y1) return;
  // Row by row here: each column's result and the maximum do not depend on the order in
  // which the columns are visited.
  const RaiseRow raiseRow = kernelEntry(RaiseRows, planes.kernel);
  std::uint8_t highest = 0;
  for (int y = y0; y <= y1; ++y) {
    const std::size_t at = planeIndex(x0, y);
    highest = std::max(highest, raiseRow(planes.height + at, planes.marks + at, x1 - x0 + 1));
  }
  // The highest point only ever goes up, as raising never lowers the hill.
  if (highest > planes.highestPoint) planes.highestPoint = highest;
  // Needed even though spans note their own reach: raise marks loaded from the grid become hill
  // marks here, and without this clearHillMarks could miss them.
  growBox(planes.marked, x0, x1, y0, y1);
  growBox(planes.changed, x0, x1, y0, y1);
}

// Run at the end of a hill so that the next one starts without hill marks, since stampHill picks
// its disc centres by them.
void clearHillMarks(HillPlanes& planes) {
  if (boxEmpty(planes.marked)) return;
  const ColumnBox& box = planes.marked;
  // Clearing alters marks that may have come from the grid, so these columns have to be written
  // back even where no height changed.
  growBox(planes.changed, box.minX, box.maxX, box.minY, box.maxY);
  for (int y = box.minY; y <= box.maxY; ++y) {
    std::uint8_t* row = planes.marks + planeIndex(box.minX, y);
    const int count = box.maxX - box.minX + 1;
    // Keeps the raise bit: a jittered span may reach past the raised boxes, and such a mark is not
    // yet spent.
    for (int i = 0; i < count; ++i) row[i] &= RaiseBit;
  }
  // Has to come last, because `box` refers to this very member and the loops above still read it.
  planes.marked = ColumnBox{};
}
