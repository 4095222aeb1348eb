// Per-sprite data prepared once at start-up so that every frame's blits are cheap: each slot
// of the image table as rows of spans, and the instruction set the frame's loops use.
#pragma once
#include "platform/sprite_blit.h"
#include "viewer/view_state.h"

struct SceneCache {
  PreparedSprite sprites[BlockImageSlots];  // slot for slot with BlockImageTable; empty for a null image
  // The kernel of the whole frame, its clear included; every dispatch resolves it (kernelEntry).
  Kernel kernel = Kernel::Scalar;
};

// Called once after the images are loaded; the table must not change afterwards. The cache
// owns its memory and gives it back when destroyed or prepared again.
void prepareSceneCache(SceneCache& cache, const BlockImageTable& images);
// As above with a chosen kernel, for tests and benchmarks; the first takes bestKernel().
void prepareSceneCache(SceneCache& cache, const BlockImageTable& images, Kernel kernel);

// Gives the prepared data back now rather than when the cache is destroyed; drawScene then
// blits every slot straight from the image table, with the same pixels.
void releaseSceneCache(SceneCache& cache);
