#include "world/world_generation.h"

#include <cmath>

#include "world/column_fill.h"
#include "world/hill_spans.h"
#include "world/layout.h"

namespace {
// A hill's first disc, r around its centre, stays within columns 1 to HillReachX and rows 1 to
// HillReachY: the centre is drawn from r + 1 to HillReach - r.
constexpr int HillReachX = GridMaxX - 2;  // 2046
constexpr int HillReachY = GridMaxY - 2;  // 1022
}  // namespace

void initHeights(BlockGrid& grid) {
  for (int x = 1; x < GridMaxX; ++x) {
    std::uint8_t* column = columnCells(grid, x, 1);
    for (int y = 1; y < GridMaxY; ++y, column += ColumnCells) column[HeightCell] = 3;
  }
}

std::int32_t drawPreview(const HillPlanes& planes, Framebuffer& fb) {
  std::uint32_t colours[256];
  for (std::uint32_t h = 0; h < 256; ++h) colours[h] = previewColour(h);
  std::int32_t land = 0;
  // Each sample is plotted once, so the order of the plots does not show; row by row the
  // samples are read and written in memory order.
  const bool fits = fb.width >= MinimapLeft + MinimapWidth && fb.height >= MinimapHeight;
  for (int j = 0; j < MinimapHeight; ++j) {
    const std::uint8_t* samples = planes.height + planeIndex(0, MinimapScale * j);
    std::uint32_t* pixels = fits ? framebufferRow(fb, j) + MinimapLeft : nullptr;
    for (int i = 0; i < MinimapWidth; ++i) {
      const std::uint8_t h = samples[MinimapScale * i];
      land += h >= SeaLevel ? 1 : 0;
      if (fits) {
        pixels[i] = colours[h];
      } else {
        plotPixel(fb, MinimapLeft + i, j, colours[h]);
      }
    }
  }
  fb.changed = true;
  return land;
}

void buildProgressText(TextLine& line, const WorldStats& stats, std::uint32_t highestPoint) {
  clearText(line);
  appendText(line, "# of Land = ");
  appendInt(line, stats.hillNumber);
  appendText(line, "  Highest Point =");
  appendInt(line, static_cast<std::int32_t>(highestPoint));
  appendText(line, "  Percentage of Land: ");
  appendReal(line, stats.landPercent);
  appendText(line, "%   Qty of Land: ");
  appendInt(line, stats.landCount);
  appendText(line, "  ");
}

ImageBuffer* captureMinimap(const Framebuffer& fb) {
  ImageBuffer* image = createImage(MinimapWidth, MinimapHeight, 0xFF000000u);
  captureRect(fb, MinimapLeft, 0, MinimapLeft + MinimapWidth - 1, MinimapHeight - 1, image);
  return image;
}

GenerationEnd generateWorld(BlockGrid& grid, WorldStats& stats, ImageBuffer*& minimap, Window& window,
                            Random& random, const Clock& clock) {
  return generateWorld(grid, stats, minimap, window, random, clock, bestKernel());
}

GenerationEnd generateWorld(BlockGrid& grid, WorldStats& stats, ImageBuffer*& minimap, Window& window,
                            Random& random, const Clock& clock, Kernel kernel) {
  grid.highestPoint = 0;
  reseedRandom(random, clock);
  stats.hillNumber = 1;
  stats.landPercent = 0;
  stats.landCount = 0;

  // The hills are stamped on dense copies of the three cells they use and written back
  // once; without the few megabytes for them the run cannot go on.
  HillPlanes planes;
  if (!createHillPlanes(planes)) return GenerationEnd::OutOfMemory;
  planes.kernel = kernel;
  loadHillPlanes(grid, planes);

  Framebuffer& fb = window.framebuffer();
  TextLine title;
  RandomDraw draw{random};
  for (;;) {
    buildProgressText(title, stats, planes.highestPoint);
    window.setWindowTitle(title.text);
    const int r = roundToEven(20 * nextRandom(random) + 15);
    const int cx = static_cast<int>(std::floor(nextRandom(random) * (HillReachX - 2 * r))) + r + 1;
    const int cy = static_cast<int>(std::floor(nextRandom(random) * (HillReachY - 2 * r))) + r + 1;
    stampHill(planes, cx, cy, r, draw);

    const KeyText key = window.readKey();
    if (isCloseRequest(key)) {
      storeHillPlanes(planes, grid);
      releaseHillPlanes(planes);
      return GenerationEnd::CloseRequested;
    }
    if (upperCase(key) == singleKey('Q')) break;
    stats.landCount = drawPreview(planes, fb);
    stats.landPercent = landPercentOf(stats.landCount, OverviewSamples);
    ++stats.hillNumber;
    if (stats.hillNumber == MaxHills + 1 || planes.highestPoint == MaxLevel) break;
  }

  minimap = captureMinimap(fb);
  // The statistics need only the heights; the flag reset is part of the last sweep, which
  // also writes the heights back (the fill overwrites both marks).
  copyHeightsToColumnOrder(planes);
  countWorldStats(planes.columnHeight, stats, grid.highestPoint);
  buildProgressText(title, stats, grid.highestPoint);
  window.setWindowTitle(title.text);
  ColumnFillTable table;
  buildColumnFillTable(table);
  if (planes.pristine) {
    finishFreshColumns(grid, planes.columnHeight, random, table, kernel);
  } else {
    finishColumns(grid, planes.columnHeight, random, table, kernel);
  }
  releaseHillPlanes(planes);
  return GenerationEnd::Finished;
}
