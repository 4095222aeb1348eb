// Every PngSuite file through our loader and through libpng, which serves as the oracle.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "png/png_decoder.h"

namespace {
struct OracleImage {
  bool ok = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> argb;
};

struct MemoryReader {
  const std::vector<std::uint8_t>* bytes;
  std::size_t at;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (length > reader->bytes->size() - reader->at) png_error(png, "read past the end");
  std::memcpy(out, reader->bytes->data() + reader->at, length);
  reader->at += length;
}

void quietWarning(png_structp, png_const_charp) {}

// libpng with the conversions our loader makes: palette and low-depth grey expanded, tRNS to
// alpha, 16-bit samples cut to their high byte, grey to RGB, opaque filler, no gamma.
OracleImage decodeWithLibpng(const std::vector<std::uint8_t>& bytes) {
  OracleImage result;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quietWarning);
  png_infop info = png_create_info_struct(png);
  MemoryReader reader{&bytes, 0};
  std::vector<std::uint8_t> pixels;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return OracleImage{};
  }
  png_set_read_fn(png, &reader, readFromMemory);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{width} * 4) png_error(png, "unexpected row size");
  pixels.resize(std::size_t{width} * 4 * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + std::size_t{width} * 4 * y;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  result.ok = true;
  result.width = width;
  result.height = height;
  result.argb.resize(std::size_t{width} * height);
  for (std::size_t i = 0; i < result.argb.size(); ++i) {
    const std::uint8_t* p = pixels.data() + 4 * i;
    result.argb[i] = std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  }
  return result;
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Files where our rules and libpng's deliberately part ways, with the reason.
const std::map<std::string, std::string> IntendedDifferences = {
};

TEST(PngConformance, EverySuiteFileMatchesLibpngOrFailsAsIntended) {
  const std::filesystem::path suite = std::filesystem::path(ISOTERRA_SHARED_DIR) / "pngsuite";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(suite))
    if (entry.path().extension() == ".png") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 150u) << "PngSuite not found at " << suite;
  int compared = 0;
  for (const auto& path : files) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> bytes = readFile(path);
    ImageBuffer* ours = loadPngImage(path.c_str());
    if (name[0] == 'x') {
      EXPECT_EQ(ours, nullptr) << "a deliberately broken file was accepted";
      releaseImage(ours);
      continue;
    }
    const OracleImage oracle = decodeWithLibpng(bytes);
    if (IntendedDifferences.count(name) != 0) {
      EXPECT_NE(ours != nullptr, oracle.ok) << IntendedDifferences.at(name);
      releaseImage(ours);
      continue;
    }
    ASSERT_TRUE(oracle.ok) << "libpng refused a file the suite calls valid";
    ASSERT_NE(ours, nullptr) << "our loader refused a file libpng reads";
    ASSERT_EQ(ours->width, oracle.width);
    ASSERT_EQ(ours->height, oracle.height);
    EXPECT_EQ(ours->pitch, alignedPitch(oracle.width, 32));
    int mismatches = 0;
    for (std::uint32_t y = 0; y < oracle.height; ++y)
      for (std::uint32_t x = 0; x < oracle.width; ++x) {
        const std::uint32_t expected = oracle.argb[std::size_t{y} * oracle.width + x];
        if (imagePixel(ours, x, y) != expected && mismatches++ < 3)
          ADD_FAILURE() << "pixel (" << x << ", " << y << "): ours " << std::hex << imagePixel(ours, x, y)
                        << ", libpng " << expected;
      }
    EXPECT_EQ(mismatches, 0);
    releaseImage(ours);
    ++compared;
  }
  EXPECT_GT(compared, 140);
}
}  // namespace
