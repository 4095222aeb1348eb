// The PNG writer: every picture it encodes decodes back exactly, with our loader and with
// libpng, and an encoder used again gives the same bytes as a fresh one.
#include "png/png_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "libpng_reader.h"
#include "png/png_decoder.h"

namespace {

// Noise, flat runs and a sprite-like repeat, so deflate meets both matches and literals.
std::vector<std::uint32_t> picture(int width, int height, int stride, std::uint32_t seed) {
  // A fixed seed gives the same noise on every run, so a failing pixel can be reproduced.
  std::mt19937 rng(seed);
  // Columns from width up to stride keep 0xDEADBEEF, so an encoder that took padding for picture
  // data would fail the comparison.
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(stride) * height, 0xDEADBEEFu);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Bands are seven rows high and repeat every 21: row 30 gives 30 / 7 = 4, 4 % 3 = 1, the
      // flat black. A picture of seven rows or fewer is therefore pure noise.
      const int band = (y / 7) % 3;
      std::uint32_t& pixel = pixels[static_cast<std::size_t>(y) * stride + x];
      if (band == 0) pixel = static_cast<std::uint32_t>(rng());
      else if (band == 1) pixel = 0xFF000000u;
      else pixel = 0x80103050u + (x % 16) * 0x010203u;
    }
  }
  return pixels;
}

struct Size {
  int width, height, stride;
};
// Strides 4 and 1003 exceed their widths, so rows end in padding. The reuse test picks entries by
// index, so keep the order.
const Size Sizes[] = {{1, 1, 1}, {3, 5, 4}, {256, 256, 256}, {1000, 7, 1003}, {17, 300, 17}};

TEST(PngWriterTest, DecodesBackExactly) {
  for (const bool keepAlpha : {false, true}) {
    for (const Size& size : Sizes) {
      SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << (keepAlpha ? " RGBA" : " RGB"));
      const std::vector<std::uint32_t> pixels = picture(size.width, size.height, size.stride, size.width);
      const std::vector<std::uint8_t> png =
          encodePngArgb(pixels.data(), size.width, size.height, size.stride, keepAlpha);
      ASSERT_FALSE(png.empty());
      ImageBuffer* ours = decodePngMemory(png.data(), static_cast<std::int64_t>(png.size()));
      ASSERT_NE(ours, nullptr);
      const LibpngImage theirs = readWithLibpng(png, false);
      ASSERT_TRUE(theirs.ok);
      ASSERT_EQ(ours->width, static_cast<std::uint32_t>(size.width));
      ASSERT_EQ(theirs.height, static_cast<std::uint32_t>(size.height));
      for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
          const std::uint32_t p = pixels[static_cast<std::size_t>(y) * size.stride + x];
          // Without alpha the file holds colour only and both readers must report opaque pixels:
          // 0x80103050 comes back as 0xFF103050.
          const std::uint32_t expected = keepAlpha ? p : (p | 0xFF000000u);
          ASSERT_EQ(imagePixel(ours, x, y), expected) << x << "," << y;
          // The libpng rows are packed by width, the source rows by stride: in the 3x5 picture, x
          // = 1, y = 2 is source index 9 but byte 28 here.
          const std::uint8_t* q = theirs.pixels.data() + (static_cast<std::size_t>(y) * size.width + x) * 4;
          ASSERT_EQ((std::uint32_t{q[3]} << 24) | (std::uint32_t{q[0]} << 16) | (std::uint32_t{q[1]} << 8) | q[2],
                    expected)
              << x << "," << y;
        }
      }
      releaseImage(ours);
    }
  }
}

TEST(PngWriterTest, AnEncoderUsedAgainGivesAFreshOnesBytes) {
  PngEncoder reused;
  std::vector<std::uint8_t> out;
  // Small pictures follow a large one, so state or output left over from it would show; the last
  // repeats the first.
  for (const Size& size : {Sizes[2], Sizes[0], Sizes[3], Sizes[2]}) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    const std::vector<std::uint32_t> pixels = picture(size.width, size.height, size.stride, 7);
    ASSERT_TRUE(encodePngArgbWith(reused, pixels.data(), size.width, size.height, size.stride, false, out));
    EXPECT_EQ(out, encodePngArgb(pixels.data(), size.width, size.height, size.stride, false));
  }
}

TEST(PngWriterTest, RefusesEmptyPictures) {
  PngEncoder encoder;
  // Starts non-empty, so the first refusal has to clear the old bytes, not merely add none.
  std::vector<std::uint8_t> out{1, 2, 3};
  const std::uint32_t pixel = 0;
  for (const Size& size : {Size{0, 5, 5}, Size{5, 0, 5}, Size{-1, 3, 3}}) {
    EXPECT_FALSE(encodePngArgbWith(encoder, &pixel, size.width, size.height, size.stride, true, out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(encodePngArgb(&pixel, size.width, size.height, size.stride, true).empty());
    // The null source means the size must be refused before any sample is read.
    EXPECT_TRUE(encodePngGrey16(nullptr, size.width, size.height, size.stride).empty());
  }
}

TEST(PngWriterTest, Grey16DecodesToItsHighByte) {
  std::vector<std::uint16_t> values(300 * 20);
  // Scatters both bytes of the samples: i = 1 gives 0x6EF3.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>(i * 2654435761u >> 7);
  // Only 290 of each 300 values belong to the picture; the last ten are padding.
  const std::vector<std::uint8_t> png = encodePngGrey16(values.data(), 290, 20, 300);
  ASSERT_FALSE(png.empty());
  ImageBuffer* ours = decodePngMemory(png.data(), static_cast<std::int64_t>(png.size()));
  ASSERT_NE(ours, nullptr);
  // Our loader keeps the high byte of a 16-bit sample, as grey in every colour channel.
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 290; ++x) {
      // The low byte is cut off, not rounded: 0x6EF3 must decode as 0x6E.
      const std::uint32_t high = values[y * 300 + x] >> 8;
      ASSERT_EQ(imagePixel(ours, x, y), 0xFF000000u | high << 16 | high << 8 | high) << x << "," << y;
    }
  }
  releaseImage(ours);
}

}  // namespace
