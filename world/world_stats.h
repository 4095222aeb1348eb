// The world statistics: land share of the overview and of the whole grid, highestPoint, and
// the flag reset that the exposure marking starts from.
#pragma once
#include <cstdint>

#include "world/block_grid.h"
#include "world/layout.h"

struct WorldStats {
  std::int32_t hillNumber = 1;  // 1 before the first hill; one more after each drawn overview
  std::int32_t landCount = 0;   // land samples of the overview, then land columns of the grid
  double landPercent = 0.0;     // cut to two decimals
};

constexpr std::int32_t OverviewSamples = MinimapWidth * MinimapHeight;
constexpr std::int32_t LandAreaColumns = 2048 * 1024;

// floor(count / total x 10000) / 100, evaluated in that order.
double landPercentOf(std::int32_t count, std::int32_t total);

// One sweep over every column: clears the flags of levels 1 to 59, sets that of level 60,
// counts the land columns and sets highestPoint to the greatest height, at least 1.
void computeWorldStats(BlockGrid& grid, WorldStats& stats);
// The same statistics from the heights alone, given in the grid's column order
// (x * GridSizeY + y); the flag reset is left to the caller.
void countWorldStats(const std::uint8_t* heights, WorldStats& stats, std::uint32_t& highestPoint);
