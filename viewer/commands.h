// The key commands, the minimap jump and the camera bounds test.
#pragma once
#include "platform/window.h"
#include "viewer/viewer.h"

struct PendingCamera {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

constexpr int ScrollXLimit = 15;

// Sets the camera itself (not the pending move) from a click in the minimap's hit zone:
// camX = (mouseX - MinimapHitEdge) * 4, camY = mouseY * 4 (world/layout.h).
void jumpToMinimap(ViewState& view, const MouseState& mouse);

// Polls one key, copies the camera into `pending` and runs the key's command on it. The close
// button (tested before upper-casing) and Escape end the program with exit code 0. Space, "/"
// on a grid column and L count in viewer.gridEdits. The auto-repeats of S and L do nothing. A
// failed S or L is shown through window.showError besides its line on standard error. While S
// waits for other programs' saves into its folder, the window's keys are taken and dropped;
// Escape or the close button among them gives the save up and ends the program with 0.
RunEnd runKeyCommand(Viewer& viewer, Window& window, PendingCamera& pending);

// Takes the pending move axis by axis: an axis that would leave the grid keeps its value.
void acceptCameraMove(ViewState& view, PendingCamera pending);
