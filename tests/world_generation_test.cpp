// The whole generation run: the fast path against the literal reading, byte for byte in the
// grid, pixel for pixel in the window and the minimap, title for title; and what the titles
// say at the ends of a run.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "generation_reference.h"
#include "kernels.h"
#include "platform/window_headless.h"
#include "world/world_generation.h"

namespace {

struct RunOutcome {
  GenerationEnd end = GenerationEnd::Finished;
  WorldStats stats;
  std::uint32_t highestPoint = 0;
  std::vector<std::string> titles;
  std::vector<std::uint32_t> frame;
  std::vector<std::uint32_t> minimap;  // empty when none was made
};

using Generator = GenerationEnd (*)(BlockGrid&, WorldStats&, ImageBuffer*&, Window&, Random&, const Clock&);

struct RunSetup {
  const char* name;
  std::uint64_t seed;
  std::vector<KeyText> keys;                       // one per hill poll, in order
  std::function<void(BlockGrid&)> shape = nullptr;  // after initHeights
};

RunOutcome runGeneration(Generator generate, BlockGrid& grid, const RunSetup& setup) {
  zeroBlockGrid(grid);
  initHeights(grid);
  if (setup.shape) setup.shape(grid);
  HeadlessWindow window(1366, 700);
  RunOutcome out;
  window.recordTitlesIn(&out.titles);
  for (const KeyText& key : setup.keys) window.pushKey(key);
  clearWindow(window.framebuffer());
  Random random = randomWithFixedSeed(setup.seed);
  const Clock clock = simulatedClock();
  ImageBuffer* minimap = nullptr;
  out.end = generate(grid, out.stats, minimap, window, random, clock);
  out.highestPoint = grid.highestPoint;
  const Framebuffer& fb = window.framebuffer();
  out.frame.assign(fb.pixels, fb.pixels + static_cast<std::size_t>(fb.stride) * fb.height);
  if (minimap != nullptr) {
    for (std::uint32_t y = 0; y < minimap->height; ++y) {
      const std::uint32_t* row = imageRow(minimap, static_cast<int>(y));
      out.minimap.insert(out.minimap.end(), row, row + minimap->width);
    }
    releaseImage(minimap);
  }
  return out;
}

// Two grids for the whole file: each is 258 MiB, touched once per run.
class GenerationRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(createBlockGrid(fast));
    ASSERT_TRUE(createBlockGrid(literal));
  }
  static void TearDownTestSuite() {
    releaseBlockGrid(fast);
    releaseBlockGrid(literal);
  }
  static BlockGrid fast;
  static BlockGrid literal;

  void expectSameRun(const RunSetup& setup, RunOutcome* fastOut = nullptr, Generator generate = generateWorld) {
    SCOPED_TRACE(setup.name);
    const RunOutcome a = runGeneration(generate, fast, setup);
    const RunOutcome b = runGeneration(reference::generateWorld, literal, setup);
    EXPECT_EQ(a.end, b.end);
    EXPECT_EQ(a.stats.hillNumber, b.stats.hillNumber);
    EXPECT_EQ(a.stats.landCount, b.stats.landCount);
    EXPECT_EQ(a.stats.landPercent, b.stats.landPercent);
    EXPECT_EQ(a.highestPoint, b.highestPoint);
    EXPECT_EQ(a.titles, b.titles);
    EXPECT_TRUE(a.frame == b.frame) << "window pixels differ";
    EXPECT_TRUE(a.minimap == b.minimap) << "minimap differs";
    // Report the first differing cell rather than a bare mismatch.
    std::size_t at = 0;
    while (at < GridBytes && fast.cells[at] == literal.cells[at]) ++at;
    if (at < GridBytes) {
      const std::size_t column = at / ColumnCells;
      ADD_FAILURE() << "grids differ first at x " << column / GridSizeY << " y " << column % GridSizeY << " z "
                    << at % ColumnCells << ": " << int(fast.cells[at]) << " vs " << int(literal.cells[at]);
    }
    if (fastOut != nullptr) *fastOut = a;
  }
};
BlockGrid GenerationRun::fast;
BlockGrid GenerationRun::literal;

TEST_F(GenerationRun, FullRunsMatchTheLiteralReading) {
  const std::vector<std::uint64_t> seeds = Sanitized ? std::vector<std::uint64_t>{5}
                                                     : std::vector<std::uint64_t>{5, 1, 20261222};
  for (std::uint64_t seed : seeds) {
    RunOutcome out;
    expectSameRun({"seed", seed, {}}, &out);
    ASSERT_EQ(out.end, GenerationEnd::Finished);
    // Fourteen hills: one title before each and the final one.
    if (out.highestPoint < 60) {
      EXPECT_EQ(out.stats.hillNumber, 15);
      EXPECT_EQ(out.titles.size(), 15u);
    }
    EXPECT_GE(out.highestPoint, 3u);
    EXPECT_EQ(out.minimap.size(), 512u * 256u);
  }
}

