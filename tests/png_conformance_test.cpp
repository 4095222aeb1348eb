// Every PngSuite file through our loader and through libpng, which serves as the oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "libpng_reader.h"
#include "png_builder.h"
#include "read_file.h"
#include "png_file.h"
#include "png/png_decoder.h"

namespace {
// libpng's answer put into the form imagePixel returns: one 0xAARRGGBB word a pixel, rows back to
// back, so pixel (x, y) is argb[y * width + x]. When ok is false, both sizes are 0 and argb is
// empty.
struct OracleImage {
  bool ok = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> argb;
};

OracleImage decodeWithLibpng(const std::vector<std::uint8_t>& bytes) {
  const LibpngImage image = readWithLibpng(bytes, false);
  OracleImage result{image.ok, image.width, image.height, {}};
  // A refusal comes back as 0 x 0, so the array stays empty and the loop below does not run; the
  // caller looks at ok.
  result.argb.resize(std::size_t{image.width} * image.height);
  for (std::size_t i = 0; i < result.argb.size(); ++i) {
    const std::uint8_t* p = image.pixels.data() + 4 * i;
    // With blueFirst false the four bytes stand as R, G, B, A. Bytes 11 22 33 44 (hex) become
    // 0x44112233.
    result.argb[i] = std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  }
  return result;
}

// Pixel for pixel, with the first few differences reported.
void expectSamePixels(const ImageBuffer* ours, const OracleImage& oracle) {
  // Sizes come first: with a mismatch the loop would index past the smaller image. ASSERT leaves
  // just this helper, so the calling test goes on and still releases the image.
  ASSERT_EQ(ours->width, oracle.width);
  ASSERT_EQ(ours->height, oracle.height);
  // The oracle's rows have no padding, so our pitch is checked here on its own; imagePixel hides
  // it from the comparison below.
  EXPECT_EQ(ours->pitch, alignedPitch(oracle.width, 32));
  int mismatches = 0;
  for (std::uint32_t y = 0; y < oracle.height; ++y)
    for (std::uint32_t x = 0; x < oracle.width; ++x) {
      const std::uint32_t expected = oracle.argb[std::size_t{y} * oracle.width + x];
      // The increment sits behind the comparison, so it counts each differing pixel, while the
      // text is written for the first three alone.
      if (imagePixel(ours, x, y) != expected && mismatches++ < 3)
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): ours " << std::hex << imagePixel(ours, x, y)
                      << ", libpng " << expected;
    }
  // Gives the full number of differing pixels, of which at most three were printed.
  EXPECT_EQ(mismatches, 0);
}

TEST(PngConformance, TheProgramsSpritesMatchLibpng) {
  const std::filesystem::path assets = std::filesystem::path(ISOTERRA_SOURCE_DIR) / "assets";
  int sprites = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(assets)) {
    if (entry.path().extension() != ".png") continue;
    SCOPED_TRACE(entry.path().string());
    const OracleImage oracle = decodeWithLibpng(readBytes(entry.path()));
    // Checked before our loader runs, so leaving here leaves no image behind.
    ASSERT_TRUE(oracle.ok);
    ImageBuffer* ours = loadPngImage(entry.path().c_str());
    ASSERT_NE(ours, nullptr);
    expectSamePixels(ours, oracle);
    releaseImage(ours);
    ++sprites;
  }
  // Guards against a walk that finds no sprites and so passes without comparing anything.
  EXPECT_GE(sprites, 8);
}

TEST(PngConformance, EverySuiteFileMatchesLibpngOrFailsAsIntended) {
  const std::filesystem::path suite = std::filesystem::path(ISOTERRA_SOURCE_DIR) / "tests/data/pngsuite";
  // Must come before the iterator below, which throws when the folder does not exist.
  ASSERT_TRUE(std::filesystem::is_directory(suite)) << "PngSuite not found at " << suite;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(suite))
    if (entry.path().extension() == ".png") files.push_back(entry.path());
  // The order of a directory walk is unspecified; sorting makes runs visit the files, and report
  // failures, in the same order.
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 150u) << "PngSuite not found at " << suite;
  int compared = 0;
  for (const auto& path : files) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> bytes = readBytes(path);
    ImageBuffer* ours = loadPngImage(path.c_str());
    // PngSuite names its deliberately corrupt files with a leading x. They need only be refused,
    // so libpng is not asked about them.
    if (name[0] == 'x') {
      EXPECT_EQ(ours, nullptr) << "a deliberately broken file was accepted";
      // Null when the file was refused as expected; an image accepted by mistake is freed here.
      releaseImage(ours);
      continue;
    }
    const OracleImage oracle = decodeWithLibpng(bytes);
    ASSERT_TRUE(oracle.ok) << "libpng refused a file the suite calls valid";
    ASSERT_NE(ours, nullptr) << "our loader refused a file libpng reads";
    expectSamePixels(ours, oracle);
    releaseImage(ours);
    ++compared;
  }
  // With more than 150 files found, this shows that most went through the pixel comparison and not
  // through the branch for broken ones.
  EXPECT_GT(compared, 140);
}

