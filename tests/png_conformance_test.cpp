// Every PngSuite file through our loader and through libpng, which serves as the oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "libpng_reader.h"
#include "png/png_decoder.h"

namespace {
struct OracleImage {
  bool ok = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> argb;
};

OracleImage decodeWithLibpng(const std::vector<std::uint8_t>& bytes) {
  const LibpngImage image = readWithLibpng(bytes, false);
  OracleImage result{image.ok, image.width, image.height, {}};
  result.argb.resize(std::size_t{image.width} * image.height);
  for (std::size_t i = 0; i < result.argb.size(); ++i) {
    const std::uint8_t* p = image.pixels.data() + 4 * i;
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
