// The frame counter, the mouse poll and the status line shown in the window title.
#pragma once
#include "platform/clock.h"
#include "platform/window.h"
#include "viewer/viewer.h"

// Counts one pass of the frame loop. The first call ends an empty period, so fpsValue stays
// 0 for about the first second; after that it is the number of passes in the last period.
void tickFrameCounter(FrameCounter& counter, const Clock& clock);
void pollMouse(Viewer& viewer, Window& window);

// Left button held over the minimap's hit zone: x >= 856 (two pixels right of where the
// minimap starts, a quirk the camera jump depends on) and y < 256. The frame loop jumps the
// camera there right after the status line is built.
bool minimapHit(const MouseState& mouse);

// Appends the mouse part of the line, " MiniMap! " where minimapHit holds.
void appendMouseText(TextLine& line, const MouseState& mouse);

// Rebuilds viewer.statusLine in its fixed buffer (no allocation) and changes nothing else.
// Call after pollMouse.
void buildStatusLine(Viewer& viewer);
