// A pass whose picture would come out the same is not drawn again. Each input of the scene
// redraws and nothing else does; and over long random scripts (camera keys held, fine scrolls,
// edits aimed at visible blocks and at random places, brush and level keys, saves and loads,
// the pointer wandering, leaving and dragging over the minimap) the framebuffer after every
// pass equals that of a viewer of the same world that draws every pass, on every blend kernel.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernels.h"
#include "scratch_folder.h"
#include "viewer/scene.h"
#include "viewer_rig.h"

namespace {
bool samePixels(const Framebuffer& a, const Framebuffer& b) {
  return a.width == b.width && a.height == b.height &&
         std::memcmp(a.pixels, b.pixels, sizeof(std::uint32_t) * a.width * a.height) == 0;
}

// No frame leaves this in a pixel: the clear is opaque, the minimap and the ring are copied
// opaque, and a blend over an opaque pixel keeps its alpha at 192 or more.
constexpr std::uint32_t ProbeColour = 0x01020304u;

// Runs one pass and tells whether it drew: a drawn frame begins with the clear, which wipes a
// probe pixel; a skipped one leaves the framebuffer alone, and the pixel is put back.
template <typename Pass>
bool passDraws(Framebuffer& fb, Pass pass) {
  std::uint32_t& corner = framebufferRow(fb, fb.height - 1)[0];
  const std::uint32_t kept = corner;
  corner = ProbeColour;
  pass();
  if (corner != ProbeColour) return true;
  corner = kept;
  return false;
}

struct ChangeCase {
  const char* name;
  MouseState mouse;
  KeyText key;
  std::function<void(Viewer&)> poke;  // a change made straight before the pass, or none
  long framesDrawn;                   // over this pass and a quiet one after it
};

const ChangeCase ChangeCases[] = {
    {"nothing", noPointer(), {}, nullptr, 0},
    {"the pointer moves", pointerAt(700, 300), {}, nullptr, 0},
    {"right and middle held over the minimap", pointerAt(900, 100, 6), {}, nullptr, 0},
    {"a camera key", noPointer(), extendedKey('H'), nullptr, 1},
    {"a camera key the grid's edge refuses", noPointer(), extendedKey('K'), nullptr, 0},
    {"a fine scroll", noPointer(), singleKey('t'), nullptr, 1},
    {"a sideways scroll", noPointer(), singleKey('g'), nullptr, 1},
    {"space on a grid column", pointerAt(700, 300), singleKey(' '), nullptr, 1},
    {"space without a pointer", noPointer(), singleKey(' '), nullptr, 0},
    {"\"/\" on a grid column", pointerAt(3, 4), singleKey('/'), nullptr, 1},
    {"the brush kind", noPointer(), singleKey(','), nullptr, 0},
    {"the edit level", noPointer(), singleKey('a'), nullptr, 0},
    {"a failed save", noPointer(), singleKey('s'), nullptr, 0},
    {"a failed load, which may still have cleared cells", noPointer(), singleKey('l'), nullptr, 1},
    {"an unknown key", noPointer(), singleKey('x'), nullptr, 0},
    {"a minimap click, held over the same place", pointerAt(900, 100, 1), {}, nullptr, 1},
    {"the camera set from outside", noPointer(), {}, [](Viewer& v) { v.view.camY = 40; }, 1},
    {"the highest shown level", noPointer(), {}, [](Viewer& v) { v.view.highestShownLevel = 30; }, 1},
    {"the lowest shown level", noPointer(), {}, [](Viewer& v) { v.view.lowestShownLevel = 2; }, 1},
    {"an edit counted by hand", noPointer(), {}, [](Viewer& v) { ++v.gridEdits; }, 1},
    {"the shown scene forgotten", noPointer(), {}, [](Viewer& v) { forgetShownScene(v); }, 1},
    {"the centre entry", noPointer(), {}, [](Viewer& v) { v.drawOrder.centre = 4000; }, 1},
    {"drawing every pass", noPointer(), {}, [](Viewer& v) { v.drawEveryFrame = true; }, 2},
};

TEST(FrameSkip, EachInputOfTheSceneRedrawsAndNothingElse) {
  for (const ChangeCase& row : ChangeCases) {
    SCOPED_TRACE(row.name);
    ViewerRig rig;
    ASSERT_TRUE(rig.ready());
    Viewer& v = rig.v();
    v.worldFile.fileName = "/nonexistent-folder/TestMap.map";
    // Some blocks to see: a visible half-transparent block on every column near the start.
    for (int x = 0; x < 20; ++x) {
      for (int y = 0; y < 20; ++y) {
        cellAt(v.grid, x, y, 1) = Dirt;
        cellAt(v.grid, x, y, FlagCellBase + 1) = 1;
      }
    }
    v.images.slots[Dirt] = createImage(16, 16, 0x80C08040u);
    Framebuffer& fb = rig.window.framebuffer();
    RunEnd end;
    ASSERT_TRUE(passDraws(fb, [&] { end = rig.frame(noPointer()); }));
    ASSERT_FALSE(passDraws(fb, [&] { end = rig.frame(noPointer()); }));
    if (row.poke) row.poke(v);
    long drawn = passDraws(fb, [&] { end = rig.frame(row.mouse, row.key); }) ? 1 : 0;
    ASSERT_FALSE(end.ended);
    drawn += passDraws(fb, [&] { end = rig.frame(row.mouse); }) ? 1 : 0;
    ASSERT_FALSE(end.ended);
    EXPECT_EQ(drawn, row.framesDrawn);
    HeadlessWindow redrawn(WindowWidth, WindowHeight);
    clearWindow(redrawn.framebuffer());
    drawScene(redrawn.framebuffer(), v);
    EXPECT_TRUE(samePixels(rig.window.framebuffer(), redrawn.framebuffer()));
  }
}

// The generation run draws its overview into the framebuffer, and its new minimap may get the
// old one's address: the first pass after it draws, also with the camera where it was.
TEST(FrameSkip, FirstPassAfterStartWorldDraws) {
  ViewerRig rig;
  ASSERT_TRUE(rig.ready());
  ASSERT_FALSE(rig.frame(noPointer()).ended);
  // The run makes a minimap of its own; the program has none before it.
  releaseImage(rig.v().minimap);
  rig.v().minimap = nullptr;
  ASSERT_FALSE(startWorld(rig.v(), rig.window, rig.services).ended);
  RunEnd end;
  EXPECT_TRUE(passDraws(rig.window.framebuffer(), [&] { end = rig.frame(noPointer()); }));
  ASSERT_FALSE(end.ended);
  HeadlessWindow redrawn(WindowWidth, WindowHeight);
  clearWindow(redrawn.framebuffer());
  drawScene(redrawn.framebuffer(), rig.v());
  EXPECT_TRUE(samePixels(rig.window.framebuffer(), redrawn.framebuffer()));
}

// The scalar kernel draws several times slower than the vector ones, and a sanitizer build
// five to twenty times slower again.
int scriptFrames(Kernel kernel) {
#if defined(__SANITIZE_ADDRESS__)
  const int frames = 600;
#else
  const int frames = 1200;
#endif
  return kernel == Kernel::Scalar ? frames / 4 : frames;
}

// A viewer on the generated world of one seed, with the sprites, as the program starts.
struct GeneratedViewer {
  std::unique_ptr<Viewer> viewer = std::make_unique<Viewer>();
  HeadlessWindow window{WindowWidth, WindowHeight};
  Services services;
  std::vector<std::string> titles;
  std::string worldFile;
  bool ready = false;

