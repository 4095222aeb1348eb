// The program: start-up, the generation run and the frame loop in a real window.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/window_sdl.h"
#include "viewer/viewer.h"
#include "world/layout.h"

int main() {
  auto viewer = std::make_unique<Viewer>();
  Services services = realServices();
  if (!prepareViewer(*viewer, stderr)) {
    std::fprintf(stderr, "isoterra: cannot reserve memory for the world grid\n");
    return 1;
  }
  std::string error;
  std::unique_ptr<Window> window = openSdlWindow(WindowWidth, WindowHeight, error);
  if (!window) {
    std::fprintf(stderr, "isoterra: cannot open the window: %s\n", error.c_str());
    return 1;
  }
  RunEnd end = startWorld(*viewer, *window, services);
  if (end.exitCode != 0) std::fprintf(stderr, "isoterra: cannot reserve memory for growing the world\n");
  while (!end.ended) end = runFrame(*viewer, *window, services);
  return end.exitCode;
}
