// The frame counter, the mouse poll and the status line shown in the window title.
#pragma once
#include "platform/clock.h"
#include "platform/window.h"
#include "viewer/viewer.h"

void tickFrameCounter(FrameCounter& counter, const Clock& clock);
void pollMouse(Viewer& viewer, Window& window);
// Rebuilds viewer.statusLine; a left click on the minimap moves the camera meanwhile.
void buildStatusLine(Viewer& viewer);
