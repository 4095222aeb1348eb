// Hill stamping on the dense planes: rounding, span ends and borders, disc shapes, the raise
// pass with its clamp, the leftover raise marks, and whole hills against the literal reading.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "generation_reference.h"
#include "kernels.h"
#include "world/hill_spans.h"

namespace {

struct ConstantDraw {
  double value;
  int draws = 0;
  double operator()() {
    ++draws;
    return value;
  }
};

struct SequenceDraw {
  std::vector<double> values;
  std::size_t next = 0;
  double operator()() { return values[next++ % values.size()]; }
};

class Planes : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(createHillPlanes(planes)); }
  void TearDown() override { releaseHillPlanes(planes); }

  std::uint8_t marks(int x, int y) const { return planes.marks[planeIndex(x, y)]; }
  std::uint8_t& height(int x, int y) { return planes.height[planeIndex(x, y)]; }
  // The marked columns of row y (or of column x when vertical) within lo..hi.
  std::vector<int> markedInRow(int y, int lo, int hi) const {
    std::vector<int> xs;
    for (int x = lo; x <= hi; ++x)
      if (marks(x, y) != 0) xs.push_back(x);
    return xs;
  }
  std::vector<int> markedInColumn(int x, int lo, int hi) const {
    std::vector<int> ys;
    for (int y = lo; y <= hi; ++y)
      if (marks(x, y) != 0) ys.push_back(y);
    return ys;
  }
  static std::vector<int> range(int a, int b) {
    std::vector<int> v;
    for (int i = a; i <= b; ++i) v.push_back(i);
    return v;
  }

  HillPlanes planes;
};

TEST(HillRounding, TiesGoToTheEvenNeighbour) {
  const struct {
    double value;
    int expected;
  } rows[] = {{22.5, 22}, {23.5, 24}, {0.5, 0}, {1.5, 2}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
              {2.4999999999999996, 2}, {2.5000000000000004, 3}, {-7.75, -8}, {1000.5, 1000}, {1001.5, 1002}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(roundToEven(row.value), row.expected);
    EXPECT_EQ(roundToEven(row.value), static_cast<int>(std::nearbyint(row.value)));
  }
  // A random value of 0.375 gives a sub-disc radius of 20 x 0.375 + 15 = 22.5, so 22.
  EXPECT_EQ(roundToEven(20 * 0.375 + 15), 22);
}

