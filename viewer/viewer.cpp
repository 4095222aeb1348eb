#include "viewer/viewer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file_io.h"
#include "png/png_decoder.h"
#include "viewer/commands.h"
#include "viewer/draw_order.h"
#include "viewer/scene.h"
#include "viewer/status_line.h"

const SpriteFile SpriteFiles[SpriteFileCount] = {
    {1, "Ashvale/Tree_2.png"},
    {2, "Ashvale/Tree_4 Snowy.png"},
    {3, "Ashvale/Block_Dirt small.png"},
    {4, "Ashvale/Block_Dirt_wGrass1 small.png"},
    {5, "Ashvale/Block_Water small.png"},
    {7, "Ashvale/Block_Dirt_wGrass1 and Snow small.png"},
    {9, "Ashvale/Block_Water Deep small.png"},
    {MarkerSlot, "Thornkin/Goblin_32x32.png"},
};

Services realServices() {
  Services services;
  services.random.engine.seed(steadyNanoseconds());
  return services;
}

Services replayServices(std::uint64_t seed) {
  Services services;
  services.clock = simulatedClock();
  services.random = randomWithFixedSeed(seed);
  return services;
}

namespace {
// Null with `why` set when the file cannot be read or declares more than `maxSide` pixels
// either way (0 for no such limit); otherwise the decode, with `why` still null.
ImageBuffer* loadBoundedImage(const char* path, std::uint32_t maxSide, const char*& why, std::string& tooLarge) {
  why = nullptr;
  std::int64_t size = 0;
  std::uint8_t* bytes = nullptr;
  if (const int error = readRegularFile(path, MaxFileBytes - 1, bytes, size); error != 0) {
    why = error == EFBIG ? pngFailureText(PngFailure::FileTooLarge) : fileErrorText(error);
    return nullptr;
  }
  std::uint32_t width = 0, height = 0;
  if (maxSide != 0 && peekPngSize(bytes, size, width, height) && (width > maxSide || height > maxSide)) {
    std::free(bytes);
    tooLarge = "it is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, larger than the " +
               std::to_string(maxSide) + " x " + std::to_string(maxSide) + " a sprite may be";
    why = tooLarge.c_str();
    return nullptr;
  }
  PngFailure reason = PngFailure::None;
  ImageBuffer* image = decodePngMemoryWithReason(bytes, size, reason);
  std::free(bytes);
  why = image != nullptr ? nullptr : pngFailureText(reason);
  return image;
}
}  // namespace

ImageBuffer* loadImageFile(const char* path, const char*& why) {
  std::string unused;
  return loadBoundedImage(path, 0, why, unused);
}

bool prepareViewer(Viewer& viewer, const char* spriteFolder, SpriteLoadReport& report) {
  if (viewer.grid.cells == nullptr && !createBlockGrid(viewer.grid)) return false;
  viewer.drawOrder = DrawOrderTable{};
  viewer.images = BlockImageTable{};
  for (int i = 0; i < SpriteFileCount; ++i) {
    const std::string path = spriteFolder != nullptr ? std::string(spriteFolder) + "/" + SpriteFiles[i].path
                                                     : std::string(SpriteFiles[i].path);
    const char* why = nullptr;
    std::string tooLarge;
    viewer.images.slots[SpriteFiles[i].slot] = loadBoundedImage(path.c_str(), MaxSpriteSide, why, tooLarge);
    report.why[i] = why != nullptr ? why : "";
  }
  prepareSceneCache(viewer.sceneCache, viewer.images);
  initHeights(viewer.grid);
  buildDrawOrderTable(viewer.drawOrder);
  return true;
}

void printSpriteFailures(std::FILE* out, const char* prefix, const char* folder, const SpriteLoadReport& report) {
  for (int i = 0; i < SpriteFileCount; ++i) {
    if (report.why[i].empty()) continue;
    std::fprintf(out, "%s: cannot load sprite \"%s\" in \"%s\": %s; its blocks are not drawn\n", prefix,
                 SpriteFiles[i].path, folder, report.why[i].c_str());
  }
}