TEST_F(GenerationRun, EarlyEndsMatchTheLiteralReading) {
  const KeyText q = singleKey('q');
  const KeyText capitalQ = singleKey('Q');
  const KeyText other = singleKey('a');
  const KeyText close = extendedKey('k');
  const std::vector<RunSetup> setups = {
      {"q after the first hill", 3, {q}},
      {"Q after the third hill, other keys before", 4, {other, singleKey(' '), capitalQ}},
      {"close button after the first hill", 5, {close}},
      {"close button after the second hill", 6, {other, close}},
      // A high plateau: the second hill reaches the clamp and ends the loop.
      {"highestPoint reaches 60",
       7,
       {},
       [](BlockGrid& grid) {
         for (int x = 1; x < 2048; ++x)
           for (int y = 1; y < 1024; ++y) heightAt(grid, x, y) = 48;
       }},
      // Not what start-up hands over, but the run must still read it literally: stale marks,
      // heights past the clamp and cells the fill keeps.
      {"a grid that is not fresh",
       8,
       {},
       [](BlockGrid& grid) {
         for (int x = 1; x < 2048; x += 3) {
           for (int y = 1; y < 1024; y += 5) {
             cellAt(grid, x, y, (x + y) % 60 + 3) = static_cast<std::uint8_t>(x % 27);
             if (x % 7 == 0) cellAt(grid, x, y, RaiseMarkCell) = 1;
             if (y % 11 == 0) cellAt(grid, x, y, HillMarkCell) = 1;
             if (x % 13 == 0) heightAt(grid, x, y) = static_cast<std::uint8_t>(200 + y % 56);
             if (y % 17 == 0) cellAt(grid, x, y, 126) = 5;
           }
         }
       }},
  };
  for (const RunSetup& setup : setups) {
    if (Sanitized && (setup.seed == 4 || setup.seed == 8)) continue;
    RunOutcome out;
    expectSameRun(setup, &out);
  }
}

template <Kernel K>
GenerationEnd generateWith(BlockGrid& grid, WorldStats& stats, ImageBuffer*& minimap, Window& window, Random& random,
                           const Clock& clock) {
  return generateWorld(grid, stats, minimap, window, random, clock, K);
}
constexpr Generator Generators[] = {generateWith<Kernel::Scalar>, generateWith<Kernel::Sse2>,
                                    generateWith<Kernel::Sse41>, generateWith<Kernel::Avx2>,
                                    generateWith<Kernel::Simd128>};

// Each kernel of the run, not only the one this machine picks, on a fresh grid (the streamed
// ending) and on one that is not (the sweep through the grid).
TEST_F(GenerationRun, EveryKernelMatchesTheLiteralReading) {
  const RunSetup fresh{"fresh", 5, {}};
  const RunSetup used{"cells set", 9, {}, [](BlockGrid& grid) {
                        for (int x = 1; x < 2048; x += 7)
                          for (int y = 1; y < 1024; y += 3) cellAt(grid, x, y, 40 + x % 20) = Dirt;
                      }};
  for (const Kernel kernel : machineKernels()) {
    SCOPED_TRACE(kernelName(kernel));
    const Generator generate = Generators[static_cast<int>(kernel)];
    expectSameRun(fresh, nullptr, generate);
    if (!Sanitized) expectSameRun(used, nullptr, generate);
  }
}

TEST_F(GenerationRun, TitlesAtTheEndsOfARun) {
  RunOutcome out = runGeneration(generateWorld, fast, {"q", 9, {singleKey('x'), singleKey('q')}});
  ASSERT_EQ(out.end, GenerationEnd::Finished);
  ASSERT_EQ(out.titles.size(), 3u);
  EXPECT_EQ(out.titles[0], "# of Land = 1  Highest Point =0  Percentage of Land: 0%   Qty of Land: 0  ");
  EXPECT_EQ(out.titles[0].size(), 74u);
  // Q after the second hill: its overview is not drawn and hillNumber stays 2.
  EXPECT_EQ(out.stats.hillNumber, 2);
  EXPECT_EQ(out.titles[2].rfind("# of Land = 2  Highest Point =", 0), 0u) << out.titles[2];
  EXPECT_EQ(out.minimap.size(), 512u * 256u);

  out = runGeneration(generateWorld, fast, {"close", 9, {extendedKey('k')}});
  EXPECT_EQ(out.end, GenerationEnd::CloseRequested);
  EXPECT_EQ(out.titles.size(), 1u);
  EXPECT_TRUE(out.minimap.empty());
  // Nothing was plotted: the overview corner is still the cleared window.
  EXPECT_EQ(out.frame[854], 0xFF000000u);
  EXPECT_EQ(out.frame[1365 + 255 * 1366], 0xFF000000u);
}

