#include "world/column_fill.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#ifdef ISOTERRA_VECTOR_KERNELS
#include <emmintrin.h>
#endif
#ifdef ISOTERRA_WASM_KERNELS
#include <wasm_simd128.h>
#endif

// The word-at-a-time code below reads byte j of a word at bits 8j.
static_assert(std::endian::native == std::endian::little);

namespace {
constexpr int TemplateCells = 64;
constexpr std::uint8_t NoTop = 100;  // a column that is not scanned

inline std::uint64_t loadWord(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline void storeWord(std::uint8_t* p, std::uint64_t w) { std::memcpy(p, &w, sizeof w); }

// The fill rules for one column, literally, noting which cells they write.
ColumnTemplate templateFor(int heightBefore) {
  ColumnTemplate t{};
  const int h = (heightBefore > 2 && heightBefore < SeaLevel) ? heightBefore - 1 : heightBefore;
  t.cells[HeightCell] = static_cast<std::uint8_t>(h);
  t.mask[HeightCell] = 0xFF;
  for (int k = 1; k <= MaxLevel; ++k) {
    if (k < h) {
      t.cells[k] = Dirt;
      t.mask[k] = 0xFF;
    } else if (k < SeaLevel) {
      // The cell below was written by this loop, or is the height cell (0 or 1) when k = 1.
      t.cells[k] = (t.cells[k - 1] == Water || t.cells[k - 1] == DeepWater) ? DeepWater : Water;
      t.mask[k] = 0xFF;
    }
    if (k == h) {
      t.mask[k] = 0xFF;
      t.cells[k] = k < SnowLevel ? Grass : SnowyGrass;
      t.drawsTree = k >= TreeLevel;
      t.treeLevel = static_cast<std::uint8_t>(k + 1);
      t.treeKind = k < SnowLevel ? Tree : SnowyTree;
    }
  }
  return t;
}

// The column's first 64 cells after the fill, in words; the tree is not among them.
inline void mergeTemplate(const std::uint8_t* column, const ColumnTemplate& t, std::uint64_t words[8]) {
  for (int w = 0; w < 8; ++w) {
    words[w] = (loadWord(column + 8 * w) & ~loadWord(t.mask + 8 * w)) | loadWord(t.cells + 8 * w);
  }
}

template <class Steps>
inline void fillOne(std::uint8_t* column, const ColumnTemplate& t, Random& random) {
  Steps::merge(column, t);
  if (t.drawsTree && nextRandom(random) > 0.9) column[t.treeLevel] = t.treeKind;
}

// The scan's stop from a column's first 64 cells.
inline int topFromWords(const std::uint64_t words[8]) {
  constexpr std::uint64_t Low7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr std::uint64_t High = 0x8080808080808080ull;
  constexpr std::uint64_t AddThree = 0x7D7D7D7D7D7D7D7Dull;  // low 7 bits + 125 reach 128 from 3 on
  for (int w = 7; w >= 0; --w) {
    std::uint64_t solid = (((words[w] & Low7) + AddThree) | words[w]) & High;
    if (w == 7) solid &= 0x000000FFFFFFFFFFull;  // levels 56..60 only
    if (w == 0) solid &= ~0xFFFFull;             // levels 2..7 only
    if (solid != 0) return 8 * w + (63 - std::countl_zero(solid)) / 8;
  }
  return 1;
}

// The column steps that have a vector twin, one struct per kernel; the sweeps below are
// written once over them.
struct ScalarSteps {
  static void merge(std::uint8_t* column, const ColumnTemplate& t) {
    std::uint64_t words[8];
    mergeTemplate(column, t, words);
    for (int w = 0; w < 8; ++w) storeWord(column + 8 * w, words[w]);
  }
  static int top(const std::uint8_t* column) {
    std::uint64_t words[8];
    for (int w = 0; w < 8; ++w) words[w] = loadWord(column + 8 * w);
    return topFromWords(words);
  }
  // Flags of levels 1 to 64 or'ed with a pattern.
  static void addFlags(std::uint8_t* flags, const std::uint8_t* mask) {
    for (int w = 0; w < TemplateCells; w += 8) storeWord(flags + w, loadWord(flags + w) | loadWord(mask + w));
  }
  static void streamOut(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) { std::memcpy(dst, src, n); }
  static void endStream() {}
  // The fresh sweep writes each row in a buffer and streams it out, rather than in place.
  static constexpr bool InPlace = false;
};

#ifdef ISOTERRA_VECTOR_KERNELS
struct Sse2Steps {
  static void merge(std::uint8_t* column, const ColumnTemplate& t) {
    for (int lane = 0; lane < TemplateCells; lane += 16) {
      __m128i* at = reinterpret_cast<__m128i*>(column + lane);
      const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.mask + lane));
      const __m128i cells = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.cells + lane));
      _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(mask, _mm_loadu_si128(at)), cells));
    }
  }
  // One bit per cell 0..63 that holds a kind of 3 or more, then the highest among levels 2..60.
  static int top(const std::uint8_t* column) {
    const __m128i three = _mm_set1_epi8(3);
    std::uint64_t solid = 0;
    for (int lane = 0; lane < 4; ++lane) {
      const __m128i cells = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + 16 * lane));
      const __m128i atLeastThree = _mm_cmpeq_epi8(_mm_max_epu8(cells, three), cells);
      solid |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(atLeastThree))) << (16 * lane);
    }
    solid &= 0x1FFFFFFFFFFFFFFCull;  // levels 2..60
    return solid != 0 ? 63 - std::countl_zero(solid) : 1;
  }
  static void addFlags(std::uint8_t* flags, const std::uint8_t* mask) {
    for (int lane = 0; lane < TemplateCells; lane += 16) {
      __m128i* at = reinterpret_cast<__m128i*>(flags + lane);
      _mm_storeu_si128(at, _mm_or_si128(_mm_loadu_si128(at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + lane))));
    }
  }
  // A finished row goes out past the caches: nothing reads it again during generation.
  static void streamOut(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
    std::size_t i = (16 - (reinterpret_cast<std::uintptr_t>(dst) & 15)) & 15;
    if (i > n) i = n;
    std::memcpy(dst, src, i);
    for (; i + 16 <= n; i += 16) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    }
    std::memcpy(dst + i, src + i, n - i);
  }
  static void endStream() { _mm_sfence(); }
  static constexpr bool InPlace = false;
};
#endif

