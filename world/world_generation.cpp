#include "world/world_generation.h"

#include <cmath>

#include "world/column_fill.h"

void initHeights(BlockGrid& grid) {
  for (int x = 1; x < GridMaxX; ++x) {
    std::uint8_t* column = columnCells(grid, x, 1);
    for (int y = 1; y < GridMaxY; ++y, column += ColumnCells) column[HeightCell] = 3;
  }
}

std::int32_t drawPreview(const HillPlanes& planes, Framebuffer& fb) {
  std::int32_t land = 0;
  for (int i = 0; i < OverviewWidth; ++i) {
    for (int j = 0; j < OverviewHeight; ++j) {
      const std::uint8_t h = planes.height[planeIndex(4 * i, 4 * j)];
      land += h >= SeaLevel ? 1 : 0;
      plotPixel(fb, OverviewLeft + i, j, previewColour(h));
    }
  }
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
  ImageBuffer* image = createImage(OverviewWidth, OverviewHeight, 0xFF000000u);
  captureRect(fb, OverviewLeft, 0, OverviewLeft + OverviewWidth - 1, OverviewHeight - 1, image);
  return image;
}

GenerationEnd generateWorld(BlockGrid& grid, WorldStats& stats, ImageBuffer*& minimap, Window& window,
                            Random& random, const Clock& clock) {
  grid.highestPoint = 0;
  reseedRandom(random, clock);
  stats.hillNumber = 1;
  stats.landPercent = 0;
  stats.landCount = 0;

  // The hills are stamped on dense copies of the three cells they use and written back
  // once; without the few megabytes for them the run cannot go on.
  HillPlanes planes;
  if (!createHillPlanes(planes)) return GenerationEnd::CloseRequested;
  loadHillPlanes(grid, planes);

  Framebuffer& fb = window.framebuffer();
  TextLine title;
  RandomDraw draw{random};
  for (;;) {
    buildProgressText(title, stats, planes.highestPoint);
    window.setWindowTitle(title.text);
    const int r = roundToEven(20 * nextRandom(random) + 15);
    const int cx = static_cast<int>(std::floor(nextRandom(random) * (2046 - 2 * r))) + r + 1;
    const int cy = static_cast<int>(std::floor(nextRandom(random) * (1022 - 2 * r))) + r + 1;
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
  storeHillPlanes(planes, grid);
  releaseHillPlanes(planes);
  computeWorldStats(grid, stats);
  buildProgressText(title, stats, grid.highestPoint);
  window.setWindowTitle(title.text);
  fillColumns(grid, random);
  markExposure(grid);
  return GenerationEnd::Finished;
}
