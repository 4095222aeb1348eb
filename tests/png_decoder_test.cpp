// The PNG loader on files built here: each fixture differs from a good file by one fault.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "png/png_chunks.h"
#include "png/png_decoder.h"
#include "png/png_memory.h"
#include "png/png_pixels.h"
#include "png/png_unfilter.h"
#include "kernels.h"
#include "png_builder.h"
#include "read_file.h"
#include "scratch_folder.h"
#include "tool_runner.h"
#include "viewer/viewer.h"

namespace {
// Lets unique_ptr give an image back through releaseImage, also when an ASSERT leaves the test
// early.
struct ImageDeleter {
  void operator()(ImageBuffer* image) const { releaseImage(image); }
};
using ImagePtr = std::unique_ptr<ImageBuffer, ImageDeleter>;

// A null image means the file was refused and reason says why; a decoded image comes with
// PngFailure::None.
struct Decoded {
  ImagePtr image;
  PngFailure reason;
};

Decoded decode(const std::vector<std::uint8_t>& file) {
  PngFailure reason = PngFailure::None;
  ImagePtr image(decodePngMemoryWithReason(file.data(), static_cast<std::int64_t>(file.size()), reason));
  return {std::move(image), reason};
}

// Reads row by row through imagePixel, so the padding at the end of each row stays out and the
// result holds width * height values.
std::vector<std::uint32_t> pixelsOf(const ImageBuffer* image) {
  std::vector<std::uint32_t> pixels;
  for (std::uint32_t y = 0; y < image->height; ++y)
    for (std::uint32_t x = 0; x < image->width; ++x) pixels.push_back(imagePixel(image, x, y));
  return pixels;
}

// 3 x 2 RGBA, unfiltered: distinct pixels so a misplaced byte shows.
std::vector<std::uint8_t> goodScanlines() {
  std::vector<std::uint8_t> raw;
  for (int y = 0; y < 2; ++y) {
    // Filter type 0 opens each row, which makes a row 1 + 3 * 4 = 13 bytes. The second filter byte
    // is therefore raw[13], the one the bad-filter case overwrites.
    raw.push_back(0);
    for (int x = 0; x < 3; ++x) {
      // Pixel number 3y + x starts at 16 times that number: the last one, number 5, holds 80, 81,
      // 82, 83, so nothing overflows a byte.
      const int base = 16 * (3 * y + x);
      raw.insert(raw.end(), {static_cast<std::uint8_t>(base), static_cast<std::uint8_t>(base + 1),
                             static_cast<std::uint8_t>(base + 2), static_cast<std::uint8_t>(base + 3)});
    }
  }
  return raw;
}
// Yields IHDR, IDAT and IEND at indexes 0, 1 and 2; the tests below edit and insert by these
// positions.
std::vector<TestChunk> goodChunks() { return basicChunks(3, 2, 8, 6, goodScanlines()); }
std::vector<std::uint32_t> goodPixels() {
  std::vector<std::uint32_t> pixels;
  for (int i = 0; i < 6; ++i) {
    const std::uint32_t base = 16 * i;
    // Samples are R, G, B, A in the file but alpha is the top byte here: pixel 1 has base 16 and
    // becomes 0x13101112.
    pixels.push_back((base + 3) << 24 | base << 16 | (base + 1) << 8 | (base + 2));
  }
  return pixels;
}

// A well-formed chunk the decoder has no use for: keyword, zero byte, text. Placed between other
// chunks it must not change the pixels.
TestChunk textChunk() { return {"tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'}}; }

// Works on its own copy of the list. The extra chunk ends up at index at, so 0 puts it before IHDR
// and 1 right behind it.
std::vector<TestChunk> withChunk(std::vector<TestChunk> chunks, std::size_t at, TestChunk extra) {
  chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(at), std::move(extra));
  return chunks;
}

// A palette image of the given depth with one scanline of raw sample bytes.
std::vector<TestChunk> paletteChunks(int depth, std::uint32_t width, std::vector<std::uint8_t> samples,
                                     std::vector<std::uint8_t> palette) {
  // The filter byte, type 0, goes in front, so callers pass the samples alone.
  samples.insert(samples.begin(), 0);
  std::vector<TestChunk> chunks = basicChunks(width, 1, depth, 3, samples);
  // PLTE takes index 1 and pushes IDAT to 2. Callers that add tRNS insert at 2, which lands it
  // between the two.
  chunks.insert(chunks.begin() + 1, TestChunk{"PLTE", std::move(palette)});
  return chunks;
}

// The baseline for the refusals: many of them damage this very file in one place, which proves
// something only if the undamaged file decodes.
TEST(PngDecoder, GoodFileDecodes) {
  const Decoded d = decode(assemblePng(goodChunks()));
  ASSERT_NE(d.image, nullptr);
  EXPECT_EQ(d.reason, PngFailure::None);
  EXPECT_EQ(pixelsOf(d.image.get()), goodPixels());
}

// One damaged file, built when its row runs, and the exact reason it must be refused for.
struct RefusalCase {
  const char* name;
  std::function<std::vector<std::uint8_t>()> file;
  PngFailure reason;
};

TEST(PngDecoder, RefusesEachFault) {
  const std::vector<std::uint8_t> raw = goodScanlines();
  // Replaces the IHDR contents alone. The image data still belongs to the 3 x 2 picture, so these
  // cases must be refused before the inflated size is compared.
  auto header = [&](std::uint32_t w, std::uint32_t h, int depth, int colour, int interlace = 0) {
    std::vector<TestChunk> chunks = goodChunks();
    chunks[0].data = headerData(w, h, depth, colour, interlace);
    return assemblePng(chunks);
  };
  // Offsets within IHDR: width at 0, height at 4, depth 8, colour type 9, compression method 10,
  // filter method 11, interlace method 12.
  auto headerByte = [&](int index, std::uint8_t value) {
    std::vector<TestChunk> chunks = goodChunks();
    chunks[0].data[static_cast<std::size_t>(index)] = value;
    return assemblePng(chunks);
  };
  // Packs the changed rows afresh, so the zlib stream is valid and just its contents are at fault.
  auto scanlines = [&](std::vector<std::uint8_t> data) { return assemblePng(basicChunks(3, 2, 8, 6, data)); };
  auto transparency = [&](int colour, int depth, std::size_t length) {
    // Bytes in three 8-bit pixels: 3 for grey, 9 for RGB, 6 for grey with alpha, 12 for RGBA. The
    // image data thus has the right size and tRNS remains the one fault.
    const std::size_t rowBytes = colour == 0 ? 3 : colour == 2 ? 9 : colour == 4 ? 6 : 12;
    std::vector<TestChunk> chunks = basicChunks(3, 1, depth, colour, std::vector<std::uint8_t>(rowBytes + 1, 0));
    chunks.insert(chunks.begin() + 1, TestChunk{"tRNS", std::vector<std::uint8_t>(length, 7)});
    return assemblePng(chunks);
  };
  // The byte offsets in the table follow from the file layout: 8 bytes of signature, then IHDR as
  // 4 + 4 + 13 + 4 = 25. Bytes 33 to 36 are thus the length field of IDAT, and setting them to
  // 0xFF claims about 4 GiB of data. Byte 7 is the last of the signature.
  const RefusalCase cases[] = {
      {"stray byte after IEND", [] { auto f = assemblePng(goodChunks()); f.push_back(0); return f; },
       PngFailure::Truncated},
      {"damaged CRC in an ignored text chunk",
       [] {
         TestChunk text = textChunk();
         // The text itself is intact and has no bearing on the pixels; the wrong checksum alone
         // must refuse the file.
         text.damagedCrc = true;
         return assemblePng(withChunk(goodChunks(), 1, text));
       },
       PngFailure::BadCrc},
      {"damaged CRC in IDAT", [] { auto c = goodChunks(); c[1].damagedCrc = true; return assemblePng(c); },
       PngFailure::BadCrc},
      {"chunk length past the end",
       [] { auto f = assemblePng(goodChunks()); f[33] = f[34] = f[35] = f[36] = 0xFF; return f; },
       PngFailure::Truncated},
      {"signature changed", [] { auto f = assemblePng(goodChunks()); f[7] = 0; return f; },
       PngFailure::BadSignature},
      {"IHDR not first", [] { return assemblePng(withChunk(goodChunks(), 0, textChunk())); },
       PngFailure::ChunkOrder},
      {"IEND missing", [] { auto c = goodChunks(); c.pop_back(); c.push_back(textChunk()); return assemblePng(c); },
       PngFailure::ChunkOrder},
      {"IHDR of 14 bytes", [] { auto c = goodChunks(); c[0].data.push_back(0); return assemblePng(c); },
       PngFailure::BadHeader},
      {"colour type 1", [&] { return header(3, 2, 8, 1); }, PngFailure::BadHeader},
      {"colour type 7", [&] { return header(3, 2, 8, 7); }, PngFailure::BadHeader},
      {"grey of depth 3", [&] { return header(3, 2, 3, 0); }, PngFailure::BadHeader},
      {"palette of depth 16", [&] { return header(3, 2, 16, 3); }, PngFailure::BadHeader},
      {"RGB of depth 4", [&] { return header(3, 2, 4, 2); }, PngFailure::BadHeader},
      {"grey with alpha of depth 1", [&] { return header(3, 2, 1, 4); }, PngFailure::BadHeader},
      {"width 0", [&] { return header(0, 2, 8, 6); }, PngFailure::BadHeader},
      {"height 0", [&] { return header(3, 0, 8, 6); }, PngFailure::BadHeader},
      {"compression method 1", [&] { return headerByte(10, 1); }, PngFailure::BadHeader},
      {"filter method 1", [&] { return headerByte(11, 1); }, PngFailure::BadHeader},
      {"interlace method 2", [&] { return headerByte(12, 2); }, PngFailure::BadHeader},
      {"8193 x 8192 pixels", [&] { return header(8193, 8192, 1, 0); }, PngFailure::TooManyPixels},
      {"2^26 + 1 pixels in one row", [&] { return header((1u << 26) + 1, 1, 1, 0); }, PngFailure::TooManyPixels},
      {"largest width and height", [&] { return header(0xFFFFFFFFu, 0xFFFFFFFFu, 8, 6); }, PngFailure::TooManyPixels},
      {"8192 x 8192 from a few bytes", [&] { return header(8192, 8192, 1, 0); }, PngFailure::DataTooLarge},
      // Rows are padded to 32 bytes, so a narrow image within the pixel cap can ask for far more
      // than the largest square one: 1 x 2^26 would be a 2 GiB block.
      {"1 x 2^26: a 2 GiB block", [&] { return header(1, 1u << 26, 8, 0); }, PngFailure::TooManyBytes},
      {"1 x (2^23 + 1): one row over the block cap", [&] { return header(1, (1u << 23) + 1, 8, 0); },
       PngFailure::TooManyBytes},
      {"1 x 2^23: exactly the block cap", [&] { return header(1, 1u << 23, 8, 0); }, PngFailure::DataTooLarge},
      {"8191 x 8193: within the pixel cap, its padded rows over the block cap",
       [&] { return header(8191, 8193, 1, 0); }, PngFailure::TooManyBytes},
      {"no IDAT", [] { auto c = goodChunks(); c[1] = textChunk(); return assemblePng(c); }, PngFailure::NoImageData},
      {"only an empty IDAT", [] { auto c = goodChunks(); c[1].data.clear(); return assemblePng(c); },
       PngFailure::NoImageData},
      {"damaged deflate stream", [] { auto c = goodChunks(); c[1].data[4] ^= 0x55; return assemblePng(c); },
       PngFailure::InflateFailed},
      {"data one byte too long", [&] { auto r = raw; r.push_back(0); return scanlines(r); }, PngFailure::WrongDataSize},
      {"data one byte short", [&] { auto r = raw; r.pop_back(); return scanlines(r); }, PngFailure::WrongDataSize},
      {"filter type 5", [&] { auto r = raw; r[13] = 5; return scanlines(r); }, PngFailure::BadFilter},
      {"palette image without PLTE",
       [] { auto c = paletteChunks(8, 1, {0}, {1, 2, 3}); c.erase(c.begin() + 1); return assemblePng(c); },
       PngFailure::BadPalette},
      {"PLTE of 771 bytes", [] { return assemblePng(paletteChunks(8, 1, {0}, std::vector<std::uint8_t>(771, 9))); },
       PngFailure::BadPalette},
      {"grey tRNS of 3 bytes", [&] { return transparency(0, 8, 3); }, PngFailure::BadTransparency},
      {"RGB tRNS of 4 bytes", [&] { return transparency(2, 8, 4); }, PngFailure::BadTransparency},
      {"palette tRNS of 257 bytes",
       [] {
         auto c = paletteChunks(8, 1, {0}, {1, 2, 3});
         // Index 2 is behind PLTE and before IDAT, so the place is right and the length wrong: 257
         // is one more than the 256 entries a palette can hold.
         c.insert(c.begin() + 2, TestChunk{"tRNS", std::vector<std::uint8_t>(257, 1)});
         return assemblePng(c);
       },
       PngFailure::BadTransparency},
      {"tRNS in grey with alpha", [&] { return transparency(4, 8, 2); }, PngFailure::BadTransparency},
      {"tRNS in RGBA", [&] { return transparency(6, 8, 6); }, PngFailure::BadTransparency},
  };
  for (const RefusalCase& row : cases) {
    SCOPED_TRACE(row.name);
    const Decoded d = decode(row.file());
    EXPECT_EQ(d.image, nullptr);
    // Comparing the reason, and not just the null image, shows that the intended check refused the
    // file and not another one. The casts make a mismatch print as numbers.
    EXPECT_EQ(static_cast<int>(d.reason), static_cast<int>(row.reason));
  }
}

TEST(PngDecoder, RefusesHeadersThatNeedMoreDataThanDeflateCanGive) {
  // Grey, one row: the expected size is width + 1, so the cap sits between two widths.
  const std::vector<std::uint8_t> packed = zlibPacked(std::vector<std::uint8_t>(40, 0));
  // Solves width + 1 = MaxInflateRatio * packed size + InflateSlack for the width. The packed size
  // is whatever zlib produced, so the limit is computed here and not written as a number.
  const std::uint32_t atCap = static_cast<std::uint32_t>(MaxInflateRatio * std::int64_t(packed.size()) + InflateSlack - 1);
  struct Row {
    const char* name;
    std::uint32_t width;
    PngFailure reason;
  };
  // At the cap the header is believed and the stream inflated, but it holds 40 bytes where width +
  // 1 are needed. One pixel more and the size check refuses the header.
  const Row rows[] = {{"exactly at the cap: inflated and found short", atCap, PngFailure::WrongDataSize},
                      {"one byte over the cap", atCap + 1, PngFailure::DataTooLarge}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both rows carry the same packed bytes, so the width is their one difference.
    const Decoded d = decode(assemblePng({{"IHDR", headerData(row.width, 1, 8, 0)}, {"IDAT", packed}, {"IEND", {}}}));
    EXPECT_EQ(d.image, nullptr);
    EXPECT_EQ(static_cast<int>(d.reason), static_cast<int>(row.reason));
  }
}

TEST(PngDecoder, SizeLimitsOfTheWholeFile) {
  const std::vector<std::uint8_t> file = assemblePng(goodChunks());
  PngFailure reason = PngFailure::None;
  EXPECT_EQ(decodePngMemoryWithReason(file.data(), 48, reason), nullptr);
  EXPECT_EQ(reason, PngFailure::TooShort);
  // 49 bytes reach the chunk walk. IDAT's data starts at byte 33 + 8 = 41, so the cut falls inside
  // it and the walk reports Truncated.
  EXPECT_EQ(decodePngMemoryWithReason(file.data(), 49, reason), nullptr);
  EXPECT_EQ(reason, PngFailure::Truncated) << "49 bytes are parsed";
  // A length of 100 would pass the minimum, so this refusal comes from the null pointer.
  EXPECT_EQ(decodePngMemoryWithReason(nullptr, 100, reason), nullptr);
  EXPECT_EQ(reason, PngFailure::TooShort);
  // Refused from the size alone: the bytes past the real buffer are never read.
  EXPECT_EQ(decodePngMemoryWithReason(file.data(), MaxFileBytes, reason), nullptr);
  // The limit is exclusive: a file of exactly MaxFileBytes is already too large.
  EXPECT_EQ(reason, PngFailure::FileTooLarge);
}

TEST(PngDecoder, EveryPrefixIsRefusedAndNoByteChangeCrashes) {
  // The text chunk is added so that cuts and changed bytes also fall in a chunk the decoder skips.
  const std::vector<std::uint8_t> file = assemblePng(withChunk(goodChunks(), 1, textChunk()));
  // Stops one short of the full length, since the whole file is valid and would decode.
  for (std::size_t length = 0; length < file.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(decodePngMemory(file.data(), static_cast<std::int64_t>(length)), nullptr);
  }
  for (std::size_t at = 0; at < file.size(); ++at) {
    // A fresh copy for each position, so a file differs from the good one in one byte at most.
    std::vector<std::uint8_t> changed = file;
    for (int value = 0; value < 256; ++value) {
      changed[at] = static_cast<std::uint8_t>(value);
      // No result is expected here: one of the 256 values is the original byte, and that file
      // decodes. The test is that each call returns and its result can be released.
      releaseImage(decodePngMemory(changed.data(), static_cast<std::int64_t>(changed.size())));
    }
  }
}

// A file that must decode, with its size and its pixels in row order as 0xAARRGGBB.
struct PixelCase {
  const char* name;
  std::vector<TestChunk> chunks;
  std::uint32_t width, height;
  std::vector<std::uint32_t> pixels;
};

TEST(PngDecoder, ConvertsAndPlacesPixels) {
  std::vector<TestChunk> split = goodChunks();
  const std::vector<std::uint8_t> packed = split[1].data;
  // Rounds down; the third part below runs to the end and takes the remainder.
  const std::size_t third = packed.size() / 3;
  split[1].data.assign(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(third));
  // The order becomes IHDR, IDAT, tEXt, IDAT, PLTE, IDAT, IEND. No part is a zlib stream by
  // itself, so the decoder has to join all three before inflating.
  split.insert(split.begin() + 2,
               {textChunk(), {"IDAT", std::vector<std::uint8_t>(packed.begin() + third, packed.begin() + 2 * third)},
                {"PLTE", {1, 2, 3}},
                {"IDAT", std::vector<std::uint8_t>(packed.begin() + 2 * third, packed.end())}});
  std::vector<TestChunk> afterEarlyEnd = split;
  // Index 2 is the text chunk; an IEND in its place leaves two IDATs behind an early end.
  afterEarlyEnd[2] = {"IEND", {}};

  std::vector<TestChunk> twoPalettes = paletteChunks(8, 2, {0, 1}, {10, 20, 30, 40, 50, 60});
  // The second palette would give 0xFF010101 for index 0; the expected 0xFF0A141E is 10, 20, 30
  // from the first.
  twoPalettes.insert(twoPalettes.begin() + 2, TestChunk{"PLTE", {1, 1, 1, 2, 2, 2}});
  std::vector<TestChunk> emptyAlpha = paletteChunks(8, 2, {0, 1}, {10, 20, 30, 40, 50, 60});
  emptyAlpha.insert(emptyAlpha.begin() + 2, TestChunk{"tRNS", {}});
  // The leftmost pixel sits in the highest bits, so 00 01 10 11 gives the indexes 0, 1, 2, 3.
  std::vector<TestChunk> oneAlpha = paletteChunks(2, 4, {0b00011011}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  // One alpha byte covers index 0; indexes 1 to 3 have none and must come out opaque.
  oneAlpha.insert(oneAlpha.begin() + 2, TestChunk{"tRNS", {0x40}});
  std::vector<TestChunk> twoAlphas = paletteChunks(8, 1, {0}, {1, 2, 3});
  twoAlphas.insert(twoAlphas.begin() + 2, {{"tRNS", {0x11}}, {"tRNS", {0x22}}});
  // Eight bytes make two whole entries, and the last two bytes belong to none. Index 200 lies past
  // the palette and must give opaque black, whatever memory holds there.
  std::vector<TestChunk> beyondPalette = paletteChunks(8, 3, {0, 1, 200}, {1, 2, 3, 4, 5, 6, 7, 8});
  beyondPalette.insert(beyondPalette.begin() + 2, TestChunk{"tRNS", {9}});
  auto withTrns = [](std::vector<TestChunk> chunks, std::vector<std::uint8_t> key) {
    // Index 1 is right behind IHDR, which suits these images because they have no PLTE. The key is
    // given as 16-bit values at any depth.
    chunks.insert(chunks.begin() + 1, TestChunk{"tRNS", std::move(key)});
    return chunks;
  };
  std::vector<TestChunk> rgbInPalette = basicChunks(1, 1, 8, 2, {0, 5, 6, 7});
  // PLTE is allowed in an RGB image as a suggestion. The pixel must stay 5, 6, 7 and not turn into
  // the entry 1, 2, 3.
  rgbInPalette.insert(rgbInPalette.begin() + 1, TestChunk{"PLTE", {1, 2, 3}});

  // Two rows traced. 16-bit RGBA 1234 5678 9ABC DEF0 keeps 12, 56, 9A and DE, and with alpha on
  // top that is 0xDE12569A. The 4-bit grey byte 0x3F holds samples 3 and 15; key 3 is compared
  // before scaling by 17, so the first pixel becomes 0x00333333 and the second 0xFFFFFFFF.
  const PixelCase cases[] = {
      {"IDAT split around other chunks", split, 3, 2, goodPixels()},
      {"IDAT after an IEND that is not last", afterEarlyEnd, 3, 2, goodPixels()},
      {"1 x 1 interlaced", basicChunks(1, 1, 8, 6, {0, 0x11, 0x22, 0x33, 0x44}, 1), 1, 1, {0x44112233}},
      {"1-bit grey 10 wide, the last byte's low bits ignored",
       basicChunks(10, 1, 1, 0, {0, 0b10110010, 0b01111111}), 10, 1,
       {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFF000000,
        0xFFFFFFFF}},
      {"2-bit grey scales by 85", basicChunks(4, 1, 2, 0, {0, 0b00011011}), 4, 1,
       {0xFF000000, 0xFF555555, 0xFFAAAAAA, 0xFFFFFFFF}},
      {"4-bit grey scales by 17", basicChunks(2, 1, 4, 0, {0, 0x1F}), 2, 1, {0xFF111111, 0xFFFFFFFF}},
      {"16-bit RGBA keeps the high bytes",
       basicChunks(1, 1, 16, 6, [] { auto v = be16Bytes({0x1234, 0x5678, 0x9ABC, 0xDEF0}); v.insert(v.begin(), 0); return v; }()),
       1, 1, {0xDE12569A}},
      {"16-bit grey with alpha", basicChunks(1, 1, 16, 4, [] { auto v = be16Bytes({0xA1B2, 0x7F01}); v.insert(v.begin(), 0); return v; }()),
       1, 1, {0x7FA1A1A1}},
      {"8-bit grey with alpha", basicChunks(2, 1, 8, 4, {0, 0x10, 0x20, 0x30, 0x40}), 2, 1, {0x20101010, 0x40303030}},
      {"RGB key (0, 0, 0): black is transparent",
       withTrns(basicChunks(2, 1, 8, 2, {0, 0, 0, 0, 0, 0, 1}), be16Bytes({0, 0, 0})), 2, 1, {0x00000000, 0xFF000001}},
      {"RGB key above 255 never matches an 8-bit sample",
       withTrns(basicChunks(1, 1, 8, 2, {0, 0, 0, 0}), be16Bytes({0x100, 0, 0})), 1, 1, {0xFF000000}},
      {"16-bit grey key compares all 16 bits",
       withTrns(basicChunks(2, 1, 16, 0, {0, 0x01, 0x00, 0x01, 0xFF}), be16Bytes({0x0100})), 2, 1,
       {0x00010101, 0xFF010101}},
      {"16-bit RGB key", withTrns(basicChunks(2, 1, 16, 2, [] { auto v = be16Bytes({1, 2, 3, 1, 2, 4}); v.insert(v.begin(), 0); return v; }()),
                                  be16Bytes({1, 2, 3})),
       2, 1, {0x00000000, 0xFF000000}},
      {"grey key of a 4-bit image", withTrns(basicChunks(2, 1, 4, 0, {0, 0x3F}), be16Bytes({3})), 2, 1,
       {0x00333333, 0xFFFFFFFF}},
      {"first of two PLTE counts", twoPalettes, 2, 1, {0xFF0A141E, 0xFF28323C}},
      {"tRNS of length 0 leaves every index opaque", emptyAlpha, 2, 1, {0xFF0A141E, 0xFF28323C}},
      {"2-bit palette with one alpha", oneAlpha, 4, 1, {0x40010203, 0xFF040506, 0xFF070809, 0xFF0A0B0C}},
      {"first of two tRNS counts", twoAlphas, 1, 1, {0x11010203}},
      {"index beyond the palette is black", beyondPalette, 3, 1, {0x09010203, 0xFF040506, 0xFF000000}},
      {"PLTE of 770 bytes gives 256 entries",
       paletteChunks(8, 1, {255}, [] { std::vector<std::uint8_t> p(770, 0); p[765] = 7; p[766] = 8; p[767] = 9; return p; }()),
       1, 1, {0xFF070809}},
      {"PLTE in an RGB image is ignored", rgbInPalette, 1, 1, {0xFF050607}},
  };
  for (const PixelCase& row : cases) {
    SCOPED_TRACE(row.name);
    const Decoded d = decode(assemblePng(row.chunks));
    // Prints the refusal reason, and leaves before the null image would be read.
    ASSERT_NE(d.image, nullptr) << static_cast<int>(d.reason);
    EXPECT_EQ(d.image->width, row.width);
    EXPECT_EQ(d.image->height, row.height);
    EXPECT_EQ(pixelsOf(d.image.get()), row.pixels);
  }
}

TEST(PngDecoder, LargeImageTakesTheSameRules) {
  // Over 4 MiB inflated, so the working buffers come from the page allocator, not malloc.
  constexpr std::uint32_t Width = 1200;
  constexpr std::uint32_t Height = 1000;
  // A row is 1200 * 4 + 1 = 4801 bytes, so 1000 rows make 4,801,000, above the 4,194,304 of 4 MiB.
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(Width * 4 + 1) * Height, 0);
  for (std::uint32_t x = 0; x < Width * 4; ++x) raw[1 + x] = static_cast<std::uint8_t>(x * 7);
  // Up with zero bytes repeats the row above, so the whole image must equal row 0. The last row
  // comes out right only if the 999 steps before it did.
  for (std::uint32_t y = 1; y < Height; ++y) raw[static_cast<std::size_t>(Width * 4 + 1) * y] = 2;  // Up
  const Decoded d = decode(assemblePng(basicChunks(Width, Height, 8, 6, raw)));
  ASSERT_NE(d.image, nullptr);
  for (std::uint32_t y : {0u, 1u, Height - 1})
    for (std::uint32_t x : {0u, 1u, Width - 1}) {
      // Pixel x starts at sample 4x, whose value is 4x * 7 = 28x modulo 256; the next three
      // samples add 7 each. For x = 1 that is 28, 35, 42, 49, so 0x311C232A.
      const std::uint32_t r = (x * 28) & 0xFF;
      const std::uint32_t expected = ((r + 21) & 0xFF) << 24 | r << 16 | ((r + 7) & 0xFF) << 8 | ((r + 14) & 0xFF);
      EXPECT_EQ(imagePixel(d.image.get(), x, y), expected) << x << ", " << y;
    }
}

TEST(PngDecoder, WorkBuffersHoldTheirWholeSize) {
  // The sizes lie on both sides of 4 MiB, where the buffers change from malloc to the page
  // allocator.
  for (std::int64_t size : {std::int64_t{2}, std::int64_t{4096}, std::int64_t{8} << 20}) {
    SCOPED_TRACE(size);
    std::uint8_t* buffer = allocateWorkBuffer(size);
    ASSERT_NE(buffer, nullptr);
    buffer[0] = 1;
    // Touches the last byte, which would fault or corrupt memory if the block were shorter than
    // asked for.
    buffer[size - 1] = 2;
    EXPECT_EQ(buffer[0] + buffer[size - 1], 3);
    releaseWorkBuffer(buffer);
  }
  // A size of 0 gives null and not an empty block.
  EXPECT_EQ(allocateWorkBuffer(0), nullptr);
  releaseWorkBuffer(nullptr);
}

TEST(PngDecoder, ImageLayoutAndPadding) {
  const std::uint32_t widths[] = {1, 3, 8, 9, 32};
  // Four bytes a pixel, rounded up to a multiple of 32: width 8 is exactly 32, width 9 is 36 and
  // becomes 64.
  const std::uint32_t pitches[] = {32, 32, 32, 64, 128};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(widths[i]);
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < 3; ++y) {
      raw.push_back(0);
      // White RGB pixels, with the alpha filled in as 0xFF, turn each pixel byte into 0xFF, so a
      // zero byte in a row can only be padding.
      raw.insert(raw.end(), widths[i] * 3, 0xFF);
    }
    const Decoded d = decode(assemblePng(basicChunks(widths[i], 3, 8, 2, raw)));
    ASSERT_NE(d.image, nullptr);
    const ImageBuffer* image = d.image.get();
    EXPECT_EQ(image->type, ImageType);
    EXPECT_EQ(image->bytesPerPixel, 4u);
    EXPECT_EQ(image->pitch, pitches[i]);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image) % 16, 0u);
    for (std::uint8_t byte : image->reserved) EXPECT_EQ(byte, 0);
    for (std::uint32_t y = 0; y < 3; ++y) {
      const auto* row = reinterpret_cast<const std::uint8_t*>(imageRow(image, y));
      // Checks the row to its full pitch: for width 9 bytes 0 to 35 are 0xFF and bytes 36 to 63
      // must be zero.
      for (std::uint32_t b = 0; b < image->pitch; ++b) ASSERT_EQ(row[b], b < widths[i] * 4 ? 0xFF : 0) << "byte " << b;
    }
  }
}

