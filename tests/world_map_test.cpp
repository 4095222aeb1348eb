// The whole-world plane in-process: its layout, the halving of its pictures, and any rectangle
// of it drawn in pieces against the live view's frame over the same columns.
#include "viewer/world_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "kernels.h"
#include "tools/isoterra_tool_map_pyramid.h"
#include "viewer/draw_order.h"
#include "viewer/scene.h"

namespace {

std::uint32_t channels(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return (a << 24) | (r << 16) | (g << 8) | b;
}

TEST(HalvePictureTest, AveragesEachChannelRoundingTiesToEven) {
  const struct {
    std::uint32_t in[4];
    std::uint32_t out;
  } cases[] = {
      {{0, 0, 0, 1}, 0},        // 0.25
      {{0, 0, 1, 1}, 0},        // 0.5, tie to the even 0
      {{0, 1, 1, 1}, 1},        // 0.75
      {{1, 1, 2, 2}, 2},        // 1.5, tie to the even 2
      {{2, 2, 3, 3}, 2},        // 2.5, tie to the even 2
      {{3, 3, 4, 4}, 4},        // 3.5
      {{254, 255, 255, 255}, 255},
      {{253, 254, 254, 253}, 254},  // 253.5, tie to the even 254
      {{255, 255, 255, 255}, 255},
      {{0, 255, 0, 255}, 128},  // 127.5, tie to the even 128
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in[0] << " " << c.in[1] << " " << c.in[2] << " " << c.in[3]);
    // The same four values in every channel, each channel moved to its own place, so a
    // carry or a swap between channels shows.
    std::vector<std::uint32_t> src(4 * 4), dst(4 * 4, 0x12345678u);
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t v = c.in[i];
      src[(i / 2) * 4 + (i % 2)] = channels(v, v, v, v);
      src[(i / 2) * 4 + (i % 2) + 2] = channels(255 - v, v, 0, 255 - v);
    }
    halvePicture(src.data(), dst.data(), 4, 1, 0);
    EXPECT_EQ(dst[2], channels(c.out, c.out, c.out, c.out));
    const std::uint32_t flipped = [&] {
      const std::uint32_t sum = 4 * 255 - (c.in[0] + c.in[1] + c.in[2] + c.in[3]);
      std::uint32_t mean = sum >> 2;
      if ((sum & 3) > 2 || ((sum & 3) == 2 && (mean & 1) != 0)) ++mean;
      return mean;
    }();
    EXPECT_EQ(dst[3], channels(flipped, c.out, 0, flipped));
    // Only the chosen quarter changes.
    for (const int i : {0, 1, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15}) EXPECT_EQ(dst[i], 0x12345678u) << i;
  }
}

TEST(AllBackgroundTest, OnlyTheClearedBlackCounts) {
  std::vector<std::uint32_t> pixels(300, BackgroundColour);
  EXPECT_TRUE(allBackground(pixels.data(), 300));
  for (const std::uint32_t other : {0x00000000u, 0xFE000000u, 0xFF000001u, 0xFFFFFFFFu}) {
    pixels[299] = other;
    EXPECT_FALSE(allBackground(pixels.data(), 300)) << std::hex << other;
    pixels[299] = BackgroundColour;
  }
}

class WorldMapTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(createBlockGrid(viewer->grid));
    buildDrawOrderTable(viewer->drawOrder);
  }
  // Images, cache and grid: all the viewer holds here.
  void TearDown() override { releaseViewer(*viewer); }

  // Sprites of odd sizes with transparent, partial and opaque pixels; slot 10, the goblin's,
  // stays empty so that the live frame has no goblin, and slots 6 and 8 have no image.
  void loadSprites(std::uint32_t seed) {
    std::mt19937 rng(seed);
    const struct {
      int slot, width, height;
    } sprites[] = {{1, 32, 32}, {2, 29, 40}, {3, 16, 16}, {4, 16, 24},
                   {5, 17, 15}, {7, 16, 16}, {9, 8, 3}, {99, 45, 61}};
    for (const auto& s : sprites) {
      ImageBuffer* image = createImage(s.width, s.height, 0);
      for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
          const std::uint32_t pick = rng() % 10;
          const std::uint32_t alpha = pick < 3 ? 0 : pick < 7 ? 255 : rng() % 256;
          imageRow(image, y)[x] = (alpha << 24) | (rng() & 0xFFFFFFu);
        }
      }
      viewer->images.slots[s.slot] = image;
    }
  }

  // Random kinds (Air, every kind with an image, kinds without one, kinds of 100 and more)
  // and random flags in the columns of the view around the camera only.
  void fillView(std::uint32_t seed) {
    std::mt19937 rng(seed);
    const std::uint8_t kinds[] = {0, 0, 0, 1, 2, 3, 4, 5, 7, 9, 6, 8, 99, 100, 200, 255};
    for (int u = -51; u <= 51; ++u) {
      for (int v = -85; v <= 85; ++v) {
        if (((u + v) & 1) != 0) continue;
        const int x = viewer->view.camX + (u - v) / 2, y = viewer->view.camY + (u + v) / 2;
        if (!insideGrid(x, y)) continue;
        std::uint8_t* column = columnCells(viewer->grid, x, y);
        const int top = static_cast<int>(rng() % 61);
        for (int level = 1; level <= MaxLevel; ++level) {
          column[level] = level <= top ? kinds[rng() % sizeof kinds] : 0;
          column[FlagCellBase + level] = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : 0);
        }
      }
    }
  }

  std::unique_ptr<Viewer> viewer = std::make_unique<Viewer>();
};

