// Column fill and exposure: the column each height becomes, the random values drawn, the
// side blocks a lower neighbour shows, and the fused end-of-run sweeps against the separate
// steps.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "generation_reference.h"
#include "kernels.h"
#include "world/column_fill.h"
#include "world/world_stats.h"

namespace {

// One grid for the whole file; each test sets the few columns it looks at and zeroes it after.
class ColumnFill : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(createBlockGrid(grid)); }
  static void TearDownTestSuite() { releaseBlockGrid(grid); }
  void TearDown() override { zeroBlockGrid(grid); }
  static BlockGrid grid;
};
BlockGrid ColumnFill::grid;

// Levels 1..61 of a column, as the table of the fill describes them.
std::vector<int> expectedLevels(int heightBefore, bool tree) {
  const int h = (heightBefore > 2 && heightBefore < 15) ? heightBefore - 1 : heightBefore;
  std::vector<int> levels(62, Air);
  for (int k = 1; k < h; ++k) levels[k] = Dirt;
  if (h >= 1) levels[h] = h < SnowLevel ? Grass : SnowyGrass;
  for (int k = h + 1; k <= 14; ++k) levels[k] = (k == h + 1 || (h == 0 && k == 1)) ? Water : DeepWater;
  if (tree) levels[h + 1] = h < SnowLevel ? Tree : SnowyTree;
  return levels;
}

TEST_F(ColumnFill, EachHeightBecomesItsColumn) {
  const struct {
    int heightBefore;
    int heightAfter;
    bool draws;
  } rows[] = {{0, 0, false},  {3, 2, false},   {14, 13, false}, {16, 16, false}, {17, 17, true},
              {29, 29, true}, {30, 30, true},  {59, 59, true},  {60, 60, true}};
  // One column per row, interior, in column order along x = 5; a border column for height 0.
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const int y = rows[i].heightBefore == 0 ? 0 : static_cast<int>(10 + i);
    heightAt(grid, 5, y) = static_cast<std::uint8_t>(rows[i].heightBefore);
    cellAt(grid, 5, y, RaiseMarkCell) = 1;  // leftover marks are overwritten
  }
  Random random = randomWithFixedSeed(3);
  Random expected = randomWithFixedSeed(3);
  fillColumns(grid, random);
  int draws = 0;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].heightBefore);
    const int y = rows[i].heightBefore == 0 ? 0 : static_cast<int>(10 + i);
    const int h = rows[i].heightAfter;
    EXPECT_EQ(heightAt(grid, 5, y), h);
    bool tree = false;
    if (rows[i].draws) {
      ++draws;
      tree = nextRandom(expected) > 0.9;
    }
    const std::vector<int> levels = expectedLevels(rows[i].heightBefore, tree);
    for (int k = 1; k <= 61; ++k) EXPECT_EQ(kindAt(grid, 5, y, k), levels[k]) << "level " << k;
  }
  // Nothing but the land columns of 17 and more drew a value: the sources are in step.
  EXPECT_EQ(nextRandom(random), nextRandom(expected));
  EXPECT_EQ(draws, 5);
}

TEST_F(ColumnFill, TreeTemplatesSitAboveTheSurface) {
  ColumnFillTable table;
  buildColumnFillTable(table);
  EXPECT_FALSE(table.byHeight[16].drawsTree);
  EXPECT_EQ(table.byHeight[17].treeLevel, 18);
  EXPECT_EQ(table.byHeight[17].treeKind, Tree);
  EXPECT_EQ(table.byHeight[29].treeKind, Tree);
  EXPECT_EQ(table.byHeight[30].treeKind, SnowyTree);
  EXPECT_EQ(table.byHeight[60].treeLevel, 61);
  // Above 60 every level is Dirt and there is no surface to grow on.
  EXPECT_FALSE(table.byHeight[61].drawsTree);
  EXPECT_EQ(table.byHeight[200].cells[60], Dirt);
}

TEST_F(ColumnFill, ExposureOfATallColumnBesideALowerOne) {
  // A 3 x 3 block of height 40 whose right middle column is 20.
  const int x0 = 100;
  const int y0 = 200;
  for (int x = x0 - 1; x <= x0 + 1; ++x)
    for (int y = y0 - 1; y <= y0 + 1; ++y) heightAt(grid, x, y) = 40;
  heightAt(grid, x0 + 1, y0) = 20;
  heightAt(grid, 300, 300) = 60;
  heightAt(grid, 301, 300) = 59;
  WorldStats stats;
  computeWorldStats(grid, stats);
  Random random = randomWithFixedSeed(1);
  fillColumns(grid, random);
  markExposure(grid, bestKernel());
  for (int level = 1; level <= 60; ++level) {
    SCOPED_TRACE(level);
    // The lower neighbour shows the taller column's side from 21 up; its own scan 40..59.
    EXPECT_EQ(cellAt(grid, x0, y0, FlagCellBase + level), level >= 21 ? 1 : 0);
    // Height 60: only the reset's flag at 60; its side is shown by the neighbours from 15 up.
    EXPECT_EQ(cellAt(grid, 300, 300, FlagCellBase + level), level >= 15 ? 1 : 0);
    // A border column shows no block of its water.
    if (level <= 14) {
      EXPECT_EQ(cellAt(grid, 0, 500, FlagCellBase + level), 0);
    }
    // Interior sea floor at 0: water from level 1, so its scan stops at level 14.
    EXPECT_EQ(cellAt(grid, 700, 700, FlagCellBase + level), level >= 14 ? 1 : 0);
  }
  EXPECT_EQ(kindAt(grid, 700, 700, 14), DeepWater);
}