// The suite holds no file on which the two part ways; these built files do, by our choice.
TEST(PngConformance, DeliberateDifferencesFromLibpng) {
  // A valid 1 x 1 RGBA file: one filter byte, then four samples. Its chunks are IHDR, IDAT and
  // IEND at indexes 0, 1 and 2, and the edits below rely on those places.
  auto rgba = [] { return basicChunks(1, 1, 8, 6, {0, 1, 2, 3, 4}); };
  struct Row {
    const char* name;
    std::vector<TestChunk> chunks;
    bool oursAccepts, libpngAccepts;
    const char* reason;
    std::size_t strayBytes = 0;  // zero bytes after the last chunk
    bool pixelsDiffer = false;   // both accept, and part ways on the pixels
  };
  std::vector<TestChunk> damagedText = rgba();
  damagedText.insert(damagedText.begin() + 1, TestChunk{"tEXt", {'a', 0, 'b'}, true});
  std::vector<TestChunk> alphaKey = rgba();
  // Three 16-bit values are the right length for an RGB key, so the colour type is the one thing
  // wrong with this chunk.
  alphaKey.insert(alphaKey.begin() + 1, TestChunk{"tRNS", be16Bytes({1, 2, 3})});
  std::vector<TestChunk> strayChunk = rgba();
  strayChunk.push_back(TestChunk{"tEXt", {'a', 0, 'b'}});
  std::vector<TestChunk> earlyEnd = rgba();
  const std::vector<std::uint8_t> packed = earlyEnd[1].data;
  // The stream is cut in half and the second half put behind an extra IEND: IHDR, IDAT, IEND,
  // IDAT, IEND. libpng meets the first IEND while it still needs image data.
  earlyEnd[1].data.resize(packed.size() / 2);
  earlyEnd.insert(earlyEnd.begin() + 2,
                  {TestChunk{"IEND", {}}, TestChunk{"IDAT", std::vector<std::uint8_t>(packed.begin() + packed.size() / 2, packed.end())}});
  // 8193 x 8192 grey of one bit: 1026 bytes a row, all zero.
  const std::vector<TestChunk> overPixelCap = basicChunks(8193, 8192, 1, 0, std::vector<std::uint8_t>(8192 * 1026, 0));
  // One bit of grey, pixels 0 and 1 in turn, and a key of 0x00FF: as written it matches no
  // pixel; masked to the depth, as libpng masks it, it would match every 1.
  std::vector<TestChunk> wideKey = basicChunks(8, 1, 1, 0, {0, 0x55});
  wideKey.insert(wideKey.begin() + 1, TestChunk{"tRNS", be16Bytes({0x00FF})});
  std::vector<TestChunk> splitData = rgba();
  const std::vector<std::uint8_t> whole = splitData[1].data;
  splitData[1].data.resize(whole.size() / 2);
  // The gAMA chunk is valid in itself; it matters here because it stands between two halves of one
  // zlib stream.
  splitData.insert(splitData.begin() + 2,
                   {TestChunk{"gAMA", {0, 0, 0xB1, 0x8F}},
                    TestChunk{"IDAT", std::vector<std::uint8_t>(whole.begin() + whole.size() / 2, whole.end())}});
  // One row more than the 1 x 1 image has, inside its one zlib stream.
  const std::vector<TestChunk> extraRow = basicChunks(1, 1, 8, 6, {0, 1, 2, 3, 4, 0, 5, 6, 7, 8});
  const Row rows[] = {
      {"IDAT after an IEND that is not last", earlyEnd, true, false,
       "the walk reads to the end of the file, and IDAT data after an early IEND still counts"},
      {"damaged CRC in an ancillary chunk", damagedText, false, true,
       "every CRC is checked: a file damaged anywhere is refused whole"},
      {"image data that inflates to more than the image needs", extraRow, false, true,
       "zlib must give exactly the bytes the header asks for, no fewer and no more"},
      {"tRNS in an RGBA image", alphaKey, false, true, "tRNS is refused where the image has its own alpha"},
      {"a chunk after IEND", strayChunk, false, true, "the file must end with IEND"},
      {"one stray byte after IEND", rgba(), false, true, "a byte after IEND is refused like a chunk there", 1},
      {"more than 2^26 pixels", overPixelCap, false, true,
       "more than 2^26 pixels is refused: a file of a few kilobytes must not ask for gigabytes"},
      {"a grey tRNS key beyond the bit depth", wideKey, true, true,
       "the key is compared as written, not masked to the bit depth, so no pixel matches it", 0, true},
      {"image data split by another chunk", splitData, true, false,
       "every IDAT is gathered wherever it stands; libpng wants them consecutive"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::uint8_t> file = assemblePng(row.chunks);
    // The zeros go behind the finished IEND chunk, so the chunks themselves stay intact.
    file.resize(file.size() + row.strayBytes, 0);
    ImageBuffer* ours = decodePngMemory(file.data(), static_cast<std::int64_t>(file.size()));
    const OracleImage oracle = decodeWithLibpng(file);
    EXPECT_EQ(ours != nullptr, row.oursAccepts) << row.reason;
    EXPECT_EQ(oracle.ok, row.libpngAccepts) << row.reason;
    // Pixels can be compared when both sides accepted the file; a wrong verdict has already been
    // reported above.
    if (row.pixelsDiffer && ours != nullptr && oracle.ok) {
      int differing = 0;
      // Row 0 is enough: the image is 8 x 1. Its byte 0x55 is 01010101, so pixels 1, 3, 5 and 7
      // hold 1 and differ: 0xFFFFFFFF in ours, 0x00FFFFFF in libpng's.
      for (std::uint32_t x = 0; x < oracle.width; ++x) differing += imagePixel(ours, x, 0) != oracle.argb[x];
      EXPECT_EQ(differing, 4) << "libpng makes the four pixels of value 1 transparent";
      for (std::uint32_t x = 0; x < ours->width; ++x) EXPECT_EQ(imagePixel(ours, x, 0) >> 24, 0xFFu);
    }
    releaseImage(ours);
  }
}
}  // namespace
