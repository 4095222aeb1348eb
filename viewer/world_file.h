// The world file: the whole grid saved to and loaded from "TestMap.map".
#pragma once
#include "world/block_grid.h"

constexpr const char* WorldFileName = "TestMap.map";

struct WorldFileSettings {
  const char* fileName = WorldFileName;  // relative to the working directory
};

// Both report failure by their result and one line on standard error.
bool saveWorld(const BlockGrid& grid, const WorldFileSettings& settings);
bool loadWorld(BlockGrid& grid, const WorldFileSettings& settings);