TEST(PngDecoder, ScanlineSizes) {
  // Filled by hand with header fields alone; no file is decoded in this test.
  PngDecoder d{};
  d.width = 32;
  d.height = 32;
  d.bitDepth = 8;
  d.colourType = 6;
  // 32 pixels of 4 bytes and the filter byte make 129, and 32 such rows make 4128.
  EXPECT_EQ(passRowBytes(d, 1), 129);
  EXPECT_EQ(expectedDataSize(d), 4128);
  EXPECT_EQ(inflateCapacity(4128), 4966);

  // 1 x 1 interlaced: passes 2, 4 and 6 have no column, 3, 5 and 7 no scanline.
  d.width = d.height = 1;
  d.interlaceMethod = 1;
  // A pass without columns has a row size of 0, not 1: the filter byte goes with the row. Passes
  // 3, 5 and 7 do have a column, so their row size is 5 although they have no scanline.
  const std::int64_t rowBytes[] = {5, 0, 5, 0, 5, 0, 5};
  const std::int64_t scanlines[] = {1, 0, 0, 0, 0, 0, 0};
  for (int pass = 1; pass <= 7; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(passRowBytes(d, pass), rowBytes[pass - 1]);
    EXPECT_EQ(passScanlines(d, pass), scanlines[pass - 1]);
  }
  // Only pass 1 has both a column and a scanline, so the total is its 5 bytes.
  EXPECT_EQ(expectedDataSize(d), 5);

  // The largest image the caps let through still sizes exactly in 64 bits.
  d.width = 1u << 26;
  d.bitDepth = 16;
  d.interlaceMethod = 0;
  // 16-bit RGBA takes 8 bytes a pixel: 2^26 * 8 = 2^29, plus one filter byte for the single row.
  EXPECT_EQ(expectedDataSize(d), (std::int64_t{1} << 29) + 1);
}

