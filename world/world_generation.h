// The generation run: hills stamped with a live overview and progress titles, Q to stop
// early, the minimap capture, the world statistics, then the column fill and exposure.
#pragma once
#include <cstdint>

#include "platform/clock.h"
#include "platform/random.h"
#include "platform/window.h"
#include "png/image_buffer.h"
#include "world/block_grid.h"

struct WorldStats {
  std::int32_t hillNumber = 1;
  std::int32_t landCount = 0;
  double landPercent = 0.0;
};

enum class GenerationEnd {
  Finished,
  CloseRequested,  // the close button was read after a hill; nothing after that hill ran
};

constexpr int OverviewWidth = 512;
constexpr int OverviewHeight = 256;

// Height 3 in every interior column; border columns keep 0.
void initHeights(BlockGrid& grid);

// The whole run, into `grid.highestPoint`, `stats` and `minimap` (made here, owned by the
// caller; left null when the run ends on a close request). The window must be open and
// cleared; the overview is plotted straight into its framebuffer.
GenerationEnd generateWorld(BlockGrid& grid, WorldStats& stats, ImageBuffer*& minimap, Window& window,
                            Random& random, const Clock& clock);