TEST_F(Planes, SpanEndsAndBorders) {
  const struct {
    const char* name;
    int x1, y1, x2, y2;
    double draw;
    bool vertical;
    int line;  // the row (horizontal) or column (vertical) the span lies on
    std::vector<int> expected;
  } rows[] = {
      {"offset 0 at 2/3", 10, 20, 30, 20, 2.0 / 3, false, 20, range(10, 30)},
      // y1 + 3 x 0.5 - 2 = y1 - 0.5 goes to the even neighbour, so the jitter follows parity.
      {"tie, even ends", 10, 21, 20, 21, 0.5, false, 21, range(10, 20)},
      {"tie, odd ends", 11, 22, 21, 22, 0.5, false, 22, range(10, 20)},
      {"lowest draw moves both ends by -2", 40, 23, 50, 23, 0.0, false, 23, range(38, 48)},
      {"highest draw moves both ends by +1", 40, 24, 50, 24, 0.9999999999999999, false, 24, range(41, 51)},
      {"start after end", 60, 25, 59, 25, 2.0 / 3, false, 25, {}},
      {"crossing x = 0", -5, 26, 5, 26, 2.0 / 3, false, 26, range(1, 5)},
      {"crossing x = 2048", 2040, 27, 2060, 27, 2.0 / 3, false, 27, range(2040, 2047)},
      {"row 0", 10, 0, 20, 0, 2.0 / 3, false, 0, {}},
      {"row 1024", 10, 1024, 20, 1024, 2.0 / 3, false, 1024, {}},
      {"vertical", 300, 10, 300, 20, 2.0 / 3, true, 300, range(10, 20)},
      {"vertical crossing y = 1024", 301, 1015, 301, 1030, 2.0 / 3, true, 301, range(1015, 1023)},
      {"column 0", 0, 10, 0, 20, 2.0 / 3, true, 0, {}},
      {"column 2048", 2048, 10, 2048, 20, 2.0 / 3, true, 2048, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ConstantDraw draw{row.draw};
    stampSpan(planes, row.x1, row.y1, row.x2, row.y2, draw);
    EXPECT_EQ(draw.draws, 2);
    const std::vector<int> got = row.vertical ? markedInColumn(row.line, 0, GridMaxY)
                                              : markedInRow(row.line, 0, GridMaxX);
    EXPECT_EQ(got, row.expected);
    for (int at : got) {
      EXPECT_EQ(row.vertical ? marks(row.line, at) : marks(at, row.line), RaiseBit | HillBit);
    }
  }
}

TEST_F(Planes, StartIsDrawnBeforeEnd) {
  SequenceDraw draw{{0.0, 0.9999999999999999}};
  stampSpan(planes, 100, 50, 110, 50, draw);
  EXPECT_EQ(markedInRow(50, 0, 200), range(98, 111));
}

TEST_F(Planes, DiscHalfWidthsWithoutJitter) {
  const int halfWidths[16] = {15, 15, 15, 15, 14, 14, 14, 13, 13, 12, 11, 10, 9, 8, 6, 3};
  ConstantDraw draw{2.0 / 3};
  const int cx = 500;
  const int cy = 400;
  stampDisc(planes, cx, cy, 15, draw);
  for (int dy = -17; dy <= 17; ++dy) {
    SCOPED_TRACE(dy);
    const int w = dy < -15 || dy > 15 ? -1 : halfWidths[dy < 0 ? -dy : dy];
    EXPECT_EQ(markedInRow(cy + dy, cx - 40, cx + 40), w < 0 ? std::vector<int>{} : range(cx - w, cx + w));
  }
}

TEST_F(Planes, RaisePassClampsAndTracksTheHighestPoint) {
  height(10, 10) = 60;  // marked: stays at the clamp
  height(11, 10) = 59;  // marked: reaches it
  height(12, 10) = 7;   // marked
  height(13, 10) = 58;  // not marked, but visited: counts for highestPoint
  markRow(planes, 10, 10, 12);
  raiseHillBox(planes, ColumnBox{10, 13, 10, 10});
  EXPECT_EQ(height(10, 10), 60);
  EXPECT_EQ(height(11, 10), 60);
  EXPECT_EQ(height(12, 10), 8);
  EXPECT_EQ(height(13, 10), 58);
  EXPECT_EQ(planes.highestPoint, 60u);
  for (int x = 10; x <= 12; ++x) EXPECT_EQ(marks(x, 10), HillBit) << x;
  EXPECT_EQ(marks(13, 10), 0);

  // Unraised columns still count: a fresh pass over a tall unmarked column.
  planes.highestPoint = 0;
  height(30, 30) = 41;
  raiseHillBox(planes, ColumnBox{25, 35, 25, 35});
  EXPECT_EQ(planes.highestPoint, 41u);
  // The border is never visited, even when the box reaches it.
  height(0, 40) = 50;
  planes.highestPoint = 0;
  raiseHillBox(planes, ColumnBox{0, 2, 40, 40});
  EXPECT_EQ(planes.highestPoint, 0u);
}

TEST_F(Planes, LeftoverRaiseMarkIsRaisedByALaterPass) {
  height(200, 300) = 3;
  markRow(planes, 300, 200, 200);
  noteSpanReach(planes, 200, 200, 300, 300);
  raiseHillBox(planes, ColumnBox{150, 199, 250, 350});  // a box that just misses it
  clearHillMarks(planes);
  EXPECT_EQ(marks(200, 300), RaiseBit);
  EXPECT_EQ(height(200, 300), 3);
  raiseHillBox(planes, ColumnBox{180, 220, 280, 320});
  EXPECT_EQ(height(200, 300), 4);
  EXPECT_EQ(marks(200, 300), HillBit);
}

// Every run length and a few starts, each kernel against a plain fill: the run and nothing
// around it is marked.
TEST_F(Planes, MarkRowOfEveryKernelMarksExactlyTheRun) {
  for (const Kernel kernel : machineKernels()) {
    SCOPED_TRACE(kernelName(kernel));
    planes.kernel = kernel;
    for (int x0 : {1, 2, 7, 16, 1000, 2047 - 130}) {
      for (int n = 1; n <= 130; ++n) {
        const int y = 1 + n % (GridMaxY - 1);
        std::memset(planes.marks + planeIndex(0, y), 0, PlaneStride);
        markRow(planes, y, x0, x0 + n - 1);
        for (int x = 0; x < PlaneStride; ++x) {
          const bool inside = x >= x0 && x < x0 + n;
          ASSERT_EQ(planes.marks[planeIndex(x, y)], inside ? RaiseBit | HillBit : 0)
              << "x0 " << x0 << " n " << n << " x " << x;
        }
      }
    }
  }
}

// Random heights (above 60 too, where the 8-bit sum wraps) and marks, raised over boxes of
// every width up to beyond two AVX2 vectors: each kernel leaves the planes and the highest
// point of the scalar pass.
TEST_F(Planes, RaisePassOfEveryKernelMatchesTheScalarPass) {
  std::mt19937 random(21);
  const std::size_t rows = static_cast<std::size_t>(PlaneStride) * 80;
  std::vector<std::uint8_t> heights(rows);
  std::vector<std::uint8_t> marks(rows);
  for (auto& h : heights) h = static_cast<std::uint8_t>(random() % 4 == 0 ? random() : 55 + random() % 8);
  for (auto& m : marks) m = static_cast<std::uint8_t>(random() % 4);
  auto raised = [&](Kernel kernel, const ColumnBox& box) {
    std::memcpy(planes.height, heights.data(), rows);
    std::memcpy(planes.marks, marks.data(), rows);
    planes.highestPoint = 0;
    planes.kernel = kernel;
    raiseHillBox(planes, box);
    std::vector<std::uint8_t> out(2 * rows + 1);
    std::memcpy(out.data(), planes.height, rows);
    std::memcpy(out.data() + rows, planes.marks, rows);
    out[2 * rows] = static_cast<std::uint8_t>(planes.highestPoint);
    return out;
  };
  for (int width = 1; width <= 70; ++width) {
    for (const int x0 : {0, 1, 5, 2048 - 70}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " x0 " << x0);
      const ColumnBox box{x0, x0 + width - 1, 3, 3 + width % 7};
      const std::vector<std::uint8_t> expected = raised(Kernel::Scalar, box);
      for (const Kernel kernel : machineKernels()) {
        SCOPED_TRACE(kernelName(kernel));
        ASSERT_TRUE(raised(kernel, box) == expected);
      }
    }
  }
}