// Fast paths against the references.
TEST(PngUnfilter, PaethPredictorEqualsTextbookOnAllInputs) {
  // Goes through all 2^24 inputs and stops at the first difference, printing its a, b and c.
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b)
      for (int c = 0; c < 256; ++c)
        if (paethPredictor(a, b, c) != paethPredictorTextbook(a, b, c)) FAIL() << a << " " << b << " " << c;
}

TEST(PngUnfilter, VectorPaethEqualsTextbookOnAllInputs) {
  // Eight-byte pixels keep eight independent lanes: pixel 0 fixes a and c, pixel 1 yields the
  // predictor of (a, b, c), since its own filtered bytes are zero.
  for (const Kernel kernel : machineKernels()) {
    // The vector code is meant here; the test on odd widths below runs the scalar kernel too.
    if (kernel == Kernel::Scalar) continue;
    SCOPED_TRACE(kernelName(kernel));
    // Two rows of 17 bytes, each a filter byte and two pixels of 8 bytes.
    std::uint8_t rows[34];
    for (int a = 0; a < 256; ++a)
      for (int b = 0; b < 256; ++b)
        for (int c0 = 0; c0 < 256; c0 += 8) {
          std::uint8_t* prev = rows;
          // This points at the row's first data byte while prev points at the filter byte of the
          // row above, hence the extra 1 in the prev indexes. The byte above row[i] is row[i -
          // 17].
          std::uint8_t* row = rows + 17 + 1;
          for (int lane = 0; lane < 8; ++lane) {
            // Eight lanes and a step of 8 in c0 together cover each value of c from 0 to 255.
            prev[1 + lane] = static_cast<std::uint8_t>(c0 + lane);
            prev[9 + lane] = static_cast<std::uint8_t>(b);
            // Pixel 0 has no left neighbour, so its predictor is the byte above, c. Storing a - c
            // modulo 256 makes it come out as a: for a = 5 and c = 8 the byte is 253, and 253 + 8
            // wraps to 5.
            row[lane] = static_cast<std::uint8_t>(a - (c0 + lane));
            row[8 + lane] = 0;
          }
          // Row index 1 makes the row above count; 17 includes the filter byte, and 8 is the pixel
          // stride.
          unfilterPaeth(row, 1, 17, 8, kernel);
          for (int lane = 0; lane < 8; ++lane)
            if (row[8 + lane] != paethPredictorTextbook(a, b, c0 + lane)) FAIL() << a << " " << b << " " << c0 + lane;
        }
  }
}

