#include "viewer/draw_order.h"

#include <cstdlib>

#include "world/layout.h"

namespace {
constexpr int ViewHalfRows = 43;
constexpr int ViewHalfColumns = 26;
constexpr int ViewSpan = ViewHalfRows + ViewHalfColumns - 1;  // 68
// The centre follows from the view's extent.
static_assert(ViewCentreX == 9 * ViewHalfRows + 30 && ViewCentreY == 17 * ViewHalfColumns + 10);
}  // namespace

void buildDrawOrderTable(DrawOrderTable& table) {
  int index = 0;
  // Each row is one diagonal of anchors running right and down the screen; the rows run
  // from the top-right corner of the view to its bottom-left, so back comes before front.
  for (int a = 0; a <= 2 * ViewSpan; ++a) {
    const int dx = ViewSpan - a;
    const int dyFirst = std::abs(a - (2 * ViewHalfColumns - 1)) - ViewSpan;
    const int dyLast = ViewSpan - std::abs((2 * ViewSpan - a) - (2 * ViewHalfColumns - 1));
    for (int dy = dyFirst; dy <= dyLast && index < DrawOrderCapacity; ++dy) {
      table.entries[index++] = DrawOrderEntry{dx, dy, ColumnStepX * (dx + dy) + ViewCentreX,
                                                      ColumnStepY * (dy - dx) + ViewCentreY};
    }
  }
  table.last = index - 1;
  // The table is point-symmetric, so the middle entry is the camera's own column; last is
  // even, so halving it needs no rounding.
  table.centre = table.last / 2;
}
