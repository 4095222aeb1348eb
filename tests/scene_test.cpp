// The scene against a plain reference renderer, pixel for pixel, and the placement rules of
// the block view checked against blits at literally given positions.
#include "viewer/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <unistd.h>

#include "kernels.h"
#include "platform/window_headless.h"
#include "scene_reference.h"
#include "viewer/draw_order.h"

namespace {

constexpr std::uint32_t Red = 0xFFFF0000u;

// A sprite in the PNG loader's layout (pitch a multiple of 32) with transparent runs, opaque
// and partial pixels in random places.
ImageBuffer* randomSprite(int width, int height, std::mt19937& rng) {
  ImageBuffer* image = allocateImage(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t pick = rng() % 10;
      const std::uint32_t alpha = pick < 4 ? 0 : pick < 7 ? 255 : rng() % 256;
      imageRow(image, y)[x] = (alpha << 24) | (rng() & 0xFFFFFFu);
    }
  }
  return image;
}

struct Picture {
  std::vector<std::uint32_t> pixels;
  Framebuffer fb;
  Picture() : pixels(static_cast<std::size_t>(WindowWidth) * WindowHeight) {
    fb.pixels = pixels.data();
    fb.width = WindowWidth;
    fb.height = WindowHeight;
    fb.stride = WindowWidth;
    clearWindow(fb);
  }
};

::testing::AssertionResult samePicture(const Picture& a, const Picture& b) {
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    if (a.pixels[i] != b.pixels[i]) {
      return ::testing::AssertionFailure() << "first difference at (" << i % WindowWidth << ", " << i / WindowWidth
                                           << "): " << std::hex << a.pixels[i] << " vs " << b.pixels[i];
    }
  }
  return ::testing::AssertionSuccess();
}

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    viewer = std::make_unique<Viewer>();
    ASSERT_TRUE(createBlockGrid(viewer->grid));
    buildDrawOrderTable(viewer->drawOrder);
  }
  void TearDown() override {
    for (ImageBuffer*& image : viewer->images.slots) {
      releaseImage(image);
      image = nullptr;
    }
    releaseImage(viewer->minimap);
    releaseBlockGrid(viewer->grid);
  }

  void loadRandomImages(std::uint32_t seed) {
    std::mt19937 rng(seed);
    const struct {
      int slot, width, height;
    } sprites[] = {{1, 32, 32}, {2, 32, 32}, {3, 16, 16}, {4, 16, 24}, {5, 16, 16}, {7, 16, 16}, {9, 16, 16}, {10, 32, 32},
                   {99, 5, 3}};
    for (const auto& s : sprites) viewer->images.slots[s.slot] = randomSprite(s.width, s.height, rng);
    viewer->minimap = randomSprite(512, 256, rng);
  }

  // Solid sprites, so that one image's place is easy to tell from another's.
  void loadSolidImages() {
    const struct {
      int slot, width, height;
      std::uint32_t colour;
    } sprites[] = {{1, 32, 32, 0xFF00A000u}, {2, 32, 32, 0xFFE0E0FFu}, {3, 16, 16, 0xFF804000u}, {4, 16, 24, 0xFF00FF00u},
                   {5, 16, 16, 0x800000FFu}, {7, 16, 16, 0xFFFFFFFFu}, {9, 16, 16, 0xA0000080u}, {10, 32, 32, 0xFFFF00FFu}};
    for (const auto& s : sprites) viewer->images.slots[s.slot] = createImage(s.width, s.height, s.colour);
  }

  void prepare(Kernel kernel) { prepareSceneCache(viewer->sceneCache, viewer->images, kernel); }

  void setBlock(int x, int y, int level, std::uint8_t kind, std::uint8_t flag = 1) {
    kindAt(viewer->grid, x, y, level) = kind;
    cellAt(viewer->grid, x, y, FlagCellBase + level) = flag;
  }

  // Terrain in the columns a camera at (camX, camY) can see: dirt under grass or snow,
  // water over low ground, trees, the surface and any cliff face flagged, some stray flags.
  void buildTerrain(int camX, int camY, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double phase = unit(rng) * 6.28;
    auto heightOf = [&](int x, int y) {
      const double h = 22 + 14 * std::sin(x * 0.05 + phase) * std::cos(y * 0.07 - phase) + 8 * std::sin((x + y) * 0.13);
      return std::clamp(static_cast<int>(h), 2, 60);
    };
    forEachViewColumn(camX, camY, [&](int x, int y) {
      const int h = heightOf(x, y);
      std::uint8_t* c = columnCells(viewer->grid, x, y);
      for (int z = 0; z < ColumnCells; ++z) c[z] = 0;
      c[0] = static_cast<std::uint8_t>(h);
      for (int level = 1; level < h; ++level) c[level] = Dirt;
      c[h] = h >= SnowLevel ? SnowyGrass : Grass;
      int top = h;
      if (h < SeaLevel) {
        for (int level = h + 1; level < SeaLevel; ++level) c[level] = level == h + 1 ? Water : DeepWater;
        top = SeaLevel - 1;
      } else if (h < MaxLevel && unit(rng) < 0.15) {
        c[h + 1] = h >= SnowLevel ? SnowyTree : Tree;
        top = h + 1;
      }
      int lowestNeighbour = h;
      for (const auto& [ox, oy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
        lowestNeighbour = std::min(lowestNeighbour, heightOf(x + ox, y + oy));
      }
      for (int level = std::max(1, lowestNeighbour); level <= std::min(top, MaxLevel); ++level) c[FlagCellBase + level] = 1;
      if (unit(rng) < 0.05) c[FlagCellBase + 1 + static_cast<int>(rng() % 60)] = static_cast<std::uint8_t>(rng());
    });
  }

  void fillRandomBytes(int camX, int camY, std::uint32_t seed) {
    std::mt19937 rng(seed);
    forEachViewColumn(camX, camY, [&](int x, int y) {
      std::uint8_t* c = columnCells(viewer->grid, x, y);
      for (int z = 0; z < ColumnCells; ++z) c[z] = static_cast<std::uint8_t>(rng());
    });
  }

  template <typename F>
  void forEachViewColumn(int camX, int camY, F f) {
    for (int x = std::max(0, camX - 69); x <= std::min(GridMaxX, camX + 69); ++x) {
      for (int y = std::max(0, camY - 69); y <= std::min(GridMaxY, camY + 69); ++y) f(x, y);
    }
  }

  // The fast scene with every kernel, each against one reference picture; the number of
  // pixels the reference changed from the background.
  std::size_t expectMatchesReference() {
    Picture reference;
    referenceScene(reference.fb, *viewer);
    const std::size_t drawn = static_cast<std::size_t>(
        std::count_if(reference.pixels.begin(), reference.pixels.end(), [](std::uint32_t p) { return p != BackgroundColour; }));
    for (const Kernel kernel : machineKernels()) {
      SCOPED_TRACE(kernelName(kernel));
      prepare(kernel);
      Picture fast;
      drawScene(fast.fb, *viewer);
      EXPECT_TRUE(samePicture(fast, reference));
    }
    return drawn;
  }

  std::unique_ptr<Viewer> viewer;
};

