#include "viewer/world_file.h"

bool saveWorld(const BlockGrid& grid, const WorldFileSettings& settings) {
  (void)grid;
  (void)settings;
  return false;
}

bool loadWorld(BlockGrid& grid, const WorldFileSettings& settings) {
  (void)grid;
  (void)settings;
  return false;
}
