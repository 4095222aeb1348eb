#include "platform/window_sdl.h"

#include <SDL.h>

std::unique_ptr<Window> openSdlWindow(int width, int height, std::string& error) {
  (void)width;
  (void)height;
  error = "the SDL window is not built yet";
  return nullptr;
}
