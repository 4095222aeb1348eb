// The generation run read literally, straight on the strided grid: every span, raise and clear
// pass cell by cell, the fill level by level, the exposure scan with its neighbour writes. The
// fast path in world/ must give the same bytes, pixels and titles; tests and the benchmark
// compare the two.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/framebuffer.h"
#include "platform/random.h"
#include "platform/text.h"
#include "platform/window.h"
#include "world/block_grid.h"
#include "world/world_generation.h"

namespace reference {

// Piles random hills onto the height kept in cell 0 of each column, then turns heights into blocks
// and flags the exposed ones. generateWorld drives the run: a hill is a chain of discs, a disc a
// set of symmetric spans, and each span end takes a random draw, so the number and order of draws
// decide the result. While hills grow, cell 1 holds the pending raise and cell 2 the hill's
// footprint; the fill later overwrites both. computeWorldStats resets the flags at 63 + level, so
// it must run before markExposure, which also needs the blocks from fillColumns.
inline int rounded(double v) { return static_cast<int>(std::nearbyint(v)); }

// Both ends are drawn before any clipping, start first, so a span outside the grid still uses two
// draws. With draws in [0, 1) an end at 100 lands between 98 and 101. Marks are set, not added, so
// overlapping spans raise a cell only once per layer.
template <class Draw>
void stampSpan(BlockGrid& grid, int x1, int y1, int x2, int y2, Draw& draw) {
  if (x1 == x2) {
    const int start = rounded(y1 + 3 * draw() - 2);
    const int end = rounded(y2 + 3 * draw() - 2);
    for (int y = start; y <= end; ++y) {
      if (0 < x1 && x1 < 2048 && 0 < y && y < 1024) {
        cellAt(grid, x1, y, 1) = 1;
        cellAt(grid, x1, y, 2) = 1;
      }
    }
  } else {
    const int start = rounded(x1 + 3 * draw() - 2);
    const int end = rounded(x2 + 3 * draw() - 2);
    for (int x = start; x <= end; ++x) {
      if (0 < x && x < 2048 && 0 < y1 && y1 < 1024) {
        cellAt(grid, x, y1, 1) = 1;
        cellAt(grid, x, y1, 2) = 1;
      }
    }
  }
}

template <class Draw>
void stampSymmetricSpans(BlockGrid& grid, int cx, int cy, int x, int y, Draw& draw) {
  // The cases avoid stamping mirrored spans twice, which would use extra draws. When x has passed
  // y, on the last step of some discs, nothing is stamped or drawn.
  if (x == 0) {
    reference::stampSpan(grid, cx, cy - y, cx, cy + y, draw);
    reference::stampSpan(grid, cx - y, cy, cx + y, cy, draw);
  } else if (x == y) {
    reference::stampSpan(grid, cx - x, cy + y, cx + x, cy + y, draw);
    reference::stampSpan(grid, cx - x, cy - y, cx + x, cy - y, draw);
  } else if (x < y) {
    reference::stampSpan(grid, cx - x, cy + y, cx + x, cy + y, draw);
    reference::stampSpan(grid, cx - x, cy - y, cx + x, cy - y, draw);
    reference::stampSpan(grid, cx - y, cy + x, cx + y, cy + x, draw);
    reference::stampSpan(grid, cx - y, cy - x, cx + y, cy - x, draw);
  }
}

template <class Draw>
void stampDisc(BlockGrid& grid, int cx, int cy, int r, Draw& draw) {
  int x = 0;
  int y = r;
  // Midpoint circle decision value. For r = 15 it starts at -14 and goes to -11, -6 and 1 while y
  // stays 15; the next step, x = 4, lowers y to 14 and sets d to -18.
  int d = rounded((5 - 4 * r) / 4.0);
  reference::stampSymmetricSpans(grid, cx, cy, 0, r, draw);
  while (x < y) {
    x = x + 1;
    if (d < 0) {
      d = d + 2 * x + 1;
    } else {
      y = y - 1;
      d = d + 2 * (x - y) + 1;
    }
    reference::stampSymmetricSpans(grid, cx, cy, x, y, draw);
  }
}

template <class Draw>
void stampHill(BlockGrid& grid, int cx, int cy, int r, Draw& draw) {
  reference::stampDisc(grid, cx, cy, r, draw);
  int minX = cx - r, maxX = cx + r, minY = cy - r, maxY = cy + r;
  for (int layer = 1; layer <= 25; ++layer) {
    const int count = rounded(30 - layer / 4.0);
    for (int n = 0; n < count; ++n) {
      int px, py;
      // Retries until the point lies on the footprint, each try costing two draws. The first disc
      // ensures there is such a cell, and discs stamped earlier in this layer already count.
      do {
        px = minX + static_cast<int>(std::floor(draw() * (maxX - minX) + 1));
        py = minY + static_cast<int>(std::floor(draw() * (maxY - minY) + 1));
      } while (cellAt(grid, px, py, 2) != 1);
      const int h = rounded(20 * draw() + 15);
      reference::stampDisc(grid, px, py, h, draw);
      // The box grows at once, so the next pick in this layer uses the wider range. It ignores the
      // jitter of span ends: a raise mark just outside stays pending until a later pass covers it.
      if (px - h < minX) minX = std::max(px - h, 0);
      if (px + h > maxX) maxX = std::min(px + h, 2048);
      if (py - h < minY) minY = std::max(py - h, 0);
      if (py + h > maxY) maxY = std::min(py + h, 1024);
    }
    for (int x = minX; x <= maxX; ++x) {
      for (int y = minY; y <= maxY; ++y) {
        if (x <= 0 || x >= 2048 || y <= 0 || y >= 1024) continue;
        std::uint8_t& height = cellAt(grid, x, y, 0);
        std::uint8_t& raise = cellAt(grid, x, y, 1);
        height = static_cast<std::uint8_t>(height + raise);
        if (raise == 1) cellAt(grid, x, y, 2) = 1;
        raise = 0;
        // Capped before highestPoint is updated, so the run's test for a peak of exactly 60 can
        // succeed.
        if (height > 60) height = 60;
        if (height > grid.highestPoint) grid.highestPoint = height;
      }
    }
  }
  // Without this the next hill could pick its disc centres on this one's footprint.
  for (int x = 0; x <= 2048; ++x) {
    for (int y = 0; y <= 1024; ++y) cellAt(grid, x, y, 2) = 0;
  }
}

// Height 14 gives blue 140, height 39 green 206 and height 40 grey 139.
inline std::uint32_t previewColour(int h) {
  if (h < 15) return 0xFF000000u + 10u * static_cast<std::uint32_t>(h);
  if (h < 40) return 0xFF000000u + static_cast<std::uint32_t>(4 * h + 50) * 256u;
  const std::uint32_t g = static_cast<std::uint32_t>(11 * h - 301);
  return 0xFF000000u | (g * 65536u) | (g * 256u) | g;
}

inline void drawPreview(const BlockGrid& grid, Framebuffer& fb, WorldStats& stats) {
  stats.landCount = 0;
  for (int i = 0; i <= 511; ++i) {
    for (int j = 0; j <= 255; ++j) {
      const int h = cellAt(grid, 4 * i, 4 * j, 0);
      if (h >= 15) stats.landCount += 1;
      plotPixel(fb, 1366 - 512 + i, j, previewColour(h));
    }
  }
}

inline void computeWorldStats(BlockGrid& grid, WorldStats& stats) {
  stats.landCount = 0;
  grid.highestPoint = 1;
  for (int x = 0; x <= 2048; ++x) {
    for (int y = 0; y <= 1024; ++y) {
      for (int level = 1; level <= 59; ++level) cellAt(grid, x, y, 63 + level) = 0;
      // The exposure scan marks only levels below 60 within its own column, so the top level is
      // flagged here.
      cellAt(grid, x, y, 63 + 60) = 1;
      const int h = cellAt(grid, x, y, 0);
      if (h > 14) stats.landCount += 1;
      if (static_cast<std::uint32_t>(h) > grid.highestPoint) grid.highestPoint = static_cast<std::uint32_t>(h);
    }
  }
  // Cuts to two decimals instead of rounding: 300000 land cells give 14.30.
  stats.landPercent = std::floor(stats.landCount / 2097152.0 * 10000) / 100;
}

inline void fillColumns(BlockGrid& grid, Random& random) {
  for (int x = 0; x <= 2048; ++x) {
    for (int y = 0; y <= 1024; ++y) {
      std::uint8_t& height = cellAt(grid, x, y, 0);
      // Heights 3 to 14 sink by one, so 14 becomes 13 and no column is left at 14.
      if (2 < height && height < 15) height = static_cast<std::uint8_t>(height - 1);
      const int h = height;
      for (int k = 1; k <= 60; ++k) {
        if (k < h) {
          cellAt(grid, x, y, k) = Dirt;
        } else if (k < 15) {
          cellAt(grid, x, y, k) = Water;
          const int below = cellAt(grid, x, y, k - 1);
          if (below == Water || below == DeepWater) cellAt(grid, x, y, k) = DeepWater;
        }
        // Runs after the water case because a surface below 15 has just been written as water and
        // must become grass.
        if (k == h) {
          if (k < 30) {
            cellAt(grid, x, y, k) = Grass;
            // The height test comes first, so surfaces at 16 or lower use no draw. The tree
            // survives the next pass of k, which writes nothing above the surface from level 15
            // up.
            if (k > 16 && nextRandom(random) > 0.9) cellAt(grid, x, y, k + 1) = Tree;
          } else {
            cellAt(grid, x, y, k) = SnowyGrass;
            if (nextRandom(random) > 0.9) cellAt(grid, x, y, k + 1) = SnowyTree;
          }
        }
      }
    }
  }
}

// Walks each column down from 60 through cells below 3. If the first cell of 3 or more is at level
// 20, the column's own levels 59 to 20 are flagged, and levels 60 to 21 of its four neighbours.
// Only flags are written, so column order does not matter.
inline void markExposure(BlockGrid& grid) {
  for (int x = 1; x <= 2047; ++x) {
    for (int y = 1; y <= 1023; ++y) {
      int k = 60;
      for (;;) {
        if (cellAt(grid, x, y, k) >= 3) break;
        cellAt(grid, x + 1, y, 63 + k) |= 1;
        cellAt(grid, x - 1, y, 63 + k) |= 1;
        cellAt(grid, x, y - 1, 63 + k) |= 1;
        cellAt(grid, x, y + 1, 63 + k) |= 1;
        cellAt(grid, x, y, 63 + k - 1) |= 1;
        k = k - 1;
        if (k == 1) break;
      }
    }
  }
}

// The whole run, as generateWorld must behave.
inline GenerationEnd generateWorld(BlockGrid& grid, WorldStats& stats, ImageBuffer*& minimap, Window& window,
                                   Random& random, const Clock& clock) {
  grid.highestPoint = 0;
  reseedRandom(random, clock);
  stats.hillNumber = 1;
  stats.landPercent = 0;
  stats.landCount = 0;
  Framebuffer& fb = window.framebuffer();
  TextLine title;
  for (;;) {
    buildProgressText(title, stats, grid.highestPoint);
    window.setWindowTitle(title.text);
    const int r = rounded(20 * nextRandom(random) + 15);
    // Keeps the first disc's box inside the grid: for r = 15, cx runs from 16 to 2031.
    const int cx = static_cast<int>(std::floor(nextRandom(random) * (2046 - 2 * r))) + r + 1;
    const int cy = static_cast<int>(std::floor(nextRandom(random) * (1022 - 2 * r))) + r + 1;
    auto draw = [&random] { return nextRandom(random); };
    reference::stampHill(grid, cx, cy, r, draw);
    const KeyText key = window.readKey();
    if (isCloseRequest(key)) return GenerationEnd::CloseRequested;
    const KeyText upper = upperCase(key);
    // Leaves before the preview is redrawn, so the captured minimap lacks the hill just stamped.
    if (upper.length == 1 && upper.bytes[0] == 'Q') break;
    reference::drawPreview(grid, fb, stats);
    stats.landPercent = std::floor(stats.landCount / 131072.0 * 10000) / 100;
    stats.hillNumber = stats.hillNumber + 1;
    // The number was just raised, so 15 here means fourteen hills are done.
    if (stats.hillNumber == 15 || grid.highestPoint == 60) break;
  }
  // Overwrites the pointer without releasing an earlier image, which the caller must do first; a
  // close request returns before this and leaves it unchanged.
  minimap = createImage(512, 256, 0xFF000000u);
  captureRect(fb, 1366 - 512, 0, 1365, 255, minimap);
  reference::computeWorldStats(grid, stats);
  buildProgressText(title, stats, grid.highestPoint);
  window.setWindowTitle(title.text);
  reference::fillColumns(grid, random);
  reference::markExposure(grid);
  return GenerationEnd::Finished;
}

}  // namespace reference