TEST(PngUnfilter, FastPathsEqualReferencesOnOddWidths) {
  std::mt19937 random(7);
  for (int stride = 1; stride <= 8; ++stride)
    for (int filterType = 1; filterType <= 4; ++filterType)
      for (std::int64_t rowIndex = 0; rowIndex <= 1; ++rowIndex)
        for (std::int64_t dataBytes = 0; dataBytes <= 80; ++dataBytes) {
          SCOPED_TRACE(testing::Message() << "stride " << stride << " filter " << filterType << " row " << rowIndex
                                          << " bytes " << dataBytes);
          // The functions take the row length with its filter byte, so 0 data bytes means a length
          // of 1.
          const std::int64_t rowBytes = dataBytes + 1;
          std::vector<std::uint8_t> filtered(static_cast<std::size_t>(2 * rowBytes));
          // The row above is random for row index 0 as well, so a fast path that wrongly reads it
          // there gives a different result.
          for (auto& byte : filtered) byte = static_cast<std::uint8_t>(random());
          std::vector<std::uint8_t> reference = filtered;
          // Points at the first data byte of the second row; the row above starts rowBytes
          // earlier, at the front of the buffer. The last byte of each row is left over, where the
          // next filter byte would stand.
          std::uint8_t* r = reference.data() + rowBytes;
          if (filterType <= 2) unfilterSubUpScalar(r, filterType, rowIndex, rowBytes, stride);
          if (filterType == 3) unfilterAverageScalar(r, rowIndex, rowBytes, stride);
          if (filterType == 4) unfilterPaethScalar(r, rowIndex, rowBytes, stride);
          for (const Kernel kernel : machineKernels()) {
            SCOPED_TRACE(kernelName(kernel));
            // Unfiltering works in place, so each kernel starts from its own copy of the filtered
            // bytes.
            std::vector<std::uint8_t> fast = filtered;
            std::uint8_t* f = fast.data() + rowBytes;
            if (filterType <= 2) unfilterSubUp(f, filterType, rowIndex, rowBytes, stride, kernel);
            if (filterType == 3) unfilterAverage(f, rowIndex, rowBytes, stride, kernel);
            if (filterType == 4) unfilterPaeth(f, rowIndex, rowBytes, stride, kernel);
            // Compares the whole buffer: a kernel that changes the row above, or the byte just
            // behind its own data, fails too.
            ASSERT_EQ(fast, reference);
          }
        }
}

