// The whole world on one plane, drawn column by column exactly as the block view draws it: the
// plane's layout and the drawing of any rectangle of it.
#pragma once
#include <cstdint>

#include "platform/framebuffer.h"
#include "viewer/viewer.h"

// The plane's pixels: the anchor of column (x, y) (where the block view puts the level
// lowestShownLevel block image's top-left corner before its kind's offset) lies at
// (originX + 8(x + y), originY + 4(y - x)). The plane is the smallest rectangle holding every
// anchor of the grid and every sprite the world draws.
struct WorldMapLayout {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t originX = 0;
  std::int64_t originY = 0;
  // Every drawn sprite lies within [X - reachLeft, X + reachRight) x [Y - reachUp, Y + reachDown)
  // of its column's anchor (X, Y), so a rectangle needs only the columns that can reach it.
  std::int64_t reachLeft = 0;
  std::int64_t reachRight = 0;
  std::int64_t reachUp = 0;
  std::int64_t reachDown = 0;
};

// One pass over the grid. Reads only.
WorldMapLayout worldMapLayout(const Viewer& viewer);

// Draws into `fb`, which shows the plane's pixels from (left, top) on, every column whose
// sprites reach it, in the block view's order: x from high to low, and y from low to high
// within one x. Any two columns the view draws come in the view's own order, so wherever all
// the columns that reach a pixel lie in the view, the pixel is the view's. Call on a cleared
// framebuffer; reads only, so threads may draw different framebuffers at once.
void drawWorldMapRect(Framebuffer& fb, const Viewer& viewer, const WorldMapLayout& layout, std::int64_t left,
                      std::int64_t top);
