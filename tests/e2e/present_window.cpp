// A window that shows one known picture through a chosen present path and then only polls its
// keys, as an idle frame loop does, until Escape or the close button: present_e2e.py compares
// the screen with the picture, also after the window lost its contents.
//
// usage: present_window automatic|texture|surface|software
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/window_sdl.h"

namespace {
constexpr int Width = 1366;
constexpr int Height = 700;

// Every channel varies across the window, and so does the alpha byte, which is never shown.
std::uint32_t patternPixel(int x, int y) {
  const std::uint32_t red = static_cast<std::uint32_t>(x * 7 + y * 13) & 0xFFu;
  const std::uint32_t green = static_cast<std::uint32_t>(x ^ y) & 0xFFu;
  const std::uint32_t blue = static_cast<std::uint32_t>((x * y) >> 3) & 0xFFu;
  const std::uint32_t alpha = static_cast<std::uint32_t>(x + 3 * y) & 0xFFu;
  return alpha << 24 | red << 16 | green << 8 | blue;
}

const char* const PathNames[] = {"automatic", "texture", "surface", "software"};
}  // namespace

int main(int argc, char** argv) {
  int chosen = -1;
  for (int i = 0; i < 4 && argc == 2; ++i) {
    if (std::strcmp(argv[1], PathNames[i]) == 0) chosen = i;
  }
  if (chosen < 0) {
    std::fprintf(stderr, "usage: present_window automatic|texture|surface|software\n");
    return 2;
  }
  std::string error;
  auto window = openSdlWindow(Width, Height, error, static_cast<PresentPath>(chosen));
  if (!window) {
    std::fprintf(stderr, "present_window: %s\n", error.c_str());
    return 1;
  }
  Framebuffer& fb = window->framebuffer();
  window->beginFrame();
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) framebufferRow(fb, y)[x] = patternPixel(x, y);
  }
  fb.changed = true;
  window->endFrame();
  std::printf("shown through %s\n", PathNames[static_cast<int>(presentPathOf(*window))]);
  std::fflush(stdout);
  for (;;) {
    const KeyText key = window->readKey();
    if (key == singleKey(EscapeKey) || isCloseRequest(key)) return 0;
    usleep(1000);
  }
}