struct Camera {
  const char* name;
  int camX, camY, scrollX, scrollY;
};

const Camera Cameras[] = {
    {"top-left corner", 0, 0, 0, 0},          {"bottom-right corner", 2048, 1024, 0, 0},
    {"top-right corner", 2048, 0, -15, 7},    {"bottom-left corner", 0, 1024, 15, -7},
    {"top edge", 1000, 0, 3, 0},              {"left edge", 0, 500, 0, 3},
    {"near the right edge", 2040, 700, 0, 0}, {"centre", 1024, 512, 0, 0},
    {"scrolled far down", 1024, 512, 0, 1000000000}, {"scrolled far up", 1024, 512, -3, -1000000000},
    {"scrolled off the left", 700, 300, -15, -600}, {"scrolled down a screen", 700, 300, 15, 650},
};

TEST_F(SceneTest, MatchesTheReferenceOnTerrain) {
  loadRandomImages(1);
  for (const Camera& camera : Cameras) {
    SCOPED_TRACE(camera.name);
    buildTerrain(camera.camX, camera.camY, 17);
    viewer->view.camX = camera.camX;
    viewer->view.camY = camera.camY;
    viewer->view.scrollX = camera.scrollX;
    viewer->view.scrollY = camera.scrollY;
    const std::size_t drawn = expectMatchesReference();
    // Even a corner camera shows a quarter of the view besides the 131,072 minimap pixels;
    // scrolled a screen away only the minimap, the ring and the goblin copies remain.
    if (std::abs(camera.scrollY) < 100) {
      EXPECT_GT(drawn, 200000u);
    }
    if (std::abs(camera.scrollY) > 100000) {
      EXPECT_LT(drawn, 131072u + 8000u);
    }
  }
}

