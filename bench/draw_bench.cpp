// The scalar alpha blit on sprite-sized images, and a frame's clear and show in the SDL window.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/framebuffer.h"
#include "platform/window_sdl.h"
#include "png/png_decoder.h"
#include "png_file.h"
#include "viewer/view_state.h"

namespace {
struct ImageDeleter {
  void operator()(ImageBuffer* image) const { releaseImage(image); }
};
using ImagePtr = std::unique_ptr<ImageBuffer, ImageDeleter>;

struct WindowPixels {
  WindowPixels() : storage(static_cast<std::size_t>(WindowWidth) * WindowHeight, BackgroundColour) {
    fb.pixels = storage.data();
    fb.width = WindowWidth;
    fb.height = WindowHeight;
    fb.stride = WindowWidth;
  }
  std::vector<std::uint32_t> storage;
  Framebuffer fb;
};

// A sprite-like image: a transparent margin, an opaque body and a soft edge between them.
ImagePtr syntheticSprite(int size) {
  ImagePtr image(createImage(size, size, 0));
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const int edge = std::min(std::min(x, y), std::min(size - 1 - x, size - 1 - y));
      const std::uint32_t alpha = edge == 0 ? 0u : edge == 1 ? 128u : 255u;
      imageRow(image.get(), y)[x] = alpha << 24 | static_cast<std::uint32_t>((x * 37 + y * 91) & 0xFFFFFF);
    }
  }
  return image;
}

// Blits over a spread of places, as a scene does, so no single spot stays in the cache.
void blitAcrossWindow(benchmark::State& state, const ImageBuffer* image) {
  WindowPixels window;
  const int w = static_cast<int>(image->width);
  const int h = static_cast<int>(image->height);
  int x = 0;
  int y = 0;
  for (auto _ : state) {
    blitAlphaScalar(window.fb, x, y, image);
    benchmark::ClobberMemory();
    x += w;
    if (x + w > WindowWidth) {
      x = 0;
      y = y + h + h > WindowHeight ? 0 : y + h;
    }
  }
  const double pixels = static_cast<double>(state.iterations()) * w * h;
  state.SetItemsProcessed(static_cast<std::int64_t>(pixels));
  state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
}

void BM_BlitAlphaScalar(benchmark::State& state) {
  const ImagePtr image = syntheticSprite(static_cast<int>(state.range(0)));
  blitAcrossWindow(state, image.get());
}
BENCHMARK(BM_BlitAlphaScalar)->Arg(16)->Arg(32);

const char* const SpritePaths[] = {ISOTERRA_SOURCE_DIR "/assets/Ashvale/Block_Dirt small.png",
                                   ISOTERRA_SOURCE_DIR "/assets/Ashvale/Tree_2.png"};

void BM_BlitAlphaScalarSprite(benchmark::State& state) {
  const ImagePtr image(loadPngImage(SpritePaths[state.range(0)]));
  if (!image) {
    state.SkipWithError("the sprite does not load");
    return;
  }
  state.SetLabel(std::to_string(image->width) + "x" + std::to_string(image->height));
  blitAcrossWindow(state, image.get());
}
BENCHMARK(BM_BlitAlphaScalarSprite)->Arg(0)->Arg(1);

void BM_ClearWindow(benchmark::State& state) {
  WindowPixels window;
  for (auto _ : state) {
    clearWindow(window.fb);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClearWindow);

// The name of the renderer behind the one SDL window.
std::string rendererName() {
  for (Uint32 id = 1; id < 1000; ++id) {
    SDL_Window* w = SDL_GetWindowFromID(id);
    if (w == nullptr) continue;
    SDL_RendererInfo info;
    if (SDL_GetRenderer(w) != nullptr && SDL_GetRendererInfo(SDL_GetRenderer(w), &info) == 0) return info.name;
  }
  return "?";
}

const char* pathName(PresentPath path) {
  switch (path) {
    case PresentPath::Automatic: return "automatic";
    case PresentPath::Texture: return "texture";
    case PresentPath::WindowSurface: return "window surface";
    case PresentPath::SoftwareRenderer: return "software renderer";
  }
  return "?";
}

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One frame of the frame loop with nothing drawn: clear, then the show, through each present
// path. "cpu ms" is the whole process's CPU time a frame, every thread included: a software
// GL rasterises on threads of its own.
void BM_ClearAndPresent(benchmark::State& state, PresentPath path) {
  // Without a display, SDL's offscreen driver still runs the present paths.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  }
  std::string error;
  std::unique_ptr<Window> window = openSdlWindow(WindowWidth, WindowHeight, error, path);
  if (!window) {
    state.SkipWithError(("no SDL window: " + error).c_str());
    return;
  }
  const PresentPath chosen = presentPathOf(*window);
  state.SetLabel(std::string(SDL_GetCurrentVideoDriver()) + "/" + pathName(chosen) +
                 (chosen == PresentPath::WindowSurface ? "" : "/" + rendererName()));
  const double cpuBefore = processCpuSeconds();
  for (auto _ : state) {
    window->beginFrame();
    clearWindow(window->framebuffer());
    window->endFrame();
  }
  const double cpu = processCpuSeconds() - cpuBefore;
  state.SetItemsProcessed(state.iterations());
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["cpu ms"] = 1000.0 * cpu / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(BM_ClearAndPresent, automatic, PresentPath::Automatic)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_ClearAndPresent, texture, PresentPath::Texture)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_ClearAndPresent, windowSurface, PresentPath::WindowSurface)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_ClearAndPresent, softwareRenderer, PresentPath::SoftwareRenderer)->UseRealTime()->MinTime(2.0);
}  // namespace