#ifdef ISOTERRA_WASM_KERNELS
// Sse2Steps in WebAssembly's vectors. Without stores that pass the caches a row buffer only
// adds a copy, so the fresh sweep writes the grid in place.
struct Simd128Steps {
  static void merge(std::uint8_t* column, const ColumnTemplate& t) {
    for (int lane = 0; lane < TemplateCells; lane += 16) {
      const v128_t mask = wasm_v128_load(t.mask + lane);
      const v128_t cells = wasm_v128_load(t.cells + lane);
      wasm_v128_store(column + lane, wasm_v128_or(wasm_v128_andnot(wasm_v128_load(column + lane), mask), cells));
    }
  }
  static int top(const std::uint8_t* column) {
    const v128_t three = wasm_i8x16_splat(3);
    std::uint64_t solid = 0;
    for (int lane = 0; lane < 4; ++lane) {
      const v128_t atLeastThree = wasm_u8x16_ge(wasm_v128_load(column + 16 * lane), three);
      solid |= static_cast<std::uint64_t>(wasm_i8x16_bitmask(atLeastThree)) << (16 * lane);
    }
    solid &= 0x1FFFFFFFFFFFFFFCull;  // levels 2..60
    return solid != 0 ? 63 - std::countl_zero(solid) : 1;
  }
  static void addFlags(std::uint8_t* flags, const std::uint8_t* mask) {
    for (int lane = 0; lane < TemplateCells; lane += 16) {
      wasm_v128_store(flags + lane, wasm_v128_or(wasm_v128_load(flags + lane), wasm_v128_load(mask + lane)));
    }
  }
  static void endStream() {}
  static constexpr bool InPlace = true;
};
#endif

// Runs body(ScalarSteps{}) or the vector steps, as kernelEntry picks.
template <class Body>
void withSteps(Kernel kernel, Body&& body) {
  using Run = void (*)(Body&);
#if defined(ISOTERRA_VECTOR_KERNELS)
  static constexpr Run Runs[] = {[](Body& b) { b(ScalarSteps{}); }, [](Body& b) { b(Sse2Steps{}); }};
#elif defined(ISOTERRA_WASM_KERNELS)
  static constexpr Run Runs[] = {[](Body& b) { b(ScalarSteps{}); }, nullptr, nullptr, nullptr,
                                 [](Body& b) { b(Simd128Steps{}); }};
#else
  static constexpr Run Runs[] = {[](Body& b) { b(ScalarSteps{}); }};
#endif
  kernelEntry(Runs, kernel)(body);
}

// The lowest level flagged in a column by its own scan (from top(c)) and its neighbours'
// (from top(n) + 1), and whether level 60 is among them; false when no level is.
inline bool exposedRange(const std::uint8_t* previous, const std::uint8_t* current, const std::uint8_t* next, int y,
                         int& lo, int& reachesTop) {
  int nearest = std::min(previous[y], next[y]);
  if (y > 0) nearest = std::min<int>(nearest, current[y - 1]);
  if (y < GridMaxY) nearest = std::min<int>(nearest, current[y + 1]);
  lo = current[y];
  reachesTop = 0;
  if (nearest + 1 <= MaxLevel) {
    lo = std::min(lo, nearest + 1);
    reachesTop = 1;
  }
  return lo <= MaxLevel - 1 + reachesTop;
}

