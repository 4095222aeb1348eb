/*
 * Fills and empties the cache of prepared sprites, slot for slot with the image table.
 */
#include "viewer/scene_cache.h"

void prepareSceneCache(SceneCache& cache, const BlockImageTable& images, Kernel kernel) {
  for (int slot = 0; slot < BlockImageSlots; ++slot) prepareSprite(cache.sprites[slot], images.slots[slot]);
  cache.kernel = kernel;
}

void prepareSceneCache(SceneCache& cache, const BlockImageTable& images) {
  prepareSceneCache(cache, images, bestKernel());
}

void releaseSceneCache(SceneCache& cache) {
  // Only the sprites are emptied; cache.kernel keeps its value for later frames.
  for (PreparedSprite& sprite : cache.sprites) sprite = PreparedSprite{};
}
