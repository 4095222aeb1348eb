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
}  // namespace