TEST(PngUnfilter, ReferencesFollowTheFilterDefinitions) {
  // Stride 2, previous row [10 20 30 40], filtered row [1 2 3 4].
  struct Row {
    int filterType;
    std::int64_t rowIndex;
    std::vector<std::uint8_t> expected;
  };
  // The Average row traced: 1 + 10 / 2 = 6 and 2 + 20 / 2 = 12 have no left neighbour, then 3 + (6
  // + 30) / 2 = 21 and 4 + (12 + 40) / 2 = 30. The left values are the ones already unfiltered. In
  // row 0 nothing lies above, so Up changes nothing and Paeth gives the same as Sub.
  const Row rows[] = {
      {1, 1, {1, 2, 4, 6}},
      {2, 1, {11, 22, 33, 44}},
      {2, 0, {1, 2, 3, 4}},
      {3, 1, {6, 12, 3 + (6 + 30) / 2, 4 + (12 + 40) / 2}},
      {3, 0, {1, 2, 3, 5}},
      {4, 1, {11, 22, static_cast<std::uint8_t>(3 + paethPredictorTextbook(11, 30, 10)),
              static_cast<std::uint8_t>(4 + paethPredictorTextbook(22, 40, 20))}},
      {4, 0, {1, 2, 4, 6}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "filter " << row.filterType << " row " << row.rowIndex);
    std::vector<std::uint8_t> bytes = {0, 10, 20, 30, 40, static_cast<std::uint8_t>(row.filterType), 1, 2, 3, 4};
    // Offset 6 skips the previous row of 5 bytes and the second filter byte; data - 5 is then the
    // 10 of the row above.
    std::uint8_t* data = bytes.data() + 6;
    if (row.filterType <= 2) unfilterSubUpScalar(data, row.filterType, row.rowIndex, 5, 2);
    if (row.filterType == 3) unfilterAverageScalar(data, row.rowIndex, 5, 2);
    if (row.filterType == 4) unfilterPaethScalar(data, row.rowIndex, 5, 2);
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + 4), row.expected);
  }
}