TEST_F(ColumnFill, FusedSweepsMatchTheSeparateSteps) {
  // An uneven landscape with every height and some junk above the surfaces, run through the
  // literal steps and through each fused sweep.
  std::vector<std::uint8_t> heights(GridColumns);
  for (std::size_t i = 0; i < GridColumns; ++i) {
    const int x = static_cast<int>(i / GridSizeY);
    const int y = static_cast<int>(i % GridSizeY);
    heights[i] = interiorColumn(x, y) ? static_cast<std::uint8_t>((x * 7 + y * 13 + (x * y) % 11) % 64) : 0;
  }
  heights[cellOffset(900, 900, 0) / ColumnCells] = 255;
  auto prepare = [&](bool junk) {
    zeroBlockGrid(grid);
    for (std::size_t i = 0; i < GridColumns; ++i) grid.cells[i * ColumnCells] = heights[i];
    if (junk) {
      for (int y = 1; y < GridMaxY; y += 37) {
        cellAt(grid, 50, y, 45) = Dirt;  // above most surfaces: kept, and it stops the scan
        cellAt(grid, 51, y, 62) = 9;     // unused cells keep their bytes
        cellAt(grid, 52, y, 126) = 4;
        cellAt(grid, 53, y, FlagCellBase + 7) = 0x80;  // the reset overwrites flags whole
        // Where a tree may grow: the tree replaces a cell that would have stopped the scan.
        const int h = heightAt(grid, 54, y);
        if (h >= TreeLevel && h < MaxLevel) cellAt(grid, 54, y, h + 1) = Dirt;
      }
    }
  };
  for (bool junk : {false, true}) {
    SCOPED_TRACE(junk ? "junk above the surfaces" : "fresh grid");
    prepare(junk);
    WorldStats stats;
    Random literalRandom = randomWithFixedSeed(8);
    reference::computeWorldStats(grid, stats);
    reference::fillColumns(grid, literalRandom);
    reference::markExposure(grid);
    std::vector<std::uint8_t> literal(grid.cells, grid.cells + GridBytes);

    ColumnFillTable table;
    buildColumnFillTable(table);
    struct Way {
      const char* name;
      void (*run)(BlockGrid&, const std::uint8_t*, Random&, const ColumnFillTable&, Kernel);
    };
    const Way ways[] = {
        {"separate fast steps",
         [](BlockGrid& g, const std::uint8_t*, Random& r, const ColumnFillTable& t, Kernel k) {
           WorldStats s;
           computeWorldStats(g, s);
           fillColumns(g, r, t, k);
           markExposure(g, k);
         }},
        {"one sweep", finishColumns},
        {"streamed", finishFreshColumns},
    };
    for (const Kernel kernel : machineKernels()) {
      SCOPED_TRACE(kernelName(kernel));
      for (const Way& way : ways) {
        if (junk && way.run == finishFreshColumns) continue;  // needs a fresh grid
        SCOPED_TRACE(way.name);
        prepare(junk);
        Random random = randomWithFixedSeed(8);
        way.run(grid, heights.data(), random, table, kernel);
        EXPECT_EQ(std::memcmp(grid.cells, literal.data(), GridBytes), 0);
        Random literalAfter = literalRandom;
        EXPECT_EQ(nextRandom(random), nextRandom(literalAfter)) << "a different number of values drawn";
      }
    }
  }
}

// The scan's stop by its definition, against every kernel, on columns that put each kind at
// each level alone and on random bytes.
TEST(ScanTop, EveryKernelStopsAtTheHighestSolidLevel) {
  auto byDefinition = [](const std::uint8_t* column) {
    for (int level = MaxLevel; level >= 2; --level)
      if (!seeThrough(column[level])) return level;
    return 1;
  };
  std::vector<std::vector<std::uint8_t>> columns;
  for (int level = 0; level < ColumnCells; ++level) {
    for (const std::uint8_t kind : {std::uint8_t{Tree}, std::uint8_t{SnowyTree}, std::uint8_t{Dirt}, std::uint8_t{200}}) {
      std::vector<std::uint8_t> column(ColumnCells, Air);
      column[level] = kind;
      columns.push_back(column);
    }
  }
  std::mt19937 random(13);
  for (int n = 0; n < 2000; ++n) {
    std::vector<std::uint8_t> column(ColumnCells);
    // Mostly see-through cells, so the stop lands anywhere from 60 down to 1.
    for (auto& cell : column) cell = static_cast<std::uint8_t>(random() % 64 == 0 ? random() : random() % 3);
    columns.push_back(column);
  }
  for (const Kernel kernel : machineKernels()) {
    SCOPED_TRACE(kernelName(kernel));
    for (std::size_t i = 0; i < columns.size(); ++i) {
      ASSERT_EQ(scanTop(columns[i].data(), kernel), byDefinition(columns[i].data())) << "column " << i;
    }
  }
}

}  // namespace