// A failure names the working folder the sprites were looked for in, since starting the program
// from the wrong folder is the usual cause, and the reason.
bool prepareViewer(Viewer& viewer, std::FILE* diagnostics) {
  SpriteLoadReport report;
  if (!prepareViewer(viewer, nullptr, report)) return false;
  if (diagnostics != nullptr) {
    char folder[PathCapacity];
    const char* where = getcwd(folder, sizeof folder) != nullptr ? folder : "the working folder";
    printSpriteFailures(diagnostics, "isoterra", where, report);
  }
  return true;
}

bool anyBlockSprite(const BlockImageTable& images) {
  for (int slot = 0; slot < BlockImageSlots; ++slot) {
    // With only the marker's image loaded the answer is still false.
    if (slot != MarkerSlot && images.slots[slot] != nullptr) return true;
  }
  return false;
}

RunEnd startWorld(Viewer& viewer, Window& window, Services& services) {
  clearWindow(window.framebuffer());
  const GenerationEnd end =
      generateWorld(viewer.grid, viewer.stats, viewer.minimap, window, services.random, services.clock);
  // Both early ends return before the view and counter are reset, so those keep their earlier
  // values.
  if (end == GenerationEnd::CloseRequested) return RunEnd{true, 0};
  if (end == GenerationEnd::OutOfMemory) return RunEnd{true, 1};
  viewer.view = ViewState{};
  viewer.counter = FrameCounter{};
  // The generation run drew its overview where the first frame goes.
  forgetShownScene(viewer);
  return RunEnd{};
}

void forgetShownScene(Viewer& viewer) { viewer.shownScene = SceneKey{}; }

namespace {
// Hold, clear, scene and show; a still picture is neither drawn nor shown again, which is
// what keeps an idle window from costing a core. The window shows the framebuffer again by
// itself when the screen lost its contents.
void drawFrame(Viewer& viewer, Window& window) {
  Framebuffer& fb = window.framebuffer();
  const SceneKey key = sceneKeyOf(fb, viewer);
  // An equal key means the framebuffer already holds this picture. A default SceneKey has drawn ==
  // false, which is how forgetShownScene forces the next draw.
  if (!viewer.drawEveryFrame && key == viewer.shownScene) return;
  window.beginFrame();
  clearWindow(fb, viewer.sceneCache.kernel);
  drawScene(fb, viewer);
  window.endFrame();
  viewer.shownScene = key;
}
}  // namespace

// Drawing comes first, so a camera move or edit made later in this pass is seen in the next one.
// The counter ticks even when drawFrame skips its work, so the rate shown is of passes, not of
// pictures drawn.
RunEnd runFrame(Viewer& viewer, Window& window, Services& services) {
  drawFrame(viewer, window);
  tickFrameCounter(viewer.counter, services.clock);
  pollMouse(viewer, window);
  buildStatusLine(viewer);
  // Tests the same mouse reading the status line was built from, so the " MiniMap! " mark and the
  // jump agree.
  if (minimapHit(viewer.mouse)) jumpToMinimap(viewer.view, viewer.mouse);
  window.setWindowTitle(viewer.statusLine.text);
  sleepMs(services.clock, 1);
  // The camera move is collected here and reaches the view only if the command did not end the
  // run.
  PendingCamera pending;
  const RunEnd end = runKeyCommand(viewer, window, pending);
  if (end.ended) return end;
  acceptCameraMove(viewer.view, pending);
  return RunEnd{};
}

void releaseViewer(Viewer& viewer) {
  // The cache goes first: its sprites are keyed by the images' addresses.
  releaseSceneCache(viewer.sceneCache);
  // Taken by reference so that the null is written into the table itself and no slot keeps a
  // released image's address.
  for (ImageBuffer*& image : viewer.images.slots) {
    releaseImage(image);
    image = nullptr;
  }
  releaseImage(viewer.minimap);
  viewer.minimap = nullptr;
  releaseBlockGrid(viewer.grid);
}