TEST_F(WorldMapTest, AnEmptyWorldIsTheGridsAnchors) {
  prepareSceneCache(viewer->sceneCache, viewer->images);
  const WorldMapLayout layout = worldMapLayout(*viewer);
  EXPECT_EQ(layout.width, 8 * (GridMaxX + GridMaxY) + 1);
  EXPECT_EQ(layout.height, 4 * (GridMaxX + GridMaxY) + 1);
  EXPECT_EQ(layout.originX, 0);
  EXPECT_EQ(layout.originY, 4 * GridMaxX);
}

TEST_F(WorldMapTest, TheLayoutHoldsEverySpriteDrawn) {
  loadSprites(3);
  prepareSceneCache(viewer->sceneCache, viewer->images);
  // A tree at level 60 in the top corner column (2048, 0), kind 99 (45 x 61) at level 1 in
  // the right and bottom corners (2048, 1024) and (0, 1024), Grass at level 1 in (0, 0): the
  // plane grows by exactly their images.
  auto set = [&](int x, int y, int level, std::uint8_t kind) {
    kindAt(viewer->grid, x, y, level) = kind;
    markExposed(viewer->grid, x, y, level);
  };
  set(GridMaxX, 0, 60, Tree);
  set(GridMaxX, GridMaxY, 1, 99);
  set(0, GridMaxY, 1, 99);
  set(0, 0, 1, Grass);
  set(5, 5, 1, 150);  // no slot: draws nothing, takes no room
  const WorldMapLayout layout = worldMapLayout(*viewer);
  // Left: the tree 8 pixels left of its anchor at x 8 * 2048.
  EXPECT_EQ(layout.originX, 0);
  // Up: the tree's top at 4 * -2048 - 8 * 59 - 16.
  EXPECT_EQ(layout.originY, 4 * GridMaxX + 8 * 59 + 16);
  EXPECT_EQ(layout.width, 8 * (GridMaxX + GridMaxY) + 45);
  EXPECT_EQ(layout.height, layout.originY + 4 * GridMaxY + 61);
  EXPECT_EQ(layout.reachLeft, 8);
  EXPECT_EQ(layout.reachRight, 45);
  EXPECT_EQ(layout.reachUp, 8 * 59 + 16);
  EXPECT_EQ(layout.reachDown, 61);
}

// Wherever no column outside the view draws, the plane is the live frame: here every column
// outside the view is Air, so that is the whole window but for the minimap's ring.
TEST_F(WorldMapTest, RectanglesInPiecesAreTheLiveFrame) {
  loadSprites(5);
  const struct {
    const char* name;
    int camX, camY, scrollX, scrollY;
    int pieceWidth, pieceHeight;
  } cases[] = {
      {"middle", 1024, 512, 0, 0, 256, 256},
      {"scrolled, odd pieces", 700, 300, -13, 21, 97, 61},
      {"top-left corner", 0, 0, 15, -7, 300, 700},
      {"bottom-right corner", 2048, 1024, -2, 3, 1366, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    viewer->view.camX = c.camX;
    viewer->view.camY = c.camY;
    viewer->view.scrollX = c.scrollX;
    viewer->view.scrollY = c.scrollY;
    zeroBlockGrid(viewer->grid);
    fillView(static_cast<std::uint32_t>(c.camX + c.camY));
    for (const Kernel kernel : machineKernels()) {
      SCOPED_TRACE(kernelName(kernel));
      prepareSceneCache(viewer->sceneCache, viewer->images, kernel);
      std::vector<std::uint32_t> live(static_cast<std::size_t>(WindowWidth) * WindowHeight);
      Framebuffer liveFb{live.data(), WindowWidth, WindowHeight, WindowWidth, false};
      clearWindow(liveFb);
      drawScene(liveFb, *viewer);

      const WorldMapLayout layout = worldMapLayout(*viewer);
      const std::int64_t left = layout.originX + 8 * (c.camX + c.camY) - ViewCentreX - c.scrollX;
      const std::int64_t top = layout.originY + 4 * (c.camY - c.camX) - ViewCentreY - c.scrollY;
      std::vector<std::uint32_t> piece(static_cast<std::size_t>(c.pieceWidth) * c.pieceHeight);
      long drawn = 0;
      for (int py = 0; py < WindowHeight; py += c.pieceHeight) {
        for (int px = 0; px < WindowWidth; px += c.pieceWidth) {
          Framebuffer fb{piece.data(), c.pieceWidth, c.pieceHeight, c.pieceWidth, false};
          clearWindow(fb);
          drawWorldMapRect(fb, *viewer, layout, left + px, top + py);
          for (int y = py; y < std::min(WindowHeight, py + c.pieceHeight); ++y) {
            for (int x = px; x < std::min(WindowWidth, px + c.pieceWidth); ++x) {
              // The ring of radius 7 around the camera's place on the minimap.
              const int ringX = MinimapLeft + c.camX / 4, ringY = c.camY / 4;
              if (std::abs(x - ringX) <= 8 && std::abs(y - ringY) <= 8) continue;
              const std::uint32_t mapped = piece[(y - py) * c.pieceWidth + (x - px)];
              drawn += mapped != BackgroundColour;
              ASSERT_EQ(mapped, live[y * WindowWidth + x]) << "window pixel " << x << ", " << y;
            }
          }
        }
      }
      EXPECT_GT(drawn, 100000);
    }
  }
}

}  // namespace
