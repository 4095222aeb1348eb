#include "viewer/status_line.h"

void tickFrameCounter(FrameCounter& counter, const Clock& clock) {
  (void)counter;
  (void)clock;
}

void pollMouse(Viewer& viewer, Window& window) { viewer.mouse = window.readMouse(); }

void buildStatusLine(Viewer& viewer) { clearText(viewer.statusLine); }