  GeneratedViewer(std::uint64_t seed, Kernel kernel, bool drawEveryFrame, const std::string& file)
      : services(replayServices(seed)), worldFile(file) {
    window.recordTitlesIn(&titles);
    if (!prepareViewer(*viewer, stderr)) return;
    prepareSceneCache(viewer->sceneCache, viewer->images, kernel);
    viewer->drawEveryFrame = drawEveryFrame;
    viewer->worldFile.fileName = worldFile.c_str();
    viewer->worldFile.diagnostics = nullptr;
    ready = !startWorld(*viewer, window, services).ended;
  }
  ~GeneratedViewer() { releaseViewer(*viewer); }
  GeneratedViewer(const GeneratedViewer&) = delete;
  GeneratedViewer& operator=(const GeneratedViewer&) = delete;

  // One pass with this input; false when it ends the program. Counts the frames it draws.
  bool frame(const MouseState& mouse, const KeyText& key) {
    window.setMouse(mouse);
    if (key.length != 0) window.pushKey(key);
    RunEnd end;
    if (passDraws(window.framebuffer(), [&] { end = runFrame(*viewer, window, services); })) ++framesDrawn;
    return !end.ended;
  }
  long framesDrawn = 0;
};

struct FrameInput {
  MouseState mouse;
  KeyText key;
};

// Input with a person's habits. Now and then it aims an edit at the highest visible block of a
// column near the camera: the pointer on the column, A or Z until the edit level is the block's,
// then space or "/", so that edits change the picture and not only the grid.
class ScriptInput {
 public:
  ScriptInput(std::uint64_t seed, int frames) : rng(seed), frames(frames) {}

