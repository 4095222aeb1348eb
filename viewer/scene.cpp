#include "viewer/scene.h"

void drawScene(Framebuffer& fb, const Viewer& viewer) {
  (void)fb;
  (void)viewer;
}