// Cells the editing brush and foreign world files can hold: the goblin's own kind, kinds
// without an image and kinds past the end of the table, including in the camera's column.
TEST_F(SceneTest, MatchesTheReferenceWithEditedCells) {
  loadRandomImages(2);
  buildTerrain(300, 200, 5);
  viewer->view.camX = 300;
  viewer->view.camY = 200;
  const std::uint8_t kinds[] = {10, 6, 100, 255, 8, 26, 99};
  std::mt19937 rng(4);
  for (int n = 0; n < 400; ++n) {
    const int x = 300 + static_cast<int>(rng() % 137) - 68;
    const int y = 200 + static_cast<int>(rng() % 137) - 68;
    setBlock(x, y, 1 + static_cast<int>(rng() % 60), kinds[rng() % std::size(kinds)]);
  }
  for (int level = 20; level < 20 + static_cast<int>(std::size(kinds)); ++level) setBlock(300, 200, level, kinds[level - 20]);
  expectMatchesReference();
}

// Every byte random: heights past 60, flags with any bits, kinds of every value.
TEST_F(SceneTest, MatchesTheReferenceOnRandomBytes) {
  loadRandomImages(3);
  for (const Camera& camera : {Cameras[0], Cameras[6], Cameras[7], Cameras[8]}) {
    SCOPED_TRACE(camera.name);
    fillRandomBytes(camera.camX, camera.camY, 23);
    viewer->view.camX = camera.camX;
    viewer->view.camY = camera.camY;
    viewer->view.scrollX = camera.scrollX;
    viewer->view.scrollY = camera.scrollY;
    expectMatchesReference();
  }
}

// A cache prepared before the table changed must not draw the old images.
TEST_F(SceneTest, DrawsTheImagesNowInTheTable) {
  loadRandomImages(6);
  prepare(bestKernel());
  // The old image stays alive meanwhile, so the new one cannot take its address.
  ImageBuffer* old = viewer->images.slots[3];
  std::mt19937 rng(8);
  viewer->images.slots[3] = randomSprite(16, 16, rng);
  releaseImage(old);
  releaseImage(viewer->images.slots[4]);
  viewer->images.slots[4] = nullptr;
  buildTerrain(500, 500, 9);
  viewer->view.camX = 500;
  viewer->view.camY = 500;
  Picture reference, fast;
  referenceScene(reference.fb, *viewer);
  drawScene(fast.fb, *viewer);
  EXPECT_TRUE(samePicture(fast, reference));
}

TEST_F(SceneTest, LevelMaskOfEveryKernelMatchesTheLevelTests) {
  std::mt19937 rng(12);
  std::uint8_t column[ColumnCells];
  for (int n = 0; n < 20000; ++n) {
    for (std::uint8_t& cell : column) cell = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : rng());
    std::uint64_t expected = 0;
    for (int level = 1; level <= 60; ++level) {
      if ((column[63 + level] & 1) != 0 && column[level] != 0) expected |= std::uint64_t{1} << (level - 1);
    }
    for (const Kernel kernel : machineKernels()) {
      ASSERT_EQ(drawnLevelMask(column, kernel), expected) << kernelName(kernel);
    }
  }
}

// Generated worlds with the real sprites, as the program starts them.
TEST(GeneratedSceneTest, MatchesTheReferenceOnGeneratedWorlds) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(ISOTERRA_SOURCE_DIR "/assets"), 0);
  for (const std::uint64_t seed : {7u, 2024u}) {
    SCOPED_TRACE(seed);
    auto viewer = std::make_unique<Viewer>();
    ASSERT_TRUE(prepareViewer(*viewer, nullptr));
    for (const SpriteFile& sprite : SpriteFiles) ASSERT_NE(viewer->images.slots[sprite.slot], nullptr) << sprite.path;
    HeadlessWindow window(WindowWidth, WindowHeight);
    Services services = replayServices(seed);
    ASSERT_FALSE(startWorld(*viewer, window, services).ended);
    // The camera on the highest column, besides the fixed ones.
    Camera high{"highest column", 1, 1, 0, 0};
    for (int x = 1; x < GridMaxX; x += 3) {
      for (int y = 1; y < GridMaxY; y += 3) {
        if (heightAt(viewer->grid, x, y) > heightAt(viewer->grid, high.camX, high.camY)) {
          high.camX = x;
          high.camY = y;
        }
      }
    }
    for (const Camera& camera : {Cameras[0], Cameras[1], Cameras[7], Cameras[10], high}) {
      SCOPED_TRACE(camera.name);
      viewer->view.camX = camera.camX;
      viewer->view.camY = camera.camY;
      viewer->view.scrollX = camera.scrollX;
      viewer->view.scrollY = camera.scrollY;
      Picture reference;
      referenceScene(reference.fb, *viewer);
      for (const Kernel kernel : machineKernels()) {
        SCOPED_TRACE(kernelName(kernel));
        prepareSceneCache(viewer->sceneCache, viewer->images, kernel);
        Picture fast;
        drawScene(fast.fb, *viewer);
        EXPECT_TRUE(samePicture(fast, reference));
      }
    }
    releaseViewer(*viewer);
  }
  ASSERT_EQ(chdir(previous), 0);
}

