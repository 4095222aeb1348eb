// The draw-order table: its size, its sample entries, its symmetry, the rectangle it covers
// and the back-to-front order between neighbouring columns.
#include "viewer/draw_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace {

// Builds a fresh draw-order table before each test and checks it as plain data, without drawing.
// An entry pairs a column offset (dx, dy) with a screen anchor (sx, sy), and its index is its
// place in the drawing order. Several tests rest on the lattice coordinates u = dx + dy and v = dy
// - dx, which turn the diamond of offsets into a screen rectangle. Only entries 0 to `last` are in
// use.
class DrawOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table = std::make_unique<DrawOrderTable>();
    buildDrawOrderTable(*table);
  }
  std::unique_ptr<DrawOrderTable> table;
};

TEST_F(DrawOrderTest, YieldsLastAndCentreIndices) {
  // 52 x 86 anchors have odd u and v and 51 x 85 have even ones: 4472 + 4335 = 8807 entries, so
  // the last index is 8806 and the middle one 4403.
  EXPECT_EQ(table->last, 8806);
  EXPECT_EQ(table->centre, 4403);
}

TEST_F(DrawOrderTest, SampleEntries) {
  struct Row {
    int index, dx, dy, sx, sy;
  };
  const Row rows[] = {
      {0, 68, -17, 825, 112},  {1, 67, -18, 809, 112},  {2, 67, -17, 817, 116},  {3, 67, -16, 825, 120},
      {4, 66, -19, 793, 112},  {2601, 17, -68, 9, 112}, {4352, 0, -51, 9, 248},  {4402, 0, -1, 409, 448},
      {4403, 0, 0, 417, 452},  {4404, 0, 1, 425, 456},  {4454, 0, 51, 825, 656}, {6205, -17, 68, 825, 792},
      {8805, -67, 18, 25, 792}, {8806, -68, 17, 9, 792},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    const DrawOrderEntry& e = table->entries[row.index];
    EXPECT_EQ(e.dx, row.dx);
    EXPECT_EQ(e.dy, row.dy);
    EXPECT_EQ(e.sx, row.sx);
    EXPECT_EQ(e.sy, row.sy);
  }
}

TEST_F(DrawOrderTest, CapacityBeyondTheLastEntryStaysZero) {
  for (int i = table->last + 1; i < DrawOrderCapacity; ++i) {
    const DrawOrderEntry& e = table->entries[i];
    ASSERT_TRUE(e.dx == 0 && e.dy == 0 && e.sx == 0 && e.sy == 0) << i;
  }
}

TEST_F(DrawOrderTest, IsPointSymmetric) {
  for (int i = 0; i <= table->last; ++i) {
    const DrawOrderEntry& e = table->entries[i];
    const DrawOrderEntry& m = table->entries[table->last - i];
    ASSERT_EQ(m.dx, -e.dx) << i;
    ASSERT_EQ(m.dy, -e.dy) << i;
    // 834 and 904 are twice the centre anchor (417, 452): entry 0 at x 825 faces entry 8806 at x
    // 9.
    ASSERT_EQ(m.sx, 834 - e.sx) << i;
    ASSERT_EQ(m.sy, 904 - e.sy) << i;
  }
}

TEST_F(DrawOrderTest, RowSizesFollowTheDiamond) {
  std::map<int, int> perDx;
  for (int i = 0; i <= table->last; ++i) ++perDx[table->entries[i].dx];
  ASSERT_EQ(perDx.size(), 137u);
  for (const auto& [dx, count] : perDx) {
    SCOPED_TRACE(dx);
    const int a = 68 - dx;
    // dx = 68 gives a = 0 and 137 - 85 - 51 = 1 entry; dx = 60 gives a = 8 and 137 - 77 - 43 = 17.
    // Between a = 51 and 85 the two distances add up to 34, hence the constant 103.
    EXPECT_EQ(count, 137 - std::abs(a - 85) - std::abs(a - 51));
    if (dx >= -17 && dx <= 17) {
      EXPECT_EQ(count, 103);
    }
  }
  EXPECT_EQ(perDx[68], 1);
  EXPECT_EQ(perDx[-68], 1);
}