  FrameInput next(const Viewer& viewer, int frame) {
    if (aiming) return aimedKey(viewer);
    if (frame == frames / 4 || frame == 3 * frames / 4) return {mouse, singleKey('s')};
    // Reading the screen: the pointer and the keys rest.
    if (quiet > 0) {
      --quiet;
      return {mouse, {}};
    }
    movePointer();
    if (held > 0) {
      --held;
      return {mouse, heldKey};
    }
    const double pick = uniform();
    if (pick < 0.06) quiet = between(5, 60);
    if (pick < 0.40) return {mouse, {}};
    if (pick < 0.52) return hold(extendedKey(from(CameraLetters)), 5, 60);
    if (pick < 0.62) return hold(singleKey(from(ScrollBytes)), 1, 20);
    if (pick < 0.74 && aimAt(viewer)) return aimedKey(viewer);
    if (pick < 0.80) return {mouse, singleKey(uniform() < 0.5 ? ' ' : '/')};
    if (pick < 0.86) return {mouse, singleKey(from(BrushAndLevelBytes))};
    if (pick < 0.88) return {mouse, singleKey('l')};
    return {mouse, singleKey(from(OtherBytes))};
  }

 private:
  static constexpr std::uint8_t CameraLetters[] = {'G', 'H', 'I', 'K', 'M', 'O', 'P', 'Q'};
  static constexpr std::uint8_t ScrollBytes[] = {'t', 'v', 'f', 'g', 'T', 'V', 'F', 'G'};
  static constexpr std::uint8_t BrushAndLevelBytes[] = {',', '.', 'a', 'z'};
  static constexpr std::uint8_t OtherBytes[] = {'x', 'q', '1', 13, 8};

  double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
  template <std::size_t N>
  std::uint8_t from(const std::uint8_t (&choices)[N]) {
    return choices[between(0, static_cast<int>(N) - 1)];
  }

  FrameInput hold(const KeyText& key, int shortest, int longest) {
    heldKey = key;
    held = between(shortest, longest) - 1;
    return {mouse, key};
  }

  void movePointer() {
    if (dragFrames > 0) {
      --dragFrames;
      mouse.x = std::clamp(mouse.x + between(-30, 30), 856, WindowWidth - 1);
      mouse.y = std::clamp(mouse.y + between(-20, 20), 0, 255);
      return;
    }
    const double pick = uniform();
    if (pick < 0.04) {
      dragFrames = between(3, 30);
      mouse = {between(856, WindowWidth - 1), between(0, 255), uniform() < 0.8 ? 1 : 7};
    } else if (pick < 0.14) {
      static constexpr int OtherButtons[] = {0, 0, 0, 2, 4, 6};
      mouse = {between(0, WindowWidth - 1), between(0, WindowHeight - 1), OtherButtons[between(0, 5)]};
    } else if (pick < 0.17) {
      mouse = noPointer();
    }
  }

  bool aimAt(const Viewer& viewer) {
    const int x = viewer.view.camX + between(-20, 20);
    const int y = viewer.view.camY + between(-20, 20);
    // The pointer's window coordinates are the edited column.
    if (x < 0 || y < 0 || x >= WindowWidth || y >= WindowHeight || !insideGrid(x, y)) return false;
    for (int level = MaxLevel; level >= 1; --level) {
      if ((cellAt(viewer.grid, x, y, FlagCellBase + level) & 1) != 0 && cellAt(viewer.grid, x, y, level) != Air) {
        aiming = true;
        targetLevel = level;
        editKey = singleKey(uniform() < 0.5 ? ' ' : '/');
        mouse = pointerAt(x, y);
        return true;
      }
    }
    return false;
  }