// WebAssembly has no processes to fork nor an address-space limit.
#ifndef __EMSCRIPTEN__
// Without memory for the hills' working copies the run ends at once, as its own kind of end,
// and leaves the grid as it was. The child process runs under an address-space limit just
// above what it already holds.
TEST_F(GenerationRun, WantOfMemoryEndsTheRunWithoutTouchingTheGrid) {
  if (Sanitized) GTEST_SKIP() << "the sanitizers' shadow memory defeats an address-space limit";
  zeroBlockGrid(fast);
  initHeights(fast);
  const int code = runInChild([&] {
    HeadlessWindow window(1366, 700);
    Random random = randomWithFixedSeed(5);
    const Clock clock = simulatedClock();
    WorldStats stats;
    ImageBuffer* minimap = nullptr;
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < GridBytes; i += 4096) before = before * 31 + fast.cells[i] + (fast.cells[i + 1] << 8);
    malloc_trim(0);
    long pages = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) return 3;
    std::fclose(statm);
    const rlim_t size = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    const struct rlimit limit = {size + (1 << 20), size + (1 << 20)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
    void* probe = std::calloc(PlaneCells, 1);
    if (probe != nullptr) return 77;  // the heap had room already: nothing to learn here
    const GenerationEnd end = generateWorld(fast, stats, minimap, window, random, clock);
    std::uint64_t after = 0;
    for (std::size_t i = 0; i < GridBytes; i += 4096) after = after * 31 + fast.cells[i] + (fast.cells[i + 1] << 8);
    return end != GenerationEnd::OutOfMemory ? 1 : minimap != nullptr || after != before ? 2 : 0;
  });
  if (code == 77) GTEST_SKIP() << "the limit left room for the working copies";
  EXPECT_EQ(code, 0) << "1: another end, 2: the grid or the minimap changed, 3: no limit";
}
#endif

TEST_F(GenerationRun, FinalTitleWhenTheClampEndsTheLoop) {
  RunOutcome out = runGeneration(generateWorld, fast, {"plateau", 7, {}, [](BlockGrid& grid) {
                                                         for (int x = 1; x < 2048; ++x)
                                                           for (int y = 1; y < 1024; ++y) heightAt(grid, x, y) = 48;
                                                       }});
  ASSERT_EQ(out.highestPoint, 60u);
  ASSERT_LT(out.stats.hillNumber, 15);
  // Hill k reached 60: its overview was drawn, so the final title shows k + 1.
  EXPECT_EQ(out.titles.size(), static_cast<std::size_t>(out.stats.hillNumber));
  const std::string expected =
      "# of Land = " + std::to_string(out.stats.hillNumber) + "  Highest Point =60  Percentage of Land: ";
  EXPECT_EQ(out.titles.back().rfind(expected, 0), 0u) << out.titles.back();
}

TEST(ProgressText, PercentagesAndTheirText) {
  const struct {
    std::int32_t count;
    std::int32_t total;
    const char* text;
  } rows[] = {{65536, OverviewSamples, "50"},
              {62000, OverviewSamples, "47.3"},
              {131072, OverviewSamples, "100"},
              {2094081, LandAreaColumns, "99.84999999999999"},  // every interior column
              {0, LandAreaColumns, "0"},
              {1469, LandAreaColumns, "0.07000000000000001"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    WorldStats stats;
    stats.hillNumber = 15;
    stats.landCount = row.count;
    stats.landPercent = landPercentOf(row.count, row.total);
    TextLine line;
    buildProgressText(line, stats, 60);
    EXPECT_EQ(std::string(line.text), "# of Land = 15  Highest Point =60  Percentage of Land: " + std::string(row.text) +
                                          "%   Qty of Land: " + std::to_string(row.count) + "  ");
  }
}

TEST(PreviewColour, StatedHeights) {
  const struct {
    std::uint32_t height;
    std::uint32_t colour;
  } rows[] = {{0, 0xFF000000u},  {3, 0xFF00001Eu},  {14, 0xFF00008Cu}, {15, 0xFF006E00u}, {39, 0xFF00CE00u},
              {40, 0xFF8B8B8Bu}, {50, 0xFFF9F9F9u}, {51, 0xFF050504u}, {60, 0xFF676767u}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.height);
    EXPECT_EQ(previewColour(row.height), row.colour);
    EXPECT_EQ(previewColour(row.height), reference::previewColour(static_cast<int>(row.height)));
  }
}

TEST_F(GenerationRun, FlagsAreBitsAfterGeneration) {
  runGeneration(generateWorld, fast, {"seed", 11, {}});
  std::size_t offending = 0;
  for (std::size_t column = 0; column < GridColumns; ++column) {
    const std::uint8_t* cells = fast.cells + column * ColumnCells;
    for (int z = FlagCellBase + 1; z <= FlagCellBase + MaxLevel; ++z) offending += cells[z] > 1 ? 1 : 0;
    for (int z : {62, 63, 124, 125, 126, 127, 128}) offending += cells[z] != 0 ? 1 : 0;
  }
  EXPECT_EQ(offending, 0u);
}

}  // namespace
