// Everything the viewer owns for one run, as one plain record: the world, its statistics,
// the images, the fixed tables and the per-frame state. Tests build one in a few lines.
#pragma once
#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "platform/random.h"
#include "platform/text.h"
#include "platform/window.h"
#include "viewer/scene_cache.h"
#include "viewer/view_state.h"
#include "viewer/world_file.h"
#include "world/block_grid.h"
#include "world/world_generation.h"

struct Viewer {
  BlockGrid grid;
  WorldStats stats;
  ImageBuffer* minimap = nullptr;
  BlockImageTable images;
  SceneCache sceneCache;
  DrawOrderTable drawOrder;
  ViewState view;
  FrameCounter counter;
  MouseState mouse;
  TextLine statusLine;
  WorldFileSettings worldFile;
  std::uint64_t gridEdits = 0;  // counts every command that may have changed the grid's cells
  SceneKey shownScene;          // what the framebuffer's picture was drawn from
  // Tests and benchmarks only: draw every pass, also when it would give the same picture.
  bool drawEveryFrame = false;
};

struct Services {
  Clock clock;
  Random random;
};

// The real clock and a source seeded from it.
Services realServices();
// The headless runner's: a simulated clock and a fixed seed.
Services replayServices(std::uint64_t seed);

// Sprite files relative to the working directory, in load order, with their slots.
struct SpriteFile {
  int slot;
  const char* path;
};
constexpr int SpriteFileCount = 8;
extern const SpriteFile SpriteFiles[SpriteFileCount];

// A PNG file through the program's file rule (regular files only, a FIFO never waited on)
// and decoder. Null with `why` saying it in words (the file's error, a size beyond the caps,
// want of memory, or a file the loader does not accept); the caller owns the image.
ImageBuffer* loadImageFile(const char* path, const char*& why);

// The largest sprite side start-up loads. Every frame blits about ten thousand sprites, so its
// cost grows with their area: sprites of this side cost about 5 times the shipped 16 and 32
// pixel ones (10 ms a frame), twice the side 4 times more, and two 8192 x 8192 sprites took
// the tool 800 MB and its map some minutes. Larger ones are refused, in one line each, before
// they are decoded.
constexpr std::uint32_t MaxSpriteSide = 128;

// Why each of SpriteFiles did not load, in the same order (empty for one that loaded).
struct SpriteLoadReport {
  std::string why[SpriteFileCount];
};

// Start-up before the window opens: tables cleared, sprites loaded from `spriteFolder` (null
// for the working directory), initial heights, draw order. `report` tells the caller which
// sprites did not load, for it to say in its own voice. False only when the grid's memory
// cannot be had.
bool prepareViewer(Viewer& viewer, const char* spriteFolder, SpriteLoadReport& report);

// The program's start-up: the sprites from the working directory, each one that does not load
// named on `diagnostics` (may be null) in the program's voice.
bool prepareViewer(Viewer& viewer, std::FILE* diagnostics);

// One line for each sprite that did not load: "PREFIX: cannot load sprite "PATH" in "FOLDER":
// REASON; its blocks are not drawn".
void printSpriteFailures(std::FILE* out, const char* prefix, const char* folder, const SpriteLoadReport& report);

// Whether any block kind has its sprite (the camera's marker does not count).
bool anyBlockSprite(const BlockImageTable& images);

struct RunEnd {
  bool ended = false;
  int exitCode = 0;
};

// Start-up after the window is open: clear, generation run, initial view. Ends the program
// with 0 on a close request, with 1 when the generation run cannot get its working memory.
RunEnd startWorld(Viewer& viewer, Window& window, Services& services);

// One pass of the frame loop; `ended` when the program ends in it. The clear, the scene and
// the show are skipped when the framebuffer already holds the picture they would give: change
// the grid only through the key commands (or count the change in viewer.gridEdits), and call
// forgetShownScene after drawing into the framebuffer between passes.
RunEnd runFrame(Viewer& viewer, Window& window, Services& services);

// The next pass draws its picture whatever the last one showed.
void forgetShownScene(Viewer& viewer);

// Releases what prepareViewer and startWorld made (the program itself never needs to).
void releaseViewer(Viewer& viewer);
