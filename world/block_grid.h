// The block grid, the whole world: 2049 x 1025 columns of 129 byte cells in one contiguous,
// zero-filled block, with the block kinds and level constants every other module uses.
#pragma once
#include <cassert>
#include <cstddef>
#include <cstdint>

constexpr int GridSizeX = 2049;  // x 0..2048
constexpr int GridSizeY = 1025;  // y 0..1024
constexpr int ColumnCells = 129;  // z 0..128
// A column: levels 1 to MaxLevel, then the exposure flag of each.
constexpr int MaxLevel = 60;
constexpr int HeightCell = 0;
constexpr int RaiseMarkCell = 1;  // level 1 while hills are stamped
constexpr int HillMarkCell = 2;   // level 2 while hills are stamped
constexpr int FlagCellBase = 63;  // the flag of level L is cell 63 + L
constexpr int FirstFlagCell = FlagCellBase + 1;        // 64
constexpr int LastFlagCell = FlagCellBase + MaxLevel;  // 123
constexpr int GridMaxX = GridSizeX - 1;
constexpr int GridMaxY = GridSizeY - 1;
constexpr std::size_t GridColumns = static_cast<std::size_t>(GridSizeX) * GridSizeY;  // 2,100,225
constexpr std::size_t GridBytes = GridColumns * ColumnCells;                          // 270,929,025

enum BlockKind : std::uint8_t {
  Air = 0,
  Tree = 1,
  SnowyTree = 2,
  Dirt = 3,
  Grass = 4,
  Water = 5,
  SnowyGrass = 7,
  DeepWater = 9,
};

constexpr int SeaLevel = 15;
constexpr int TreeLevel = 17;
constexpr int SnowLevel = 30;

// The exposure scan passes through these kinds; every kind of 3 or more stops it.
constexpr bool seeThrough(std::uint8_t kind) { return kind <= SnowyTree; }

struct BlockGrid {
  std::uint8_t* cells = nullptr;  // GridBytes bytes in linear order
  std::uint32_t highestPoint = 0; // greatest column height observed, 0..60
};

// One zero-filled block for the grid: a fresh mapping, or in the browser build static storage
// the first time; false when the memory cannot be had.
bool createBlockGrid(BlockGrid& grid);
void releaseBlockGrid(BlockGrid& grid);
// Sets every cell to 0 again (natively the pages are given back to the system).
void zeroBlockGrid(BlockGrid& grid);

constexpr std::size_t cellOffset(int x, int y, int z) {
  return (static_cast<std::size_t>(x) * GridSizeY + static_cast<std::size_t>(y)) * ColumnCells +
         static_cast<std::size_t>(z);
}

constexpr bool insideGrid(std::int64_t x, std::int64_t y) {
  return x >= 0 && x <= GridMaxX && y >= 0 && y <= GridMaxY;
}
constexpr bool interiorColumn(std::int64_t x, std::int64_t y) {
  return x > 0 && x < GridMaxX && y > 0 && y < GridMaxY;
}

inline std::uint8_t* columnCells(BlockGrid& grid, int x, int y) {
  assert(insideGrid(x, y));
  return grid.cells + cellOffset(x, y, 0);
}
inline const std::uint8_t* columnCells(const BlockGrid& grid, int x, int y) {
  assert(insideGrid(x, y));
  return grid.cells + cellOffset(x, y, 0);
}

inline std::uint8_t& cellAt(BlockGrid& grid, int x, int y, int z) {
  assert(insideGrid(x, y) && z >= 0 && z < ColumnCells);
  return grid.cells[cellOffset(x, y, z)];
}
inline std::uint8_t cellAt(const BlockGrid& grid, int x, int y, int z) {
  assert(insideGrid(x, y) && z >= 0 && z < ColumnCells);
  return grid.cells[cellOffset(x, y, z)];
}

inline std::uint8_t& heightAt(BlockGrid& grid, int x, int y) { return cellAt(grid, x, y, HeightCell); }
inline std::uint8_t heightAt(const BlockGrid& grid, int x, int y) { return cellAt(grid, x, y, HeightCell); }

// Level 1..61 of a column.
inline std::uint8_t& kindAt(BlockGrid& grid, int x, int y, int level) {
  assert(level >= 1 && level <= MaxLevel + 1);
  return cellAt(grid, x, y, level);
}
inline std::uint8_t kindAt(const BlockGrid& grid, int x, int y, int level) {
  assert(level >= 1 && level <= MaxLevel + 1);
  return cellAt(grid, x, y, level);
}

// Level 1..60.
inline void markExposed(BlockGrid& grid, int x, int y, int level) {
  assert(level >= 1 && level <= MaxLevel);
  cellAt(grid, x, y, FlagCellBase + level) |= 1u;
}