// Flag bytes from the flag of level 1 for levels lo..hi, hi being 59 or 60 ([reachesTop][lo]);
// `Marks` holds only those, `Finished` adds the level-60 flag of the reset.
struct FlagPatterns {
  std::uint8_t bytes[2][MaxLevel + 2][TemplateCells] = {};
  constexpr explicit FlagPatterns(bool withReset) {
    for (int top = 0; top < 2; ++top) {
      for (int lo = 1; lo <= MaxLevel + 1; ++lo) {
        for (int level = lo; level <= MaxLevel - 1 + top; ++level) bytes[top][lo][level - 1] = 1;
        if (withReset) bytes[top][lo][MaxLevel - 1] = 1;
      }
    }
  }
};
constexpr FlagPatterns MarkPatterns(false);
constexpr FlagPatterns FinishedPatterns(true);

template <class Steps>
void scanTopRow(const BlockGrid& grid, int x, std::uint8_t* tops) {
  std::fill(tops, tops + GridSizeY, NoTop);
  if (x <= 0 || x >= GridMaxX) return;
  const std::uint8_t* column = columnCells(grid, x, 1);
  for (int y = 1; y < GridMaxY; ++y, column += ColumnCells) tops[y] = static_cast<std::uint8_t>(Steps::top(column));
}

template <class Steps>
void fillRow(BlockGrid& grid, int x, const std::uint8_t* heights, Random& random, const ColumnFillTable& table,
             std::uint8_t* tops) {
  std::uint8_t* column = columnCells(grid, x, 0);
  const std::uint8_t* rowHeights = heights + static_cast<std::size_t>(x) * GridSizeY;
  const bool interiorRow = x > 0 && x < GridMaxX;
  for (int y = 0; y < GridSizeY; ++y, column += ColumnCells) {
    fillOne<Steps>(column, table.byHeight[rowHeights[y]], random);
    // Read back after the tree: it may have replaced a cell that would have stopped the scan.
    tops[y] = (interiorRow && y > 0 && y < GridMaxY) ? static_cast<std::uint8_t>(Steps::top(column)) : NoTop;
  }
}

void topRowFromHeights(int x, const std::uint8_t* heights, const ColumnFillTable& table, std::uint8_t* tops) {
  std::fill(tops, tops + GridSizeY, NoTop);
  if (x <= 0 || x >= GridMaxX) return;
  const std::uint8_t* rowHeights = heights + static_cast<std::size_t>(x) * GridSizeY;
  for (int y = 1; y < GridMaxY; ++y) tops[y] = table.byHeight[rowHeights[y]].top;
}

// Rows of scan stops for x - 1, x and x + 1, rolled along as x grows.
struct TopRows {
  std::uint8_t rows[3][GridSizeY];
  std::uint8_t* previous = rows[0];
  std::uint8_t* current = rows[1];
  std::uint8_t* next = rows[2];
  void roll() {
    std::swap(previous, current);
    std::swap(current, next);
  }
};
}  // namespace

void buildColumnFillTable(ColumnFillTable& table) {
  for (int h = 0; h < 256; ++h) {
    ColumnTemplate t = templateFor(h);
    for (int z = 0; z < TemplateCells; ++z) t.cells[z] &= t.mask[z];
    std::uint64_t words[8];
    for (int w = 0; w < 8; ++w) words[w] = loadWord(t.cells + 8 * w);
    t.top = static_cast<std::uint8_t>(topFromWords(words));
    table.byHeight[h] = t;
  }
}

