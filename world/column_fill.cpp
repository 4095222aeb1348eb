#include "world/column_fill.h"

#include <algorithm>
#include <bit>
#include <cstring>

// The word-at-a-time code below reads byte j of a word at bits 8j.
static_assert(std::endian::native == std::endian::little);

namespace {
constexpr int TemplateCells = 64;
constexpr int WaterTop = SeaLevel - 1;  // 14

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

// Flag bytes for levels lo..hi as 64 bytes from the flag of level 1; hi is 59 or 60.
struct FlagMasks {
  std::uint8_t bytes[2][MaxLevel + 2][TemplateCells] = {};
  constexpr FlagMasks() {
    for (int top = 0; top < 2; ++top) {
      const int hi = MaxLevel - 1 + top;
      for (int lo = 1; lo <= MaxLevel + 1; ++lo) {
        for (int level = lo; level <= hi; ++level) bytes[top][lo][level - 1] = 1;
      }
    }
  }
};
constexpr FlagMasks ExposureMasks;

constexpr std::uint8_t NoTop = 100;  // a column that is not scanned

void scanTopRow(const BlockGrid& grid, int x, std::uint8_t* tops) {
  std::fill(tops, tops + GridSizeY, NoTop);
  if (x <= 0 || x >= GridMaxX) return;
  const std::uint8_t* column = columnCells(grid, x, 1);
  for (int y = 1; y < GridMaxY; ++y, column += ColumnCells) tops[y] = static_cast<std::uint8_t>(scanTop(column));
}
}  // namespace

void buildColumnFillTable(ColumnFillTable& table) {
  for (int h = 0; h < 256; ++h) {
    ColumnTemplate t = templateFor(h);
    for (int z = 0; z < TemplateCells; ++z) t.cells[z] &= t.mask[z];
    table.byHeight[h] = t;
  }
}

void fillColumns(BlockGrid& grid, Random& random) {
  ColumnFillTable table;
  buildColumnFillTable(table);
  fillColumns(grid, random, table);
}

void fillColumns(BlockGrid& grid, Random& random, const ColumnFillTable& table) {
  std::uint8_t* column = grid.cells;
  for (std::size_t i = 0; i < GridColumns; ++i, column += ColumnCells) {
    const ColumnTemplate& t = table.byHeight[column[HeightCell]];
    for (int w = 0; w < TemplateCells; w += 8) {
      const std::uint64_t old = loadWord(column + w);
      storeWord(column + w, (old & ~loadWord(t.mask + w)) | loadWord(t.cells + w));
    }
    if (t.drawsTree && nextRandom(random) > 0.9) column[t.treeLevel] = t.treeKind;
  }
}

int scanTop(const std::uint8_t* column) {
  constexpr std::uint64_t Low7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr std::uint64_t High = 0x8080808080808080ull;
  constexpr std::uint64_t AddThree = 0x7D7D7D7D7D7D7D7Dull;  // low 7 bits + 125 reach 128 from 3 on
  for (int w = 56; w >= 0; w -= 8) {
    const std::uint64_t cells = loadWord(column + w);
    std::uint64_t solid = (((cells & Low7) + AddThree) | cells) & High;
    if (w == 56) solid &= 0x000000FFFFFFFFFFull;  // levels 56..60 only
    if (w == 0) solid &= ~0xFFFFull;              // levels 2..7 only
    if (solid != 0) return w + (63 - std::countl_zero(solid)) / 8;
  }
  return 1;
}

void markExposure(BlockGrid& grid) {
  std::uint8_t rows[3][GridSizeY];
  std::uint8_t* previous = rows[0];
  std::uint8_t* current = rows[1];
  std::uint8_t* next = rows[2];
  std::fill(previous, previous + GridSizeY, NoTop);
  scanTopRow(grid, 0, current);
  for (int x = 0; x < GridSizeX; ++x) {
    if (x + 1 < GridSizeX) {
      scanTopRow(grid, x + 1, next);
    } else {
      std::fill(next, next + GridSizeY, NoTop);
    }
    std::uint8_t* column = columnCells(grid, x, 0);
    for (int y = 0; y < GridSizeY; ++y, column += ColumnCells) {
      // The column's own scan flags top..59; a neighbour's scan flags top(n) + 1..60 here.
      int nearest = std::min(previous[y], next[y]);
      if (y > 0) nearest = std::min<int>(nearest, current[y - 1]);
      if (y < GridMaxY) nearest = std::min<int>(nearest, current[y + 1]);
      int lo = current[y];
      int top = 0;
      if (nearest + 1 <= MaxLevel) {
        lo = std::min(lo, nearest + 1);
        top = 1;
      }
      if (lo > MaxLevel - 1 + top) continue;
      const std::uint8_t* mask = ExposureMasks.bytes[top][lo];
      std::uint8_t* flags = column + FlagCellBase + 1;
      for (int w = 0; w < TemplateCells; w += 8) storeWord(flags + w, loadWord(flags + w) | loadWord(mask + w));
    }
    std::swap(previous, current);
    std::swap(current, next);
  }
}
