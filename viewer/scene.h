// One frame's picture: the minimap, the camera ring and the block view with the goblin.
#pragma once
#include "platform/framebuffer.h"
#include "viewer/viewer.h"

// Call between beginFrame and endFrame, after the window is cleared. Reads only.
void drawScene(Framebuffer& fb, const Viewer& viewer);