TEST(PngConvert, FastRowsEqualTheReference) {
  struct Format {
    int colourType, bitDepth;
  };
  // The 15 pairs of colour type and bit depth that PNG allows.
  const Format formats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                            {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  std::mt19937 random(11);
  for (const Format& format : formats)
    for (int transparency = 0; transparency <= 1; ++transparency)
      for (std::uint32_t width = 1; width <= 37; width += 3)
        for (int pass = 0; pass <= 7; ++pass) {
          SCOPED_TRACE(testing::Message() << "colour " << format.colourType << " depth " << format.bitDepth
                                          << " tRNS " << transparency << " width " << width << " pass " << pass);
          PngDecoder d{};
          d.width = width;
          d.height = 1;
          d.colourType = static_cast<std::uint8_t>(format.colourType);
          d.bitDepth = static_cast<std::uint8_t>(format.bitDepth);
          // Pass 0 stands for an image without interlacing, 1 to 7 for the passes of an interlaced
          // one.
          d.interlaceMethod = pass == 0 ? 0 : 1;
          const int channels = format.colourType == 2 ? 3 : format.colourType == 4 ? 2 : format.colourType == 6 ? 4 : 1;
          // Bytes a pixel, at least 1: depths below 8 count as one byte, 16-bit RGB gives 2 * 3 =
          // 6.
          d.pixelStride = (format.bitDepth < 8 ? 1 : format.bitDepth / 8) * channels;
          // From 0 to 256 entries, so indexes past the end of the palette occur as well.
          d.paletteCount = static_cast<std::int32_t>(random() % 257);
          for (int i = 0; i < d.paletteCount; ++i)
            d.palette[i] = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                            static_cast<std::uint8_t>(random())};
          d.hasTransparency = transparency != 0;
          for (auto& alpha : d.paletteAlpha) alpha = static_cast<std::uint8_t>(random());
          // Small keys, so that some samples match them.
          d.transparentGrey = static_cast<std::uint16_t>(random() % 4);
          d.transparentRed = d.transparentGreen = d.transparentBlue = static_cast<std::uint16_t>(random() % 2);
          const std::int64_t rowBytes = passRowBytes(d, pass == 0 ? 1 : pass);
          // A narrow image has no column in some passes: pass 2 starts at column 4, so width 1
          // gives it nothing to convert.
          if (rowBytes == 0) continue;
          // The row is held without its filter byte, while the converters are still given the
          // length that includes it.
          std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes - 1));
          // One third zeros, one third ones and the rest random, so that samples often equal the
          // small keys chosen above.
          for (auto& byte : row) byte = static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : random() % 2 ? 1 : random());
          const PngPass& p = passOf(d, pass == 0 ? 1 : pass);
          // The filler marks pixels nobody wrote. A converter that touches a column of another
          // pass, or runs up to 8 pixels past the row, leaves a difference.
          std::vector<std::uint32_t> reference(width + 8, 0xDEADBEEF);
          // Runs once the palette, alphas and keys are in place and before either conversion, so
          // that both work from the same prepared state.
          preparePixelLookup(d);
          convertRowScalar(d, row.data(), p.xStart, p.xStep, reference.data(), rowBytes);
          // Every kernel this machine runs, in every build: the scalar-only build too.
          for (const Kernel kernel : machineKernels()) {
            SCOPED_TRACE(kernelName(kernel));
            std::vector<std::uint32_t> fast(width + 8, 0xDEADBEEF);
            convertRow(d, row.data(), p.xStart, p.xStep, fast.data(), rowBytes, kernel);
            ASSERT_EQ(fast, reference);
          }
        }
}

