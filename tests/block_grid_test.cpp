// The grid's layout: where each cell lies in the one block, and a fresh grid's contents.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "world/block_grid.h"

namespace {
TEST(BlockGridLayout, CellOffsets) {
  struct Row {
    int x, y, z;
    std::size_t offset;
  };
  const Row rows[] = {{0, 0, 0, 0},           {0, 0, 1, 1},           {0, 0, 128, 128},
                      {0, 1, 0, 129},         {1, 0, 0, 132225},      {1, 1, 1, 132355},
                      {2048, 1024, 0, 270928896}, {2048, 1024, 128, 270929024}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.z));
    EXPECT_EQ(cellOffset(r.x, r.y, r.z), r.offset);
  }
  EXPECT_EQ(GridBytes, 270929025u);
}

TEST(BlockGridLayout, FreshGridIsZeroAtBothEnds) {
  BlockGrid grid;
  ASSERT_TRUE(createBlockGrid(grid));
  EXPECT_EQ(grid.cells[0], 0);
  EXPECT_EQ(grid.cells[GridBytes - 1], 0);
  cellAt(grid, GridMaxX, GridMaxY, ColumnCells - 1) = 9;
  EXPECT_EQ(grid.cells[GridBytes - 1], 9);
  releaseBlockGrid(grid);
  EXPECT_EQ(grid.cells, nullptr);
}

// Memory that has held a grid is no fresh memory: a grid taken after one was written and let
// go, and a second one beside it, are zero all the same, as is one zeroed again.
TEST(BlockGridLayout, EveryGridTakenIsZero) {
  const auto zero = [](const BlockGrid& g) {
    for (std::size_t i = 0; i < GridBytes; i += 4093) {
      if (g.cells[i] != 0) return false;
    }
    return g.cells[GridBytes - 1] == 0;
  };
  const auto scribble = [](BlockGrid& g) {
    for (std::size_t i = 0; i < GridBytes; i += 4093) g.cells[i] = 7;
    g.cells[GridBytes - 1] = 7;
  };
  BlockGrid first;
  ASSERT_TRUE(createBlockGrid(first));
  scribble(first);
  releaseBlockGrid(first);
  ASSERT_TRUE(createBlockGrid(first));
  EXPECT_TRUE(zero(first));
  BlockGrid second;
  ASSERT_TRUE(createBlockGrid(second));
  EXPECT_NE(second.cells, first.cells);
  EXPECT_TRUE(zero(second));
  scribble(first);
  scribble(second);
  zeroBlockGrid(first);
  zeroBlockGrid(second);
  EXPECT_TRUE(zero(first));
  EXPECT_TRUE(zero(second));
  releaseBlockGrid(second);
  releaseBlockGrid(first);
}
}  // namespace
