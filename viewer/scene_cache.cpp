#include "viewer/scene_cache.h"

void prepareSceneCache(SceneCache& cache, const BlockImageTable& images) {
  (void)cache;
  (void)images;
}