TEST(PngDecoder, KeptFuzzerFindsAreRefused) {
  const std::filesystem::path folder = std::filesystem::path(ISOTERRA_SOURCE_DIR) / "tests/data/crashers";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().filename().string());
    const Decoded d = decode(readBytes(entry.path()));
    EXPECT_EQ(d.image, nullptr);
    ++files;
  }
  // An empty folder would otherwise pass without having tried a file.
  EXPECT_GT(files, 0);
}

// The program reads its PNG files through platform/ (the viewer's loadImageFile): the file's
// bytes whole, a refusal for what cannot be read, and a file too large refused from its size.
TEST(PngFile, TheProgramsLoaderReadsAndRefuses) {
  ScratchFolder scratch(1 << 20);
  if (!scratch.skipReason.empty()) GTEST_SKIP() << scratch.skipReason;
  const std::vector<std::uint8_t> good = assemblePng(goodChunks());
  const std::string goodPath = scratch.path + "/good.png";
  const std::string emptyPath = scratch.path + "/empty.png";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the loader opens the file.
  std::ofstream(goodPath, std::ios::binary).write(reinterpret_cast<const char*>(good.data()),
                                                   static_cast<std::streamsize>(good.size()));
  // Opening for writing creates the file; nothing is written, so its length is 0.
  std::ofstream(emptyPath, std::ios::binary).flush();

  // Starts as a non-null text so that the null expected below proves the loader clears it on
  // success.
  const char* why = "unset";
  ImagePtr loaded(loadImageFile(goodPath.c_str(), why));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(why, nullptr);
  EXPECT_EQ(pixelsOf(loaded.get()), goodPixels());

  // Copied into a string at once, since a later strerror call may reuse the buffer it returned.
  const std::string missing = std::strerror(ENOENT);
  const struct {
    std::string path;
    std::string why;
  } refused[] = {{"", missing},
                 {"/nonexistent/isoterra.png", missing},
                 {emptyPath, pngFailureText(PngFailure::TooShort)},
                 {scratch.path, "it is not a regular file"}};
  for (const auto& row : refused) {
    SCOPED_TRACE(row.path);
    // Cleared for each row, so a text found afterwards was set by this call and not by the one
    // before.
    why = nullptr;
    EXPECT_EQ(loadImageFile(row.path.c_str(), why), nullptr);
    ASSERT_NE(why, nullptr);
    // Wrapped in a string so that the texts are compared and not the pointers.
    EXPECT_EQ(std::string(why), row.why);
  }
  // Sparse files at the limit and at the old limit of 2^31 bytes: refused before anything is
  // allocated or read.
  const std::string hugePath = scratch.path + "/huge.png";
  // The file begins with a complete good PNG, so its first bytes give no cause for refusal.
  std::ofstream(hugePath, std::ios::binary).write(reinterpret_cast<const char*>(good.data()),
                                                   static_cast<std::streamsize>(good.size()));
  for (const std::int64_t length : {MaxFileBytes, std::int64_t{1} << 30, (std::int64_t{1} << 31) - 1}) {
    SCOPED_TRACE(length);
    // Growing a file with truncate adds a hole that reads as zeros, so on a file system with
    // sparse files even the length of almost 2 GiB takes hardly any disk space.
    ASSERT_EQ(truncate(hugePath.c_str(), static_cast<off_t>(length)), 0);
    why = nullptr;
    EXPECT_EQ(loadImageFile(hugePath.c_str(), why), nullptr);
    ASSERT_NE(why, nullptr);
    EXPECT_EQ(std::string(why), pngFailureText(PngFailure::FileTooLarge));
  }
}

