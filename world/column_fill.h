// The last steps of generation: every column filled with blocks by its height, then the
// exposure flags of the blocks that can be seen.
#pragma once
#include <cstdint>

#include "cpu/kernel.h"
#include "platform/random.h"
#include "world/block_grid.h"

// The first 64 cells of a column (height and levels 1 to 63) as the fill leaves them for one
// height before the fill: `cells` where `mask` is 0xFF, the old cell elsewhere. The tree above
// the surface, when one is drawn, is left to the caller.
struct ColumnTemplate {
  std::uint8_t cells[64];
  std::uint8_t mask[64];
  bool drawsTree;        // a random value is drawn for this column
  std::uint8_t treeLevel;
  std::uint8_t treeKind;
  std::uint8_t top;  // where the exposure scan stops when the cells outside `mask` are 0
};

struct ColumnFillTable {
  ColumnTemplate byHeight[256];
};

// Built by running the fill rules on one column per height.
void buildColumnFillTable(ColumnFillTable& table);

// Each step below takes a kernel: Scalar, or SSE2 under any other; every kernel writes the
// same bytes and draws the same random values.

// Every column in grid order; one random value per column whose surface is at level 17 to 60.
// Levels above both the surface (or its tree) and level 14 keep their cells. The first builds
// its own table and takes bestKernel().
void fillColumns(BlockGrid& grid, Random& random);
void fillColumns(BlockGrid& grid, Random& random, const ColumnFillTable& table, Kernel kernel);

// The level at which the downward scan of a column stops: the highest level from 60 down to
// 2 whose kind is not see-through, or 1 when there is none.
int scanTop(const std::uint8_t* column, Kernel kernel);

// Sets bit 0 of the flag of every level that an interior column's scan passes, in the column
// itself (one level lower) and in its four neighbours; expects the flag reset of the
// statistics pass.
void markExposure(BlockGrid& grid, Kernel kernel);

// The end of the generation run in one sweep, byte for byte as: the heights written into the
// grid (given in its column order, x * GridSizeY + y), the flag reset of the statistics pass,
// fillColumns, then markExposure. Each row is filled one row ahead of its flags, so the
// neighbours' scans are known when a column's flags are written.
void finishColumns(BlockGrid& grid, const std::uint8_t* heights, Random& random, const ColumnFillTable& table,
                   Kernel kernel);
// The same for a grid whose cells other than height and the two marks are all 0 (fresh from
// initHeights): every column is then known whole, so rows are built in a buffer and streamed
// out without reading the grid.
void finishFreshColumns(BlockGrid& grid, const std::uint8_t* heights, Random& random, const ColumnFillTable& table,
                        Kernel kernel);