// Expected pictures below are built from blits at the positions the rules name, not by a walk.
class ScenePlacementTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    loadSolidImages();
    prepare(bestKernel());
  }
  Picture render() {
    Picture p;
    drawScene(p.fb, *viewer);
    return p;
  }
  // The background, the minimap (none here) and the ring, as every frame starts.
  Picture expectedStart() {
    Picture p;
    drawCircle(p.fb, 854 + viewer->view.camX / 4.0, viewer->view.camY / 4.0, 7, Red);
    return p;
  }
  void blit(Picture& p, int x, int y, int slot) { blitAlphaScalar(p.fb, x, y, viewer->images.slots[slot]); }
};

TEST_F(ScenePlacementTest, Level20BlockAndGoblinAtTheCentre) {
  viewer->view.camX = 1000;
  viewer->view.camY = 600;
  setBlock(1000, 600, 20, Dirt);
  Picture expected = expectedStart();
  blit(expected, ViewCentreX, ViewCentreY - 152, Dirt);
  blit(expected, ViewCentreX - 8, ViewCentreY - 16 - 152, MarkerSlot);
  EXPECT_TRUE(samePicture(render(), expected));
}

TEST_F(ScenePlacementTest, ScrollingMovesBlocksButNotTheGoblinOrTheMaps) {
  viewer->view.camX = 1000;
  viewer->view.camY = 600;
  setBlock(1000, 600, 20, Dirt);
  setBlock(1001, 600, 3, Water);
  viewer->minimap = createImage(512, 256, 0xFF203040u);
  const struct {
    int scrollX, scrollY;
  } scrolls[] = {{0, 0}, {5, -3}, {-15, 200}, {15, -400}};
  for (const auto& s : scrolls) {
    SCOPED_TRACE(testing::Message() << s.scrollX << "," << s.scrollY);
    viewer->view.scrollX = s.scrollX;
    viewer->view.scrollY = s.scrollY;
    Picture expected;
    blitCopy(expected.fb, 854, 0, viewer->minimap);
    drawCircle(expected.fb, 854 + 1000 / 4.0, 600 / 4.0, 7, Red);
    // (1001, 600) is the entry (1, 0): its anchor 8 right of the centre's and 4 up, drawn
    // before the centre.
    blit(expected, ViewCentreX + 8 + s.scrollX, ViewCentreY - 4 + s.scrollY - 16, Water);
    blit(expected, ViewCentreX + s.scrollX, ViewCentreY + s.scrollY - 152, Dirt);
    blit(expected, ViewCentreX - 8, ViewCentreY - 16 - 152, MarkerSlot);
    EXPECT_TRUE(samePicture(render(), expected));
  }
}

TEST_F(ScenePlacementTest, TreeOnGrassAndTheGoblinAfterEachBlock) {
  viewer->view.camX = 800;
  viewer->view.camY = 400;
  viewer->view.scrollX = -4;
  viewer->view.scrollY = 9;
  const int level = 18;
  setBlock(800, 400, level - 1, Dirt);
  setBlock(800, 400, level, Grass);
  setBlock(800, 400, level + 1, Tree);
  const int x = ViewCentreX - 4, y = ViewCentreY + 9;
  const int goblinX = ViewCentreX - 8, goblinY = ViewCentreY - 16;
  Picture expected = expectedStart();
  blit(expected, x, y - 8 * (level - 2), Dirt);
  blit(expected, goblinX, goblinY - 8 * (level - 2), MarkerSlot);
  blit(expected, x, y - 8 * level, Grass);
  blit(expected, goblinX, goblinY - 8 * (level - 1), MarkerSlot);
  blit(expected, x - 8, y - 8 * level - 16, Tree);
  blit(expected, goblinX, goblinY - 8 * level, MarkerSlot);
  EXPECT_TRUE(samePicture(render(), expected));
}

