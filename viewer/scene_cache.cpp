#include "viewer/scene_cache.h"

void prepareSceneCache(SceneCache& cache, const BlockImageTable& images, BlendKernel kernel) {
  for (int slot = 0; slot < BlockImageSlots; ++slot) prepareSprite(cache.sprites[slot], images.slots[slot]);
  cache.kernel = blendKernelAvailable(kernel) ? kernel : BlendKernel::Scalar;
}

void prepareSceneCache(SceneCache& cache, const BlockImageTable& images) {
  prepareSceneCache(cache, images, bestBlendKernel());
}

void releaseSceneCache(SceneCache& cache) {
  for (PreparedSprite& sprite : cache.sprites) sprite = PreparedSprite{};
}