// A FIFO in a PNG's place is refused at once: the loader opens without blocking and reads
// only a regular file. Run in a child with an alarm, so a loader that waits fails the test.
TEST(PngFile, AFifoIsRefusedWithoutWaiting) {
  ScratchFolder scratch(1 << 20);
  if (!scratch.skipReason.empty()) GTEST_SKIP() << scratch.skipReason;
  const std::string fifo = scratch.path + "/fifo.png";
  // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would wait
  // forever.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const int refused = runInChild(
      [&] {
        const char* why = nullptr;
        // The child answers 0 only when the loader both returned null and gave a reason.
        return loadImageFile(fifo.c_str(), why) == nullptr && why != nullptr ? 0 : 1;
      },
      30);
  // Keeps a hang apart from a wrong answer, which the next line reports.
  ASSERT_NE(refused, KilledAsHung) << "the loader waited on the FIFO";
  EXPECT_EQ(refused, 0);
}

// Runs decode-png in a process of its own and returns its exit code; errors is replaced with the
// tool's error text from this run.
int runTool(const std::string& png, const std::string& out, std::string& errors, const std::string& errorPath) {
  const ToolResult result = runToolProcess({"decode-png", png, out}, {".", "", errorPath});
  errors = result.err;
  return result.exitCode;
}

TEST(PngTool, DecodePngWritesTheBlockOrNothing) {
  ScratchFolder scratch(1 << 20);
  if (!scratch.skipReason.empty()) GTEST_SKIP() << scratch.skipReason;
  // Two rows of 1 + 9 * 4 = 37 bytes, so the filter bytes are at 0 and 37.
  std::vector<std::uint8_t> raw(74, 0x5A);
  raw[0] = raw[37] = 0;  // filter type None
  const std::vector<std::uint8_t> good = assemblePng(basicChunks(9, 2, 8, 6, raw));
  std::vector<std::uint8_t> bad = good;
  // One byte behind IEND is enough for the decoder to refuse the file.
  bad.push_back(0);
  const std::string goodPath = scratch.path + "/good.png";
  const std::string badPath = scratch.path + "/bad.png";
  std::ofstream(goodPath, std::ios::binary).write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(good.size()));
  std::ofstream(badPath, std::ios::binary).write(reinterpret_cast<const char*>(bad.data()), static_cast<std::streamsize>(bad.size()));
  const std::string out = scratch.path + "/out.bin";
  const std::string errorPath = scratch.path + "/errors.txt";
  std::string errors;

  ASSERT_EQ(runTool(goodPath, out, errors, errorPath), 0) << errors;
  // Decoding the same bytes in this process gives the block that the tool's output has to equal.
  ImagePtr image(decodePngMemory(good.data(), static_cast<std::int64_t>(good.size())));
  ASSERT_NE(image, nullptr);
  const auto* block = reinterpret_cast<const std::uint8_t*>(image.get());
  // The output is the image block as it lies in memory: 32 bytes in front of the pixels, then two
  // rows of 64, since 9 pixels take 36 bytes and are padded. That makes 160 bytes.
  EXPECT_EQ(readBytes(out), std::vector<std::uint8_t>(block, block + 32 + 64 * 2));

  const std::string refusedOut = scratch.path + "/refused.bin";
  EXPECT_EQ(runTool(badPath, refusedOut, errors, errorPath), 1);
  // A refused file must leave no output behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(refusedOut));
  // One newline means the refusal is told in a single line.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}
}  // namespace