// Kinds without an image draw nothing, yet the goblin still stands at each of their levels
// in the camera's column; kind 10 is the goblin image itself; a clear flag hides a block.
TEST_F(ScenePlacementTest, EmptySlotsAndTheGoblinKind) {
  viewer->view.camX = 1500;
  viewer->view.camY = 900;
  setBlock(1500, 900, 5, 6);
  setBlock(1500, 900, 6, 255);
  setBlock(1500, 900, 7, 100);
  setBlock(1500, 900, 8, Dirt, 0xFE);  // only bit 0 counts
  setBlock(1500, 900, 9, Dirt, 0);
  setBlock(1500, 900, 10, 0, 1);        // Air never draws
  setBlock(1501, 899, 4, 10);           // entry (1, -1), drawn before the centre
  setBlock(1499, 901, 2, 6, 3);         // entry (-1, 1): nothing, not the centre
  Picture expected = expectedStart();
  // (1, -1): anchor 8 above the centre's, lift 24.
  blit(expected, ViewCentreX, ViewCentreY - 8 - 24, MarkerSlot);
  for (const int level : {5, 6, 7}) blit(expected, ViewCentreX - 8, ViewCentreY - 16 - 8 * (level - 1), MarkerSlot);
  EXPECT_TRUE(samePicture(render(), expected));
}

// Without the goblin's image the blocks are drawn as ever and nothing stands on the centre.
TEST_F(ScenePlacementTest, NoGoblinImageDrawsOnlyTheBlocks) {
  viewer->view.camX = 1500;
  viewer->view.camY = 900;
  setBlock(1500, 900, 20, Dirt);
  ImageBuffer* goblin = viewer->images.slots[MarkerSlot];
  viewer->images.slots[MarkerSlot] = nullptr;
  prepare(bestKernel());
  Picture expected = expectedStart();
  blit(expected, ViewCentreX, ViewCentreY - 152, Dirt);
  EXPECT_TRUE(samePicture(render(), expected));
  viewer->images.slots[MarkerSlot] = goblin;
}

TEST_F(ScenePlacementTest, CameraAtTheCornersShowsOnlyTheGridSide) {
  const struct {
    int camX, camY;
    int clearFrom, clearTo;  // columns of the view that stay black
  } corners[] = {{0, 0, 0, 408}, {2048, 1024, 441, 853}};
  for (const auto& c : corners) {
    SCOPED_TRACE(c.camX);
    viewer->view.camX = c.camX;
    viewer->view.camY = c.camY;
    forEachViewColumn(c.camX, c.camY, [&](int x, int y) { setBlock(x, y, 1, Dirt); });
    const Picture p = render();
    for (int y = 0; y < WindowHeight; ++y) {
      for (int x = c.clearFrom; x <= c.clearTo; ++x) {
        ASSERT_EQ(p.pixels[static_cast<std::size_t>(y) * WindowWidth + x], BackgroundColour) << x << "," << y;
      }
    }
    // The goblin stands on the camera's column in both (opaque magenta keeps 1/256 of what lay under it).
    const std::uint32_t goblin = p.pixels[static_cast<std::size_t>(ViewCentreY - 16 + 5) * WindowWidth + ViewCentreX + 3];
    EXPECT_TRUE((goblin >> 16 & 0xFF) >= 0xFE && (goblin >> 8 & 0xFF) <= 1 && (goblin & 0xFF) >= 0xFE) << std::hex << goblin;
  }
}

TEST_F(ScenePlacementTest, ViewMarkerFollowsTheCamera) {
  const struct {
    int camX, camY;
    int centreX, centreY;
  } rows[] = {{0, 0, 854, 0}, {2, 0, 855, 0}, {2048, 1024, 1366, 256}, {1000, 600, 1104, 150}, {6, 10, 856, 3}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.camX);
    viewer->view.camX = r.camX;
    viewer->view.camY = r.camY;
    Picture expected;
    drawCircle(expected.fb, r.centreX, r.centreY, 7, Red);
    EXPECT_TRUE(samePicture(render(), expected));
  }
}

}  // namespace