  FrameInput aimedKey(const Viewer& viewer) {
    if (viewer.view.editLevel < targetLevel) return {mouse, singleKey('a')};
    if (viewer.view.editLevel > targetLevel) return {mouse, singleKey('z')};
    aiming = false;
    return {mouse, editKey};
  }

  std::mt19937_64 rng;
  int frames;
  int quiet = 0;
  MouseState mouse = noPointer();
  KeyText heldKey;
  int held = 0;
  int dragFrames = 0;
  bool aiming = false;
  int targetLevel = 0;
  KeyText editKey;
};

bool sameView(const ViewState& a, const ViewState& b) {
  return a.camX == b.camX && a.camY == b.camY && a.scrollX == b.scrollX && a.scrollY == b.scrollY &&
         a.editLevel == b.editLevel && a.brushKind == b.brushKind;
}

class FrameSkipScript : public testing::TestWithParam<Kernel> {};

TEST_P(FrameSkipScript, EveryPassLeavesThePictureOfARedraw) {
  ASSERT_EQ(chdir(ISOTERRA_SOURCE_DIR "/assets"), 0);
  ScratchFolder folder(2 * GridBytes);
  if (folder.path.empty()) GTEST_SKIP() << folder.skipReason;
  // Both save to one file: their grids are equal whenever either saves.
  const std::string file = folder.path + "/" + WorldFileName;
  const std::uint64_t seed = 20 + static_cast<std::uint64_t>(GetParam());
  GeneratedViewer skipping(seed, GetParam(), false, file);
  GeneratedViewer drawing(seed, GetParam(), true, file);
  ASSERT_TRUE(skipping.ready && drawing.ready);
  ASSERT_TRUE(samePixels(skipping.window.framebuffer(), drawing.window.framebuffer()));

  const int frames = scriptFrames(GetParam());
  ScriptInput script(seed, frames);
  const Framebuffer& shown = drawing.window.framebuffer();
  std::vector<std::uint32_t> previous(shown.pixels, shown.pixels + shown.width * shown.height);
  ViewState previousView = drawing.viewer->view;
  int editsSeen = 0;
  for (int frame = 0; frame < frames; ++frame) {
    const FrameInput input = script.next(*drawing.viewer, frame);
    ASSERT_TRUE(skipping.frame(input.mouse, input.key));
    ASSERT_TRUE(drawing.frame(input.mouse, input.key));
    ASSERT_TRUE(samePixels(skipping.window.framebuffer(), shown)) << "frame " << frame;
    ASSERT_TRUE(sameView(skipping.viewer->view, drawing.viewer->view)) << "frame " << frame;
    ASSERT_EQ(skipping.titles.back(), drawing.titles.back()) << "frame " << frame;
    // A picture that changed under a still camera and scroll shows an edit or a load.
    const ViewState& view = drawing.viewer->view;
    const bool stillView = view.camX == previousView.camX && view.camY == previousView.camY &&
                           view.scrollX == previousView.scrollX && view.scrollY == previousView.scrollY;
    if (stillView && std::memcmp(previous.data(), shown.pixels, previous.size() * sizeof(std::uint32_t)) != 0) {
      ++editsSeen;
    }
    std::memcpy(previous.data(), shown.pixels, previous.size() * sizeof(std::uint32_t));
    previousView = view;
  }
  EXPECT_EQ(skipping.titles, drawing.titles);
  EXPECT_EQ(std::memcmp(skipping.viewer->grid.cells, drawing.viewer->grid.cells, GridBytes), 0);
  // The script must have exercised both sides: passes skipped, and edits that showed.
  const long drawn = skipping.framesDrawn;
  EXPECT_EQ(drawing.framesDrawn, frames);
  EXPECT_LT(drawn, frames * 9 / 10);
  EXPECT_GT(drawn, frames / 10);
  EXPECT_GE(editsSeen, 3);
  std::printf("%d passes, %ld drawn, %d showed an edit or a load\n", frames, drawn, editsSeen);
}

INSTANTIATE_TEST_SUITE_P(Kernels, FrameSkipScript, testing::ValuesIn(machineKernels()), kernelParamName);
}  // namespace
