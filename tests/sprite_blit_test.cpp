// The fast alpha blit against the reference: every (src, dst, A) of the blend rule, rows of
// every short length, and prepared sprites at every clipping position.
#include "platform/sprite_blit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kernels.h"

namespace {

std::uint32_t splat(std::uint32_t byte) { return byte * 0x01010101u; }

// The rule as written: dst + floor((src - dst) * A / 256), in floating point.
std::uint32_t blendByDefinition(std::uint32_t src, std::uint32_t dst) {
  const double alpha = src >> 24;
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double s = (src >> shift) & 0xFFu;
    const double d = (dst >> shift) & 0xFFu;
    out |= static_cast<std::uint32_t>(d + std::floor((s - d) * alpha / 256.0)) << shift;
  }
  return out;
}

TEST(BlendRuleTest, BlendPixelMatchesTheDefinitionForEveryInput) {
  for (std::uint32_t a = 0; a < 256; ++a) {
    for (std::uint32_t s = 0; s < 256; ++s) {
      for (std::uint32_t d = 0; d < 256; ++d) {
        // Colour channels see (s, d, A), the alpha channel (A, d, A).
        const std::uint32_t src = (a << 24) | (splat(s) & 0xFFFFFFu);
        const std::uint32_t dst = splat(d);
        ASSERT_EQ(blendPixel(src, dst), blendByDefinition(src, dst)) << a << " " << s << " " << d;
      }
    }
  }
}

// All 2^24 channel triples, 65,536 pixels a row, each kernel against blendPixel, as a plain
// row and as a prepared sprite.
TEST(BlendRowTest, EveryKernelMatchesBlendPixelForEveryInput) {
  std::vector<std::uint32_t> src(65536), dst(65536), expected(65536), out(65536);
  ImageBuffer* image = createImage(65536, 1, 0);
  PreparedSprite sprite;
  Framebuffer fb;
  fb.pixels = out.data();
  fb.width = 65536;
  fb.height = 1;
  fb.stride = 65536;
  for (std::uint32_t a = 0; a < 256; ++a) {
    for (std::uint32_t i = 0; i < 65536; ++i) {
      const std::uint32_t s = i >> 8;
      const std::uint32_t d = i & 0xFFu;
      // Vary which channel carries which pair so lanes cannot hide a fault in one position.
      src[i] = (a << 24) | (s << 16) | (d << 8) | s;
      dst[i] = (d << 24) | (d << 16) | (s << 8) | d;
      expected[i] = blendPixel(src[i], dst[i]);
    }
    std::memcpy(imageRow(image, 0), src.data(), src.size() * 4);
    prepareSprite(sprite, image);
    for (const Kernel kernel : machineKernels()) {
      SCOPED_TRACE(kernelName(kernel));
      out = dst;
      blendRow(out.data(), src.data(), 65536, kernel);
      ASSERT_EQ(std::memcmp(out.data(), expected.data(), out.size() * 4), 0) << "row, alpha " << a;
      out = dst;
      blitSprite(fb, 0, 0, sprite, kernel);
      ASSERT_EQ(std::memcmp(out.data(), expected.data(), out.size() * 4), 0) << "sprite, alpha " << a;
    }
  }
  releaseImage(image);
}

// Every count from 0 to 40 at every start offset 0..7: the tails are right and nothing beyond
// the row is touched.
TEST(BlendRowTest, ShortAndUnalignedRowsTouchOnlyTheirPixels) {
  std::mt19937 rng(5);
  std::vector<std::uint32_t> src(64), dst(64), expected(64);
  for (const Kernel kernel : machineKernels()) {
    SCOPED_TRACE(kernelName(kernel));
    for (int offset = 0; offset < 8; ++offset) {
      for (int count = 0; count <= 40; ++count) {
        for (auto& p : src) p = rng();
        for (auto& p : dst) p = rng();
        expected = dst;
        for (int i = 0; i < count; ++i) expected[offset + i] = blendPixel(src[offset + i], dst[offset + i]);
        blendRow(dst.data() + offset, src.data() + offset, count, kernel);
        ASSERT_EQ(dst, expected) << "offset " << offset << " count " << count;
      }
    }
  }
}

// A sprite in the layout the PNG loader makes (pitch a multiple of 32), padding filled with
// opaque white so that any read past the width would show.
ImageBuffer* makeSprite(int width, int height, std::mt19937& rng) {
  ImageBuffer* image = allocateImage(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 32);
  const std::int64_t pitch = image->pitch;
  for (int y = 0; y < height; ++y) {
    std::uint32_t* row = imageRow(image, y);
    for (int x = 0; x < pitch / 4; ++x) {
      if (x >= width) {
        row[x] = 0xFFFFFFFFu;
        continue;
      }
      // Runs of transparent pixels of all lengths, opaque and partial ones between them.
      const std::uint32_t pick = rng() % 10;
      const std::uint32_t alpha = pick < 4 ? 0 : pick < 7 ? 255 : rng() % 256;
      row[x] = (alpha << 24) | (rng() & 0xFFFFFFu);
    }
    if (rng() % 3 == 0) {  // a wide transparent gap
      const int from = static_cast<int>(rng() % width);
      const int len = static_cast<int>(rng() % 12);
      for (int x = from; x < std::min(width, from + len); ++x) row[x] &= 0x00FFFFFFu;
    }
  }
  return image;
}

