/*
 * Reduces column heights to a land count, a land percentage and a highest level, in one pass over
 * either the grid's own cells, resetting their flags on the way, or a packed height array.
 */
#include "world/world_stats.h"

#include <cmath>
#include <cstring>

double landPercentOf(std::int32_t count, std::int32_t total) {
  // The cast keeps the division fractional: 700000 of 2097152 gives 3337.86, floored to 3337 and
  // returned as 33.37.
  return std::floor(static_cast<double>(count) / total * 10000) / 100;
}

namespace {
struct FlagReset {
  std::uint8_t cells[MaxLevel] = {};
  constexpr FlagReset() { cells[MaxLevel - 1] = 1; }
};
constexpr FlagReset ResetFlags;
}  // namespace

void computeWorldStats(BlockGrid& grid, WorldStats& stats) {
  std::int32_t land = 0;
  std::uint8_t highest = 1;
  std::uint8_t* column = grid.cells;
  for (std::size_t i = 0; i < GridColumns; ++i, column += ColumnCells) {
    // Entry 0 lands on level 1's flag, so the single 1 at index MaxLevel - 1 falls on level
    // MaxLevel.
    std::memcpy(column + FlagCellBase + 1, ResetFlags.cells, MaxLevel);
    const std::uint8_t h = column[HeightCell];
    land += h >= SeaLevel ? 1 : 0;
    if (h > highest) highest = h;
  }
  stats.landCount = land;
  grid.highestPoint = highest;
  stats.landPercent = landPercentOf(land, LandAreaColumns);
}

void countWorldStats(const std::uint8_t* heights, WorldStats& stats, std::uint32_t& highestPoint) {
  std::int32_t land = 0;
  // Starting at 1 keeps the result at least 1 even when every height is 0.
  std::uint8_t highest = 1;
  for (std::size_t i = 0; i < GridColumns; ++i) {
    land += heights[i] >= SeaLevel ? 1 : 0;
    highest = heights[i] > highest ? heights[i] : highest;
  }
  stats.landCount = land;
  highestPoint = highest;
  stats.landPercent = landPercentOf(land, LandAreaColumns);
}