namespace {
template <class Steps>
void fillColumnsWith(BlockGrid& grid, Random& random, const ColumnFillTable& table) {
  std::uint8_t* column = grid.cells;
  for (std::size_t i = 0; i < GridColumns; ++i, column += ColumnCells) {
    fillOne<Steps>(column, table.byHeight[column[HeightCell]], random);
  }
}

template <class Steps>
void markExposureWith(BlockGrid& grid) {
  TopRows tops;
  std::fill(tops.previous, tops.previous + GridSizeY, NoTop);
  scanTopRow<Steps>(grid, 0, tops.current);
  for (int x = 0; x < GridSizeX; ++x) {
    scanTopRow<Steps>(grid, x + 1, tops.next);  // all NoTop past the last row
    std::uint8_t* column = columnCells(grid, x, 0);
    for (int y = 0; y < GridSizeY; ++y, column += ColumnCells) {
      int lo = 0;
      int reachesTop = 0;
      if (!exposedRange(tops.previous, tops.current, tops.next, y, lo, reachesTop)) continue;
      Steps::addFlags(column + FlagCellBase + 1, MarkPatterns.bytes[reachesTop][lo]);
    }
    tops.roll();
  }
}

template <class Steps>
void finishColumnsWith(BlockGrid& grid, const std::uint8_t* heights, Random& random, const ColumnFillTable& table) {
  TopRows tops;
  std::fill(tops.previous, tops.previous + GridSizeY, NoTop);
  fillRow<Steps>(grid, 0, heights, random, table, tops.current);
  for (int x = 0; x < GridSizeX; ++x) {
    if (x + 1 < GridSizeX) {
      fillRow<Steps>(grid, x + 1, heights, random, table, tops.next);
    } else {
      std::fill(tops.next, tops.next + GridSizeY, NoTop);
    }
    std::uint8_t* column = columnCells(grid, x, 0);
    for (int y = 0; y < GridSizeY; ++y, column += ColumnCells) {
      int lo = 0;
      int reachesTop = 0;
      if (!exposedRange(tops.previous, tops.current, tops.next, y, lo, reachesTop)) lo = MaxLevel + 1;
      // The reset and the marking together overwrite every flag of levels 1 to 60.
      std::memcpy(column + FlagCellBase + 1, FinishedPatterns.bytes[reachesTop][lo], MaxLevel);
    }
    tops.roll();
  }
}

// False when the row buffer cannot be had.
template <class Steps>
bool finishFreshColumnsWith(BlockGrid& grid, const std::uint8_t* heights, Random& random,
                            const ColumnFillTable& table) {
  constexpr std::size_t RowBytes = static_cast<std::size_t>(GridSizeY) * ColumnCells;
  auto* row = Steps::InPlace ? nullptr : static_cast<std::uint8_t*>(std::malloc(RowBytes));
  if (!Steps::InPlace && row == nullptr) return false;
  TopRows tops;
  std::fill(tops.previous, tops.previous + GridSizeY, NoTop);
  topRowFromHeights(0, heights, table, tops.current);
  for (int x = 0; x < GridSizeX; ++x) {
    topRowFromHeights(x + 1, heights, table, tops.next);  // all NoTop past the last row
    const std::uint8_t* rowHeights = heights + static_cast<std::size_t>(x) * GridSizeY;
    std::uint8_t* const rowStart = Steps::InPlace ? grid.cells + static_cast<std::size_t>(x) * RowBytes : row;
    std::uint8_t* column = rowStart;
    for (int y = 0; y < GridSizeY; ++y, column += ColumnCells) {
      const ColumnTemplate& t = table.byHeight[rowHeights[y]];
      std::memcpy(column, t.cells, TemplateCells);
      if (t.drawsTree && nextRandom(random) > 0.9) column[t.treeLevel] = t.treeKind;
      int lo = 0;
      int reachesTop = 0;
      if (!exposedRange(tops.previous, tops.current, tops.next, y, lo, reachesTop)) lo = MaxLevel + 1;
      std::memcpy(column + FlagCellBase + 1, FinishedPatterns.bytes[reachesTop][lo], MaxLevel);
      std::memset(column + FlagCellBase + 1 + MaxLevel, 0, ColumnCells - (FlagCellBase + 1 + MaxLevel));
    }
    if constexpr (!Steps::InPlace) Steps::streamOut(grid.cells + static_cast<std::size_t>(x) * RowBytes, row, RowBytes);
    tops.roll();
  }
  Steps::endStream();
  std::free(row);
  return true;
}
}  // namespace

void fillColumns(BlockGrid& grid, Random& random) {
  ColumnFillTable table;
  buildColumnFillTable(table);
  fillColumns(grid, random, table, bestKernel());
}

void fillColumns(BlockGrid& grid, Random& random, const ColumnFillTable& table, Kernel kernel) {
  withSteps(kernel, [&](auto steps) { fillColumnsWith<decltype(steps)>(grid, random, table); });
}

int scanTop(const std::uint8_t* column, Kernel kernel) {
  int top = 1;
  withSteps(kernel, [&](auto steps) { top = decltype(steps)::top(column); });
  return top;
}

void markExposure(BlockGrid& grid, Kernel kernel) {
  withSteps(kernel, [&](auto steps) { markExposureWith<decltype(steps)>(grid); });
}

void finishColumns(BlockGrid& grid, const std::uint8_t* heights, Random& random, const ColumnFillTable& table,
                   Kernel kernel) {
  withSteps(kernel, [&](auto steps) { finishColumnsWith<decltype(steps)>(grid, heights, random, table); });
}

void finishFreshColumns(BlockGrid& grid, const std::uint8_t* heights, Random& random, const ColumnFillTable& table,
                        Kernel kernel) {
  bool done = false;
  withSteps(kernel, [&](auto steps) { done = finishFreshColumnsWith<decltype(steps)>(grid, heights, random, table); });
  if (!done) finishColumns(grid, heights, random, table, kernel);
}
