// A viewer on a headless window with the replay services, for driving the frame loop and the
// commands in-process: an all-zero grid, a black minimap and the finished draw-order figures.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/window_headless.h"
#include "viewer/commands.h"
#include "viewer/viewer.h"

struct ViewerRig {
  std::unique_ptr<Viewer> viewer = std::make_unique<Viewer>();
  HeadlessWindow window{WindowWidth, WindowHeight};
  Services services = replayServices(1);
  std::vector<std::string> titles;

  ViewerRig() {
    if (!createBlockGrid(viewer->grid)) return;
    viewer->minimap = createImage(512, 256, 0xFF000000u);
    viewer->drawOrder.last = 8806;
    viewer->drawOrder.centre = 4403;
    viewer->worldFile.diagnostics = nullptr;
    window.recordTitlesIn(&titles);
  }
  ~ViewerRig() { releaseViewer(*viewer); }
  ViewerRig(const ViewerRig&) = delete;
  ViewerRig& operator=(const ViewerRig&) = delete;

  bool ready() const { return viewer->grid.cells != nullptr && viewer->minimap != nullptr; }
  Viewer& v() { return *viewer; }
  ViewState& view() { return viewer->view; }

  // One whole pass of the frame loop with this pointer and, optionally, one key waiting.
  RunEnd frame(MouseState mouse, const KeyText* key = nullptr) {
    window.setMouse(mouse);
    if (key != nullptr) window.pushKey(*key);
    return runFrame(*viewer, window, services);
  }
  RunEnd frame(MouseState mouse, const KeyText& key) { return frame(mouse, &key); }

  // The key steps alone (poll, command, camera test), with the pointer as the last poll left it.
  RunEnd press(const KeyText& key) {
    window.pushKey(key);
    PendingCamera pending;
    const RunEnd end = runKeyCommand(*viewer, window, pending);
    if (!end.ended) acceptCameraMove(viewer->view, pending);
    return end;
  }
  RunEnd pressTimes(const KeyText& key, int times) {
    RunEnd end;
    for (int i = 0; i < times && !end.ended; ++i) end = press(key);
    return end;
  }
};

inline MouseState pointerAt(int x, int y, int buttons = 0) { return MouseState{x, y, buttons}; }
inline MouseState noPointer() { return MouseState{-1, -1, -1}; }
