#include "world/world_generation.h"

void initHeights(BlockGrid& grid) {
  for (int x = 1; x < GridMaxX; ++x) {
    for (int y = 1; y < GridMaxY; ++y) heightAt(grid, x, y) = 3;
  }
}

GenerationEnd generateWorld(BlockGrid& grid, WorldStats& stats, ImageBuffer*& minimap, Window& window,
                            Random& random, const Clock& clock) {
  // Filled in by the world generation work.
  (void)grid;
  (void)stats;
  (void)minimap;
  (void)window;
  (void)random;
  (void)clock;
  return GenerationEnd::Finished;
}
