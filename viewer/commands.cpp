#include "viewer/commands.h"

RunEnd runKeyCommand(Viewer& viewer, Window& window, PendingCamera& pending) {
  const KeyText key = window.readKey();
  pending.x = viewer.view.camX;
  pending.y = viewer.view.camY;
  if (isCloseRequest(key) || key == singleKey(EscapeKey)) return RunEnd{true, 0};
  return RunEnd{};
}

void acceptCameraMove(ViewState& view, PendingCamera pending) {
  view.camX = pending.x;
  view.camY = pending.y;
}
