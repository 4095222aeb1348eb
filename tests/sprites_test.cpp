// The committed sprite art: it is what make-sprites paints today, it decodes with our loader,
// and it has the geometry the scene places it by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "png/png_decoder.h"
#include "png_file.h"
#include "scratch_folder.h"
#include "viewer/viewer.h"

namespace {

const std::string AssetDir = ISOTERRA_SOURCE_DIR "/assets/";

// Pixels, not file bytes: another zlib may pack the same picture differently.
void expectSamePixels(const std::string& committedPath, const std::string& freshPath, const char* remedy) {
  ImageBuffer* committed = loadPngImage(committedPath.c_str());
  ImageBuffer* fresh = loadPngImage(freshPath.c_str());
  ASSERT_NE(committed, nullptr);
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(committed->width, fresh->width);
  ASSERT_EQ(committed->height, fresh->height);
  for (std::uint32_t y = 0; y < committed->height; ++y) {
    for (std::uint32_t x = 0; x < committed->width; ++x) {
      ASSERT_EQ(imagePixel(committed, x, y), imagePixel(fresh, x, y)) << x << "," << y << ": run " << remedy;
    }
  }
  releaseImage(committed);
  releaseImage(fresh);
}

TEST(SpritesTest, CommittedFilesAreWhatTheGeneratorPaints) {
  ScratchFolder folder(1 << 20);
  if (folder.path.empty()) GTEST_SKIP() << folder.skipReason;
  ProcessOptions makeSprites;
  makeSprites.program = ISOTERRA_MAKE_SPRITES_PATH;
  makeSprites.errPath = folder.at("err.txt");
  const ProcessResult made = runProcess({folder.path, folder.path + "/icons"}, makeSprites);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const char* remedy = "make-sprites assets packaging/icons";
  for (const SpriteFile& sprite : SpriteFiles) {
    SCOPED_TRACE(sprite.path);
    expectSamePixels(AssetDir + sprite.path, folder.path + "/" + sprite.path, remedy);
  }
  // The desktop icon in every size the install puts under hicolor.
  for (const int size : {16, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    const std::string name = std::to_string(size) + "x" + std::to_string(size) + "/isoterra.png";
    expectSamePixels(ISOTERRA_SOURCE_DIR "/packaging/icons/" + name, folder.path + "/icons/" + name, remedy);
    ImageBuffer* icon = loadPngImage((folder.path + "/icons/" + name).c_str());
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->width, static_cast<std::uint32_t>(size));
    EXPECT_EQ(icon->height, static_cast<std::uint32_t>(size));
    releaseImage(icon);
  }
}

struct Sprite {
  ImageBuffer* image = nullptr;
  explicit Sprite(const char* path) : image(loadPngImage((AssetDir + path).c_str())) {}
  ~Sprite() { releaseImage(image); }
  int alpha(int x, int y) const { return static_cast<int>(imagePixel(image, x, y) >> 24); }
  int luminance(int x, int y) const {
    const std::uint32_t p = imagePixel(image, x, y);
    return static_cast<int>(((p >> 16) & 0xFF) * 3 + ((p >> 8) & 0xFF) * 6 + (p & 0xFF));
  }
  bool hasPartialAlpha() const {
    for (std::uint32_t y = 0; y < image->height; ++y) {
      for (std::uint32_t x = 0; x < image->width; ++x) {
        if (alpha(x, y) > 0 && alpha(x, y) < 255) return true;
      }
    }
    return false;
  }
};

// A cube whose top starts at row `top`: corners outside it clear, the three faces filled and
// shaded apart, and the top face hidden by the same cube drawn one level (8 rows) higher.
void expectCube(const Sprite& s, int top) {
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{15, 0}, std::pair{0, 15}, std::pair{15, 15}}) {
    EXPECT_EQ(s.alpha(x, top + y), 0) << "corner " << x << "," << y;
  }
  EXPECT_GT(s.alpha(7, top + 3), 0);   // top face
  EXPECT_GT(s.alpha(3, top + 10), 0);  // left face
  EXPECT_GT(s.alpha(12, top + 10), 0); // right face
  EXPECT_GT(s.luminance(7, top + 4), s.luminance(3, top + 10));
  EXPECT_GT(s.luminance(3, top + 10), s.luminance(12, top + 10));
  for (int y = 0; y < 8; ++y) {
    const int half = 2 * (std::min(y, 7 - y) + 1);  // the diamond: 4, 8, 12, 16, 16, 12, 8, 4 wide
    for (int x = 8 - half; x < 8 + half; ++x) {
      EXPECT_GT(s.alpha(x, top + y), 0) << "top face pixel " << x << "," << y;
      {
        EXPECT_GT(s.alpha(x, top + y + 8), 0) << "top face pixel " << x << "," << y << " shows past the block above";
      }
    }
  }
}