struct TestWindow {
  std::vector<std::uint32_t> storage;
  Framebuffer fb;
  TestWindow(int width, int height, int stride) : storage(static_cast<std::size_t>(stride) * height) {
    fb.pixels = storage.data();
    fb.width = width;
    fb.height = height;
    fb.stride = stride;
  }
};

void fillRandom(TestWindow& w, std::uint32_t seed) {
  std::mt19937 rng(seed);
  for (auto& p : w.storage) p = rng();
}

TEST(SpriteBlitTest, MatchesTheReferenceAtEveryClippingPosition) {
  struct Size {
    int width, height;
    bool sparse;  // most 8-pixel blocks see-through, so the sprite keeps its span walk
  };
  const Size sizes[] = {{1, 1, false},   {3, 5, false},  {16, 16, false}, {16, 24, false}, {17, 9, false},
                        {32, 32, false}, {32, 32, true}, {33, 7, false},  {61, 3, false},  {24, 9, true}};
  bool sawDense = false, sawSpans = false;
  std::mt19937 rng(11);
  // Stride wider than the window, so a write past a row's end would land in the margin.
  TestWindow fast(45, 37, 53), reference(45, 37, 53);
  fillRandom(reference, 9);
  const std::vector<std::uint32_t> background = reference.storage;
  for (const Size& size : sizes) {
    ImageBuffer* image = makeSprite(size.width, size.height, rng);
    if (size.sparse) {
      for (int y = 0; y < size.height; ++y) {
        std::uint32_t* row = imageRow(image, y);
        for (int x = 0; x < size.width; ++x) {
          if (y % 2 == 0 || x < 8 || x >= 16) row[x] &= 0x00FFFFFFu;
        }
      }
    }
    PreparedSprite sprite;
    prepareSprite(sprite, image);
    (sprite.dense ? sawDense : sawSpans) = true;
    for (const Kernel kernel : machineKernels()) {
      SCOPED_TRACE(testing::Message() << kernelName(kernel) << " " << size.width << "x" << size.height << (size.sparse ? " sparse" : "")
                                      << (sprite.dense ? " dense" : ""));
      for (int y = -size.height - 1; y <= reference.fb.height + 1; y += 2) {
        for (int x = -size.width - 1; x <= reference.fb.width + 1; ++x) {
          fast.storage = background;
          reference.storage = background;
          blitAlphaScalar(reference.fb, x, y, image);
          blitSprite(fast.fb, x, y, sprite, kernel);
          ASSERT_EQ(fast.storage, reference.storage) << "at " << x << "," << y;
        }
      }
    }
    releaseImage(image);
  }
  EXPECT_TRUE(sawDense && sawSpans) << "both the whole-row and the span layouts must be exercised";
}

TEST(SpriteBlitTest, FarPositionsDrawNothing) {
  std::mt19937 rng(3);
  ImageBuffer* image = makeSprite(16, 16, rng);
  PreparedSprite sprite;
  prepareSprite(sprite, image);
  TestWindow w(40, 30, 40);
  fillRandom(w, 1);
  const std::vector<std::uint32_t> before = w.storage;
  const std::int64_t far[] = {-(std::int64_t{1} << 40), -2147483648LL, -17, 40, 2147483647LL, std::int64_t{1} << 40};
  for (const Kernel kernel : machineKernels()) {
    for (const std::int64_t x : far) {
      blitSprite(w.fb, x, 5, sprite, kernel);
      blitSprite(w.fb, 5, x, sprite, kernel);
    }
  }
  EXPECT_EQ(w.storage, before);
  releaseImage(image);
}

TEST(SpriteBlitTest, NullAndTransparentImagesDrawNothing) {
  PreparedSprite none;
  prepareSprite(none, nullptr);
  EXPECT_TRUE(spriteEmpty(none));
  ImageBuffer* clear = createImage(9, 4, 0x00FFFFFFu);
  PreparedSprite invisible;
  prepareSprite(invisible, clear);
  EXPECT_TRUE(invisible.spans.empty());
  TestWindow w(20, 20, 20);
  fillRandom(w, 2);
  const std::vector<std::uint32_t> before = w.storage;
  for (const Kernel kernel : AllKernels) {
    blitSprite(w.fb, 3, 3, none, kernel);
    blitSprite(w.fb, 3, 3, invisible, kernel);
  }
  EXPECT_EQ(w.storage, before);
  releaseImage(clear);
}

// Opaque pixels still blend: A = 255 keeps 1/256 of the destination, so an opaque sprite
// drawn twice differs from one drawn once.
TEST(SpriteBlitTest, OpaquePixelsAreBlendedNotCopied) {
  ImageBuffer* opaque = createImage(8, 1, 0xFF000000u);
  PreparedSprite sprite;
  prepareSprite(sprite, opaque);
  TestWindow w(8, 1, 8);
  std::fill(w.storage.begin(), w.storage.end(), 0xFFFFFFFFu);
  blitSprite(w.fb, 0, 0, sprite, bestKernel());
  EXPECT_EQ(w.storage[0], 0xFF000000u);
  std::fill(w.storage.begin(), w.storage.end(), 0x80FF00FFu);
  blitSprite(w.fb, 0, 0, sprite, bestKernel());
  EXPECT_EQ(w.storage[0], blendPixel(0xFF000000u, 0x80FF00FFu));
  EXPECT_NE(w.storage[0], 0xFF000000u);
  releaseImage(opaque);
}

}  // namespace