// Every anchor of the rectangle x 9..825, y 112..792 on the 16 x 4 staggered lattice occurs
// exactly once, and nothing else does.
TEST_F(DrawOrderTest, CoversTheRectangleOnce) {
  std::set<std::pair<int, int>> anchors;
  int maxAbsDx = 0, maxAbsDy = 0;
  for (int i = 0; i <= table->last; ++i) {
    const DrawOrderEntry& e = table->entries[i];
    const int u = e.dx + e.dy;
    const int v = e.dy - e.dx;
    ASSERT_EQ(e.sx, 8 * u + ViewCentreX) << i;
    ASSERT_EQ(e.sy, 4 * v + ViewCentreY) << i;
    ASSERT_TRUE(u >= -51 && u <= 51 && v >= -85 && v <= 85) << i;
    ASSERT_TRUE(anchors.insert({e.sx, e.sy}).second) << "anchor twice at entry " << i;
    maxAbsDx = std::max(maxAbsDx, std::abs(e.dx));
    maxAbsDy = std::max(maxAbsDy, std::abs(e.dy));
  }
  int expected = 0;
  for (int u = -51; u <= 51; ++u) {
    for (int v = -85; v <= 85; ++v) {
      // u + v is 2 * dy, so only pairs of equal parity are anchors. With the bounds and the
      // uniqueness checked above, an equal count proves that none is missing.
      if (((u ^ v) & 1) == 0) ++expected;
    }
  }
  EXPECT_EQ(static_cast<int>(anchors.size()), expected);
  EXPECT_EQ(maxAbsDx, 68);
  EXPECT_EQ(maxAbsDy, 68);
  // Screen rows alternate 52 and 51 columns.
  std::map<int, int> perSy;
  for (const auto& [sx, sy] : anchors) ++perSy[sy];
  for (const auto& [sy, count] : perSy) {
    // Exact division, since sy was checked to be 4 * v + ViewCentreY. An odd v goes with the 52
    // odd values of u in -51..51, an even v with the 51 even ones.
    const int v = (sy - ViewCentreY) / 4;
    ASSERT_EQ(count, (v & 1) ? 52 : 51) << sy;
  }
}

// A column comes after the three neighbours above it on the screen and before the three below.
TEST_F(DrawOrderTest, NeighboursAboveComeFirst) {
  std::map<std::pair<int, int>, int> indexOf;
  for (int i = 0; i <= table->last; ++i) indexOf[{table->entries[i].dx, table->entries[i].dy}] = i;
  // In screen terms these steps go 8 right and 4 up, 8 left and 4 up, and straight up by 8.
  const std::pair<int, int> above[] = {{1, 0}, {0, -1}, {1, -1}};
  for (const auto& [offset, i] : indexOf) {
    for (const auto& step : above) {
      const auto up = indexOf.find({offset.first + step.first, offset.second + step.second});
      if (up != indexOf.end()) {
        ASSERT_LT(up->second, i) << offset.first << "," << offset.second;
      }
      const auto down = indexOf.find({offset.first - step.first, offset.second - step.second});
      if (down != indexOf.end()) {
        ASSERT_GT(down->second, i) << offset.first << "," << offset.second;
      }
    }
  }
  // Of two columns on one screen row, the right one comes first.
  for (int i = 1; i <= table->last; ++i) {
    const DrawOrderEntry& a = table->entries[i - 1];
    const DrawOrderEntry& b = table->entries[i];
    if (a.dx == b.dx) {
      // Entries of equal dx run through dy without a gap, as 4402, 4403 and 4404 do with dy -1, 0
      // and 1.
      ASSERT_EQ(b.dy, a.dy + 1) << i;
    }
  }
}

}  // namespace