TEST(SpritesTest, BlocksAreCubesOnATopDiamond) {
  const struct {
    const char* path;
    int height, cubeTop;
  } blocks[] = {{"Ashvale/Block_Dirt small.png", 16, 0},
                {"Ashvale/Block_Dirt_wGrass1 small.png", 24, 8},
                {"Ashvale/Block_Water small.png", 16, 0},
                {"Ashvale/Block_Dirt_wGrass1 and Snow small.png", 16, 0},
                {"Ashvale/Block_Water Deep small.png", 16, 0}};
  for (const auto& block : blocks) {
    SCOPED_TRACE(block.path);
    const Sprite s(block.path);
    ASSERT_NE(s.image, nullptr);
    EXPECT_EQ(s.image->width, 16u);
    EXPECT_EQ(s.image->height, static_cast<std::uint32_t>(block.height));
    expectCube(s, block.cubeTop);
    EXPECT_TRUE(s.hasPartialAlpha());
  }
  // Blades stand above the grass cube.
  const Sprite grass("Ashvale/Block_Dirt_wGrass1 small.png");
  int blades = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) blades += grass.alpha(x, y) > 0;
  }
  EXPECT_GT(blades, 4);
  // Water is see-through, deep water more opaque and darker.
  const Sprite water("Ashvale/Block_Water small.png");
  const Sprite deep("Ashvale/Block_Water Deep small.png");
  EXPECT_LT(water.alpha(7, 4), 200);
  EXPECT_LT(deep.alpha(7, 4), 230);
  EXPECT_GT(deep.alpha(7, 4), water.alpha(7, 4));
  EXPECT_LT(deep.luminance(7, 4), water.luminance(7, 4));
}

// Trees stand on (16, 28), the goblin on (16, 20): the top-face centre of their block.
TEST(SpritesTest, FiguresStandOnTheirAnchors) {
  const struct {
    const char* path;
    int footY;
  } figures[] = {{"Ashvale/Tree_2.png", 28}, {"Ashvale/Tree_4 Snowy.png", 28}, {"Thornkin/Goblin_32x32.png", 20}};
  for (const auto& figure : figures) {
    SCOPED_TRACE(figure.path);
    const Sprite s(figure.path);
    ASSERT_NE(s.image, nullptr);
    EXPECT_EQ(s.image->width, 32u);
    EXPECT_EQ(s.image->height, 32u);
    int standing = 0;  // opaque pixels of the foot row near the middle
    for (int x = 12; x <= 19; ++x) standing += s.alpha(x, figure.footY) == 255;
    EXPECT_GE(standing, 4);
    // Nothing opaque below the feet (a faint shadow may lie there) nor in the corners.
    for (int y = figure.footY + 2; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) ASSERT_LT(s.alpha(x, y), 128) << x << "," << y;
    }
    EXPECT_EQ(s.alpha(0, 0), 0);
    EXPECT_EQ(s.alpha(31, 0), 0);
    EXPECT_TRUE(s.hasPartialAlpha());
  }
}

}  // namespace
