// The generation run: hills stamped with a live overview and progress titles, Q to stop
// early, the minimap capture, the world statistics, then the column fill and exposure.
#pragma once
#include <cstdint>

#include "platform/clock.h"
#include "platform/framebuffer.h"
#include "platform/random.h"
#include "platform/text.h"
#include "platform/window.h"
#include "png/image_buffer.h"
#include "world/block_grid.h"
#include "world/hill_stamper.h"
#include "world/world_stats.h"

enum class GenerationEnd {
  Finished,
  CloseRequested,  // the close button was read after a hill; nothing after that hill ran
  OutOfMemory,     // the hills' working copies could not be had; the grid is untouched
};

constexpr int MaxHills = 14;

// Height 3 in every interior column; border columns keep 0.
void initHeights(BlockGrid& grid);

// The whole run, into `grid.highestPoint`, `stats` and `minimap` (made here, owned by the
// caller; left null when the run ends on a close request). The window must be open and
// cleared; the overview is plotted straight into its framebuffer. The grid may hold any
// heights and blocks, but raise and hill marks only as 0 or 1 (start-up leaves them 0); a fresh
// grid (as initHeights leaves it) takes the fast streamed ending. Needs about 8.5 MB of
// scratch; without it the run ends at once with OutOfMemory, the grid untouched. The first
// runs bestKernel(); every kernel gives the same world.
GenerationEnd generateWorld(BlockGrid& grid, WorldStats& stats, ImageBuffer*& minimap, Window& window,
                            Random& random, const Clock& clock);
GenerationEnd generateWorld(BlockGrid& grid, WorldStats& stats, ImageBuffer*& minimap, Window& window,
                            Random& random, const Clock& clock, Kernel kernel);

// The overview colour of a height; above 50 the grey spills its ninth bit into green and red.
constexpr std::uint32_t previewColour(std::uint32_t h) {
  if (h < 15) return 0xFF000000u + 10 * h;
  if (h < 40) return 0xFF000000u + (4 * h + 50) * 256;
  const std::uint32_t g = 11 * h - 301;
  return 0xFF000000u | (g << 16) | (g << 8) | g;
}

// Plots sample (i, j) = column (4i, 4j) at window pixel (MinimapLeft + i, j); returns the
// number of land samples.
std::int32_t drawPreview(const HillPlanes& planes, Framebuffer& fb);

// "# of Land = <hillNumber>  Highest Point =<highestPoint>  Percentage of Land: <landPercent>%
// Qty of Land: <landCount>  ".
void buildProgressText(TextLine& line, const WorldStats& stats, std::uint32_t highestPoint);

// A MinimapWidth x MinimapHeight copy of the overview; null when the image cannot be made.
ImageBuffer* captureMinimap(const Framebuffer& fb);
