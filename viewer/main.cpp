// The program: start-up, the generation run and the frame loop in a real window.
#include <cstdio>
#include <memory>
#include <string>

#ifdef __EMSCRIPTEN__
#include "platform/window_web.h"
#else
#include "platform/window_sdl.h"
#endif
#include "viewer/viewer.h"
#include "world/layout.h"

// Returns 1 when the grid's memory or the window cannot be had, otherwise the exit code of the
// step that ended the run.
int main() {
  auto viewer = std::make_unique<Viewer>();
  Services services = realServices();
  if (!prepareViewer(*viewer, stderr)) {
    std::fprintf(stderr, "isoterra: cannot reserve memory for the world grid\n");
    return 1;
  }
  std::string error;
#ifdef __EMSCRIPTEN__
  std::unique_ptr<Window> window = openWebWindow(WindowWidth, WindowHeight, error);
#else
  std::unique_ptr<Window> window = openSdlWindow(WindowWidth, WindowHeight, error);
#endif
  if (!window) {
    std::fprintf(stderr, "isoterra: cannot open the window: %s\n", error.c_str());
    return 1;
  }
  // The start-up may already end the run, and then the frame loop below is skipped. Both steps
  // write the same RunEnd, so the last one's code is returned.
  RunEnd end = startWorld(*viewer, *window, services);
  if (end.exitCode != 0) std::fprintf(stderr, "isoterra: cannot reserve memory for growing the world\n");
  while (!end.ended) end = runFrame(*viewer, *window, services);
  return end.exitCode;
}
