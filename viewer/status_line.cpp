/*
 * Turns each pass's readings into the window title. The frame count and mouse state are stored in
 * the viewer first, then buildStatusLine renders them with the world's figures into one reused
 * buffer, so it has to run after both.
 */
#include "viewer/status_line.h"

#include "world/layout.h"

void tickFrameCounter(FrameCounter& counter, const Clock& clock) {
  if (clockSeconds(clock) > counter.fpsDeadline) {
    // The new period starts from a fresh reading, not from the one just compared.
    counter.fpsDeadline = clockSeconds(clock) + 1.0;
    // The count is taken before this pass is added, so the pass that ends a period is the first of
    // the next: after 60 counted passes fpsValue becomes 60 and fpsFrameCount leaves as 1.
    counter.fpsValue = counter.fpsFrameCount;
    counter.fpsFrameCount = 0;
  }
  ++counter.fpsFrameCount;
}

void pollMouse(Viewer& viewer, Window& window) { viewer.mouse = window.readMouse(); }

bool minimapHit(const MouseState& mouse) {
  return (mouse.buttons & 1) != 0 && mouse.x > MinimapHitEdge && mouse.y < MinimapHeight;
}

void appendMouseText(TextLine& line, const MouseState& mouse) {
  appendText(line, "     Mouse (");
  appendInt(line, mouse.x);
  appendText(line, ",");
  appendInt(line, mouse.y);
  appendText(line, ")  Buttons: ");
  // The button bits are tested independently, so buttons == 5 away from the minimap gives "LM".
  if ((mouse.buttons & 1) != 0) {
    appendText(line, "L");
    if (minimapHit(mouse)) appendText(line, " MiniMap! ");
  }
  if ((mouse.buttons & 2) != 0) appendText(line, "R");
  if ((mouse.buttons & 4) != 0) appendText(line, "M");
}

void buildStatusLine(Viewer& viewer) {
  TextLine& line = viewer.statusLine;
  clearText(line);
  appendText(line, "Highest Peak =");
  appendInt(line, static_cast<std::int32_t>(viewer.grid.highestPoint));
  appendText(line, "   Land : ");
  appendReal(line, viewer.stats.landPercent);
  appendText(line, "%     Qty of Land: ");
  appendInt(line, viewer.stats.landCount);
  appendText(line, "    FPS=");
  appendInt(line, viewer.counter.fpsValue);
  appendMouseText(line, viewer.mouse);
  appendText(line, "   Total Tiles=");
  appendInt(line, viewer.drawOrder.last);
  appendText(line, " - ");
  appendInt(line, viewer.drawOrder.centre);
  appendText(line, "   ");
}
