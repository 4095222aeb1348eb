// The key commands, the minimap jump and the camera bounds test.
#pragma once
#include "platform/window.h"
#include "viewer/viewer.h"

struct PendingCamera {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Polls one key and runs its command on `pending`, which starts as the camera. `ended` when
// the key ends the program.
RunEnd runKeyCommand(Viewer& viewer, Window& window, PendingCamera& pending);
void acceptCameraMove(ViewState& view, PendingCamera pending);
