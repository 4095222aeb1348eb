// Per-sprite data prepared once at start-up so that every frame's blits are cheap.
#pragma once
#include "viewer/view_state.h"

struct SceneCache {};

// Called once after the images are loaded; the table must not change afterwards.
void prepareSceneCache(SceneCache& cache, const BlockImageTable& images);
