// The scene read literally, for tests and benchmarks: every level of every draw-order entry
// tested one by one, each blit handed to the caller; with blitAlphaScalar it is the reference
// picture that the fast drawScene must equal.
#pragma once
#include "platform/framebuffer.h"
#include "viewer/viewer.h"

// blit(x, y, slot) for every blit of the block view, in order; the slot's image may be null.
template <typename Blit>
void walkBlockViewLiterally(const Viewer& v, Blit&& blit) {
  for (int i = 0; i <= v.drawOrder.last; ++i) {
    const DrawOrderEntry& e = v.drawOrder.entries[i];
    const int gx = v.view.camX + e.dx;
    const int gy = v.view.camY + e.dy;
    if (gx < 0 || gx > 2048 || gy < 0 || gy > 1024) continue;
    const int x = e.sx + v.view.scrollX;
    const int y = e.sy + v.view.scrollY;
    for (int level = v.view.lowestShownLevel; level <= v.view.highestShownLevel; ++level) {
      if ((cellAt(v.grid, gx, gy, 63 + level) & 1) == 0) continue;
      const int kind = cellAt(v.grid, gx, gy, level);
      if (kind == 0) continue;
      const int lift = 8 * (level - v.view.lowestShownLevel);
      int left = 0, up = 0;
      if (kind == 4) up = 8;
      if (kind == 1 || kind == 2) {
        left = 8;
        up = 16;
      }
      if (kind < 100) blit(x - left, y - lift - up, kind);
      if (i == v.drawOrder.centre) blit(e.sx - 8, e.sy - 16 - lift, 10);
    }
  }
}

inline void drawMapsLiterally(Framebuffer& fb, const Viewer& v) {
  blitCopy(fb, 854, 0, v.minimap);
  drawCircle(fb, 854 + v.view.camX / 4.0, v.view.camY / 4.0, 7, 0xFFFF0000u);
}

inline void referenceScene(Framebuffer& fb, const Viewer& v) {
  drawMapsLiterally(fb, v);
  walkBlockViewLiterally(v, [&](int x, int y, int slot) { blitAlphaScalar(fb, x, y, v.images.slots[slot]); });
}
