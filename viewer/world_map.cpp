#include "viewer/world_map.h"

#include <algorithm>

#include "viewer/scene.h"
#include "world/layout.h"

namespace {
// Floor and ceiling of a / b for b > 0, also for negative a.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return -floorDiv(-a, b); }

// A block image's rectangle relative to its column's anchor at the level lowestShownLevel.
struct KindRect {
  bool drawn = false;
  std::int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};
}  // namespace

WorldMapLayout worldMapLayout(const Viewer& viewer) {
  KindRect kinds[256];  // one per byte a cell can hold; a kind without an image stays undrawn
  for (int kind = 1; kind < BlockImageSlots; ++kind) {
    if (!kindHasImage(viewer.images, static_cast<std::uint8_t>(kind))) continue;
    const ImageBuffer* image = viewer.images.slots[kind];
    if (image->width == 0 || image->height == 0) continue;
    const SpriteOffset offset = spriteOffsetOf(static_cast<std::uint8_t>(kind));
    kinds[kind] = KindRect{true, -offset.left, -offset.left + static_cast<std::int64_t>(image->width), -offset.up,
                           -offset.up + static_cast<std::int64_t>(image->height)};
  }
  const int lowest = viewer.view.lowestShownLevel;
  // Every anchor of the grid belongs to the plane, so even an empty world has its shape.
  std::int64_t minX = 0, maxX = ColumnStepX * (GridMaxX + GridMaxY) + 1;
  std::int64_t minY = -ColumnStepY * GridMaxX, maxY = ColumnStepY * GridMaxY + 1;
  WorldMapLayout layout;
  for (int x = 0; x < GridSizeX; ++x) {
    for (int y = 0; y < GridSizeY; ++y) {
      const std::uint8_t* column = columnCells(viewer.grid, x, y);
      std::uint64_t levels = shownDrawnLevels(viewer, column);
      if (levels == 0) continue;
      const std::int64_t anchorX = ColumnStepX * static_cast<std::int64_t>(x + y);
      const std::int64_t anchorY = ColumnStepY * static_cast<std::int64_t>(y - x);
      while (levels != 0) {
        const int level = __builtin_ctzll(levels) + 1;
        levels &= levels - 1;
        const KindRect& rect = kinds[column[level]];
        if (!rect.drawn) continue;
        const std::int64_t lift = LevelRise * static_cast<std::int64_t>(level - lowest);
        layout.reachLeft = std::max(layout.reachLeft, -rect.x0);
        layout.reachRight = std::max(layout.reachRight, rect.x1);
        layout.reachUp = std::max(layout.reachUp, lift - rect.y0);
        layout.reachDown = std::max(layout.reachDown, rect.y1 - lift);
        minX = std::min(minX, anchorX + rect.x0);
        maxX = std::max(maxX, anchorX + rect.x1);
        minY = std::min(minY, anchorY + rect.y0 - lift);
        maxY = std::max(maxY, anchorY + rect.y1 - lift);
      }
    }
  }
  layout.originX = -minX;
  layout.originY = -minY;
  layout.width = maxX - minX;
  layout.height = maxY - minY;
  return layout;
}

void drawWorldMapRect(Framebuffer& fb, const Viewer& viewer, const WorldMapLayout& layout, std::int64_t left,
                      std::int64_t top) {
  // The anchors (X, Y) = (originX + ColumnStepX u, originY + ColumnStepY v) whose reach
  // meets the rectangle, with u = x + y and v = y - x.
  const std::int64_t uMin = floorDiv(left - layout.originX - layout.reachRight, ColumnStepX) + 1;
  const std::int64_t uMax = ceilDiv(left + fb.width - layout.originX + layout.reachLeft, ColumnStepX) - 1;
  const std::int64_t vMin = floorDiv(top - layout.originY - layout.reachDown, ColumnStepY) + 1;
  const std::int64_t vMax = ceilDiv(top + fb.height - layout.originY + layout.reachUp, ColumnStepY) - 1;
  if (uMin > uMax || vMin > vMax) return;
  const std::int64_t xFirst = std::min<std::int64_t>(GridMaxX, floorDiv(uMax - vMin, 2));
  const std::int64_t xLast = std::max<std::int64_t>(0, ceilDiv(uMin - vMax, 2));
  for (std::int64_t x = xFirst; x >= xLast; --x) {
    const std::int64_t yFirst = std::max({std::int64_t{0}, uMin - x, vMin + x});
    const std::int64_t yLast = std::min({std::int64_t{GridMaxY}, uMax - x, vMax + x});
    for (std::int64_t y = yFirst; y <= yLast; ++y) {
      const std::int64_t anchorX = layout.originX + ColumnStepX * (x + y) - left;
      const std::int64_t anchorY = layout.originY + ColumnStepY * (y - x) - top;
      drawColumnBlocks(fb, viewer, static_cast<int>(x), static_cast<int>(y), anchorX, anchorY);
    }
  }
}