// Whole hills, as generation stamps them, against the literal reading on the grid: with
// every kernel, on a fresh grid and on one with cells set above the marks.
TEST_F(Planes, HillsMatchTheLiteralReading) {
  BlockGrid grid;
  ASSERT_TRUE(createBlockGrid(grid));
  BlockGrid copy;
  ASSERT_TRUE(createBlockGrid(copy));
  const struct {
    int cx, cy, r;
  } hills[] = {{900, 500, 25}, {36, 36, 35}, {2046 - 15, 1022 - 15, 15}, {920, 520, 30}};
  for (const Kernel kernel : machineKernels()) {
    for (const bool fresh : {true, false}) {
      SCOPED_TRACE(testing::Message() << kernelName(kernel) << (fresh ? " fresh" : " with cells set"));
      zeroBlockGrid(grid);
      initHeights(grid);
      if (!fresh) cellAt(grid, 700, 900, 40) = Dirt;
      planes.kernel = kernel;
      loadHillPlanes(grid, planes);
      EXPECT_EQ(planes.pristine, fresh);
      Random fastRandom = randomWithFixedSeed(77);
      Random literalRandom = randomWithFixedSeed(77);
      RandomDraw fastDraw{fastRandom};
      auto literalDraw = [&literalRandom] { return nextRandom(literalRandom); };
      for (const auto& hill : hills) {
        SCOPED_TRACE(hill.cx);
        stampHill(planes, hill.cx, hill.cy, hill.r, fastDraw);
        reference::stampHill(grid, hill.cx, hill.cy, hill.r, literalDraw);
        EXPECT_EQ(planes.highestPoint, grid.highestPoint);
        EXPECT_EQ(nextRandom(fastRandom), nextRandom(literalRandom));  // the same number of draws
        std::size_t differing = 0;
        std::size_t leftovers = 0;
        for (int x = 0; x < GridSizeX; ++x) {
          for (int y = 0; y < GridSizeY; ++y) {
            const std::uint8_t m = planes.marks[planeIndex(x, y)];
            differing += planes.height[planeIndex(x, y)] != heightAt(grid, x, y);
            differing += (m & RaiseBit) != cellAt(grid, x, y, RaiseMarkCell);
            differing += (m & HillBit) != 0 || cellAt(grid, x, y, HillMarkCell) != 0;
            leftovers += (m & RaiseBit) != 0;
          }
        }
        EXPECT_EQ(differing, 0u);
        EXPECT_GT(leftovers, 0u) << "span jitter leaves raise marks just outside the box";
      }
      // Written back, the grid holds what the literal reading left; the heights in column
      // order are the grid's.
      zeroBlockGrid(copy);
      initHeights(copy);
      if (!fresh) cellAt(copy, 700, 900, 40) = Dirt;
      storeHillPlanes(planes, copy);
      EXPECT_EQ(std::memcmp(copy.cells, grid.cells, GridBytes), 0);
      copyHeightsToColumnOrder(planes);
      std::size_t wrongHeights = 0;
      for (std::size_t i = 0; i < GridColumns; ++i) wrongHeights += planes.columnHeight[i] != grid.cells[i * ColumnCells];
      EXPECT_EQ(wrongHeights, 0u);
    }
  }
  releaseBlockGrid(copy);
  releaseBlockGrid(grid);
}

}  // namespace
