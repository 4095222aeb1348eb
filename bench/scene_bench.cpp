// The scene of a generated world (seed 7) at three cameras: drawScene beside the literal
// reference renderer, the same blits through SDL_BlitSurface with blending, and the floor,
// the same frame with every blit a plain copy of the sprite's clipped rows. Then the whole
// frame loop in a real window, moving and still, beside a loop that only presents (needs a
// display, e.g. Xvfb).
#include <SDL.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/window_headless.h"
#include "platform/window_sdl.h"
#include "scene_reference.h"
#include "viewer/scene.h"
#include "viewer/viewer.h"

namespace {

constexpr std::uint64_t WorldSeed = 7;

struct CameraSpot {
  int camX = 0, camY = 0;
};

struct Bench {
  std::unique_ptr<Viewer> viewer = std::make_unique<Viewer>();
  std::unique_ptr<HeadlessWindow> window = std::make_unique<HeadlessWindow>(WindowWidth, WindowHeight);
  CameraSpot cameras[3];  // open sea, high ground near the middle, a corner
  SDL_Surface* sprites[BlockImageSlots] = {};
  SDL_Surface* minimap = nullptr;
  SDL_Surface* screen = nullptr;
  bool ready = false;
};

int maxHeightAround(const Viewer& v, int cx, int cy, int reach) {
  int highest = 0;
  for (int x = std::max(0, cx - reach); x <= std::min(GridMaxX, cx + reach); x += 4) {
    for (int y = std::max(0, cy - reach); y <= std::min(GridMaxY, cy + reach); y += 4) {
      highest = std::max<int>(highest, heightAt(v.grid, x, y));
    }
  }
  return highest;
}

SDL_Surface* surfaceOf(ImageBuffer* image) {
  if (image == nullptr) return nullptr;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(imageRow(image, 0), static_cast<int>(image->width),
                                                      static_cast<int>(image->height), 32,
                                                      static_cast<int>(image->pitch), SDL_PIXELFORMAT_ARGB8888);
  return s;
}

Bench& bench() {
  static Bench b;
  if (b.ready) return b;
  char previous[4096];
  if (getcwd(previous, sizeof previous) == nullptr) previous[0] = '\0';
  if (chdir(ISOTERRA_SOURCE_DIR "/assets") != 0) return b;
  const bool prepared = prepareViewer(*b.viewer, stderr);
  if (previous[0] != '\0' && chdir(previous) != 0) return b;
  if (!prepared) return b;
  Services services = replayServices(WorldSeed);
  startWorld(*b.viewer, *b.window, services);
  const Viewer& v = *b.viewer;
  // Open sea: the camera whose surroundings are lowest; high ground: the highest column in
  // the middle half of the grid; the corner where the program starts.
  int lowest = 1000;
  for (int x = 100; x <= 1948; x += 50) {
    for (int y = 100; y <= 924; y += 50) {
      const int h = maxHeightAround(v, x, y, 64);
      if (h < lowest) {
        lowest = h;
        b.cameras[0] = {x, y};
      }
    }
  }
  int highest = -1;
  for (int x = 512; x <= 1536; x += 2) {
    for (int y = 256; y <= 768; y += 2) {
      if (heightAt(v.grid, x, y) > highest) {
        highest = heightAt(v.grid, x, y);
        b.cameras[1] = {x, y};
      }
    }
  }
  b.cameras[2] = {0, 0};
  for (int slot = 0; slot < BlockImageSlots; ++slot) {
    b.sprites[slot] = surfaceOf(v.images.slots[slot]);
    if (b.sprites[slot] != nullptr) SDL_SetSurfaceBlendMode(b.sprites[slot], SDL_BLENDMODE_BLEND);
  }
  b.minimap = surfaceOf(v.minimap);
  if (b.minimap != nullptr) SDL_SetSurfaceBlendMode(b.minimap, SDL_BLENDMODE_NONE);
  Framebuffer& fb = b.window->framebuffer();
  b.screen = SDL_CreateRGBSurfaceWithFormatFrom(fb.pixels, fb.width, fb.height, 32, fb.stride * 4,
                                                SDL_PIXELFORMAT_ARGB8888);
  b.ready = true;
  return b;
}

// Blits and the pixels they touch inside the window, for the counters.
void countBlits(const Viewer& v, double& blits, double& pixels) {
  blits = 0;
  pixels = 0;
  walkBlockViewLiterally(v, [&](int x, int y, int slot) {
    const ImageBuffer* image = v.images.slots[slot];
    if (image == nullptr) return;
    const int w = std::min<int>(x + static_cast<int>(image->width), WindowWidth) - std::max(x, 0);
    const int h = std::min<int>(y + static_cast<int>(image->height), WindowHeight) - std::max(y, 0);
    if (w > 0 && h > 0) {
      blits += 1;
      pixels += static_cast<double>(w) * h;
    }
  });
}

// The block view walked as drawScene walks it (the same level scan, the same skips), so that
// the floor and SDL differ from drawScene only in their blits.
template <typename Blit>
void walkBlockViewAsDrawn(const Viewer& v, Blit&& blit) {
  const Kernel kernel = bestKernel();
  const int lowest = v.view.lowestShownLevel;
  for (int i = 0; i <= v.drawOrder.last; ++i) {
    const DrawOrderEntry& e = v.drawOrder.entries[i];
    const int gx = v.view.camX + e.dx;
    const int gy = v.view.camY + e.dy;
    if (gx < 0 || gx > GridMaxX || gy < 0 || gy > GridMaxY) continue;
    const std::uint8_t* column = columnCells(v.grid, gx, gy);
    std::uint64_t levels = drawnLevelMask(column, kernel);
    const int x = e.sx + v.view.scrollX;
    const int y = e.sy + v.view.scrollY;
    while (levels != 0) {
      const int level = __builtin_ctzll(levels) + 1;
      levels &= levels - 1;
      const int kind = column[level];
      const int lift = 8 * (level - lowest);
      const int left = kind == Tree || kind == SnowyTree ? 8 : 0;
      const int up = kind == Grass ? 8 : left == 8 ? 16 : 0;
      if (kind < BlockImageSlots) blit(x - left, y - lift - up, kind);
      if (i == v.drawOrder.centre) blit(e.sx - 8, e.sy - 16 - lift, MarkerSlot);
    }
  }
}

enum class Renderer { Fast, FastSse2, FastScalar, Reference, Sdl, CopyFloor };

void runScene(benchmark::State& state, int cameraIndex, Renderer renderer) {
  Bench& b = bench();
  if (!b.ready) {
    state.SkipWithError("no world: the sprites or the grid could not be had");
    return;
  }
  Viewer& v = *b.viewer;
  v.view.camX = b.cameras[cameraIndex].camX;
  v.view.camY = b.cameras[cameraIndex].camY;
  const Kernel kernel = renderer == Renderer::FastSse2     ? Kernel::Sse2
                             : renderer == Renderer::FastScalar ? Kernel::Scalar
                                                                : bestKernel();
  prepareSceneCache(v.sceneCache, v.images, kernel);
  Framebuffer& fb = b.window->framebuffer();
  for (auto _ : state) {
    clearWindow(fb);
    switch (renderer) {
      case Renderer::Fast:
      case Renderer::FastSse2:
      case Renderer::FastScalar:
        drawScene(fb, v);
        break;
      case Renderer::Reference:
        referenceScene(fb, v);
        break;
      case Renderer::Sdl: {
        SDL_Rect at{MinimapLeft, 0, 0, 0};
        SDL_BlitSurface(b.minimap, nullptr, b.screen, &at);
        drawCircle(fb, MinimapLeft + v.view.camX / 4.0, v.view.camY / 4.0, 7, 0xFFFF0000u);
        walkBlockViewAsDrawn(v, [&](int x, int y, int slot) {
          if (b.sprites[slot] == nullptr) return;
          SDL_Rect to{x, y, 0, 0};
          SDL_BlitSurface(b.sprites[slot], nullptr, b.screen, &to);
        });
        break;
      }
      case Renderer::CopyFloor:
        drawMapsLiterally(fb, v);
        walkBlockViewAsDrawn(v, [&](int x, int y, int slot) { blitCopy(fb, x, y, v.images.slots[slot]); });
        break;
    }
    benchmark::DoNotOptimize(fb.pixels[WindowWidth * 350 + 400]);
    benchmark::ClobberMemory();
  }
  double blits = 0, pixels = 0;
  countBlits(v, blits, pixels);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["blits"] = blits;
  state.counters["Mpixels"] = pixels / 1e6;
  state.counters["camX"] = v.view.camX;
  state.counters["camY"] = v.view.camY;
}

#define SCENE_BENCH(name, renderer)                                           \
  BENCHMARK_CAPTURE(runScene, name##_sea, 0, renderer)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(runScene, name##_high, 1, renderer)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(runScene, name##_corner, 2, renderer)->Unit(benchmark::kMillisecond)

SCENE_BENCH(drawScene, Renderer::Fast);
SCENE_BENCH(drawSceneSse2, Renderer::FastSse2);
SCENE_BENCH(drawSceneScalarKernel, Renderer::FastScalar);
SCENE_BENCH(copyFloor, Renderer::CopyFloor);
SCENE_BENCH(sdlBlitSurface, Renderer::Sdl);
SCENE_BENCH(reference, Renderer::Reference);

// The real window's frame loop, with the picture moving every pass (the fine scroll toggled
// between two rows, so every pass draws and shows) and standing still (nothing to draw after
// the first pass), against a loop that only shows a full frame and pauses 1 ms, in one window
// (SDL is started once per process). "cpu ms" is the whole process's CPU time a pass, every
// thread included.
Window* sharedWindow(std::string& error) {
  static std::unique_ptr<Window> window;
  static std::string openError;
  static bool tried = false;
  if (!tried) {
    tried = true;
    window = openSdlWindow(WindowWidth, WindowHeight, openError);
  }
  error = openError;
  return window.get();
}

enum class WindowLoop { Moving, Still, PresentOnly };

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void runWindowLoop(benchmark::State& state, WindowLoop loop) {
  Bench& b = bench();
  if (!b.ready) {
    state.SkipWithError("no world");
    return;
  }
  std::string error;
  Window* window = sharedWindow(error);
  if (window == nullptr) {
    state.SkipWithError(("no window: " + error).c_str());
    return;
  }
  Viewer& v = *b.viewer;
  v.view.camX = b.cameras[1].camX;
  v.view.camY = b.cameras[1].camY;
  prepareSceneCache(v.sceneCache, v.images);
  forgetShownScene(v);
  Services services = realServices();
  Framebuffer& fb = window->framebuffer();
  clearWindow(fb);
  drawScene(fb, v);
  const double cpuBefore = processCpuSeconds();
  for (auto _ : state) {
    if (loop == WindowLoop::PresentOnly) {
      window->beginFrame();
      fb.changed = true;
      window->endFrame();
      sleepMs(services.clock, 1);
    } else {
      if (loop == WindowLoop::Moving) v.view.scrollY ^= 1;
      runFrame(v, *window, services);
    }
  }
  const double cpu = processCpuSeconds() - cpuBefore;
  v.view.scrollY = 0;
  state.SetLabel(presentPathOf(*window) == PresentPath::WindowSurface ? "window surface" : "texture");
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["cpu ms"] = 1000.0 * cpu / static_cast<double>(state.iterations());
}

BENCHMARK_CAPTURE(runWindowLoop, frameLoopMoving, WindowLoop::Moving)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK_CAPTURE(runWindowLoop, frameLoopStill, WindowLoop::Still)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK_CAPTURE(runWindowLoop, presentOnly, WindowLoop::PresentOnly)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace
