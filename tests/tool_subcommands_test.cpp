// isoterra-tool's stats, world-check and export, driven as a user drives them: on a world
// grown by `run`, on the same world saved by "S" and edited, and on hand-made files.
#include <fcntl.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cpu/kernel.h"
#include "png/png_decoder.h"
#include "png_file.h"
#include "scratch_folder.h"
#include "tool_runner.h"
#include "world/block_grid.h"

namespace {
namespace fs = std::filesystem;

// One seed serves `run`, stats, export and bench, so a world grown again from it can be compared
// with the one `run` saved. It is text because it goes straight into argument lists.
constexpr const char* Seed = "20261222";


// Runs isoterra-tool with `args` in the folder `cwd`, its output caught in files beside it;
// `tmpdir`, when given, becomes its TMPDIR; `stdoutPath`, when given, takes its standard output.
ToolResult runTool(const fs::path& cwd, const std::vector<std::string>& args, const char* tmpdir = nullptr,
                   const char* stdoutPath = nullptr) {
  // Both capture files sit in `cwd`, so a test that lists a folder afterwards must list a
  // subfolder or rely on the removal below.
  ToolRunOptions options(cwd.string(), stdoutPath != nullptr ? stdoutPath : (cwd / "tool.out").string(),
                         (cwd / "tool.err").string());
  // Without a `tmpdir` the option keeps the default that ToolRunOptions gives it.
  if (tmpdir != nullptr) options.tmpdir = tmpdir;
  const ToolResult result = runToolProcess(args, options);
  // A path given by the caller is left in place: one test passes /dev/full, which must not be
  // deleted. The result holds the captured text itself, so the file can go before the caller reads
  // `out`.
  if (stdoutPath == nullptr) fs::remove(options.outPath);
  fs::remove(options.errPath);
  return result;
}

// The value after "\"key\":" in a one-line JSON object, as text.
std::string jsonField(const std::string& json, const std::string& key) {
  // Quotes and colon are part of the tag, so a key that is merely the tail of a longer one does
  // not match.
  const std::string tag = "\"" + key + "\":";
  const std::size_t at = json.find(tag);
  // The marker equals no real figure, so a missing key fails the caller's comparison and names
  // itself in the message.
  if (at == std::string::npos) return "<missing " + key + ">";
  const std::size_t start = at + tag.size();
  // The value ends at the first comma or closing brace: {"landCount":12,"x":3} yields 12 for
  // landCount. This suits plain numbers; an array would be cut at its first comma. If neither
  // character follows, the huge count makes substr take the rest of the text.
  return json.substr(start, json.find_first_of(",}", start) - start);
}

// The figures stay text, so a comparison with the JSON also covers how each number is rounded and
// printed.
struct TitleFigures {
  std::string hillNumber, highestPoint, landPercent, landCount;
};

// The figures of the last progress title: "# of Land = H  Highest Point =P  Percentage of
// Land: L%   Qty of Land: C  ".
bool finalProgressTitle(const std::string& titles, TitleFigures& figures) {
  // Each matching line overwrites `last`, so the title left at the end is the newest. `figures` is
  // written after all four fields have parsed; on failure it keeps its old contents.
  std::istringstream lines(titles);
  std::string line, last;
  while (std::getline(lines, line)) {
    if (line.rfind("# of Land = ", 0) == 0) last = line;
  }
  char hill[16], high[16], percent[32], count[16];
  // Each width is one less than its buffer, leaving room for the terminating zero. The percentage
  // is read up to the % sign, which %% then consumes. With no title at all `last` is empty and
  // sscanf returns EOF, which also differs from 4.
  if (std::sscanf(last.c_str(), "# of Land = %15s  Highest Point =%15s  Percentage of Land: %31[^%]%%   Qty of Land: %15s",
                  hill, high, percent, count) != 4) {
    return false;
  }
  figures = {hill, high, percent, count};
  return true;
}

// The overview's colour of a height, written out from its three bands.
std::uint32_t overviewColour(int h) {
  // The lowest band is blue, the middle one green and the top one grey. Height 14 gives blue 140,
  // 15 gives green 4 * 15 + 50 = 110, and 40 gives 11 * 40 - 301 = 139 in all three channels.
  if (h < 15) return 0xFF000000u + 10u * h;
  if (h < 40) return 0xFF000000u + (4u * h + 50u) * 256u;
  const std::uint32_t g = 11u * h - 301u;
  return 0xFF000000u | (g * 65536u) | (g * 256u) | g;
}

// Each row holds the samples as the PNG stores them: three bytes a pixel for 8-bit RGB, two bytes
// with the high one first for 16-bit grey.
struct LibpngImage {
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  std::vector<std::vector<std::uint8_t>> rows;
};

// Reads the file with libpng alone, so the exporter is judged by a decoder that shares no code
// with the project's own. Returns false when the file cannot be opened or libpng reports an error.
bool readWithLibpng(const fs::path& path, LibpngImage& image) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  bool ok = false;
  // libpng reports an error by jumping back here with a nonzero value. The block is then skipped,
  // `ok` stays false, and the cleanup below still runs.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    // The identity transform leaves bit depth, colour type and byte order as they are in the file,
    // which is what the tests want to check.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    image.bitDepth = png_get_bit_depth(png, info);
    image.colourType = png_get_color_type(png, info);
    const png_bytepp rows = png_get_rows(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    // The row pointers belong to the libpng structures, so the bytes are copied out before those
    // are destroyed.
    for (png_uint_32 y = 0; y < image.height; ++y) image.rows.emplace_back(rows[y], rows[y] + rowBytes);
    ok = true;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return ok;
}

// A read-only view of a world file.
struct MappedWorld {
  // Stays null when opening or mapping fails, so a test must check it before calling column(). The
  // file must hold all GridBytes bytes, as its size is not looked at here. The destructor unmaps,
  // so an object must not be copied.
  const std::uint8_t* cells = nullptr;
  explicit MappedWorld(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    void* map = mmap(nullptr, GridBytes, PROT_READ, MAP_SHARED, fd, 0);
    // The mapping outlives the descriptor, so it can be closed at once, whether or not mmap
    // succeeded.
    close(fd);
    if (map != MAP_FAILED) cells = static_cast<const std::uint8_t*>(map);
  }
  ~MappedWorld() {
    if (cells != nullptr) munmap(const_cast<std::uint8_t*>(cells), GridBytes);
  }
  // Entry 0 of the result is the column's height; the entries after it are the cells at levels 1,
  // 2 and so on.
  const std::uint8_t* column(int x, int y) const { return cells + cellOffset(x, y, 0); }
};

// One world grown by `run`, saved by "S" right after generation ("TestMap.map"), then
// edited and written again by --world ("edited.map"): two worlds for one generation.
class ToolSubcommandsTest : public testing::Test {
 protected:
  // Growing a world is costly, so it is done once for the suite. When the scratch folder is not
  // ready this returns early and leaves sharedRun null.
  static void SetUpTestSuite() {
    // Two worlds, and a third while bench saves.
    sharedScratch = new ScratchFolder(3 * GridBytes);
    sharedFolder = new fs::path(sharedScratch->path);
    if (!sharedScratch->ready()) return;
    // The save comes before any edit, so TestMap.map equals the world grown from the seed. The
    // three placements after the brush change put kind 26 at (701, 300, 17), (5, 5, 60) and (2048,
    // 1024, 60). Fifty presses from level 17 would reach 67, but the level stops at 60.
    std::ofstream(*sharedFolder / "edits.script") << "frame 700 300 0 53\n"  // S: save the fresh world
                                                "frame 700 300 0 2f\n"  // Dirt at (700, 300, 16)
                                                "frame 700 300 0 2c\n"  // brush wraps to 26
                                                "frame 700 300 0 61\n"  // level 17
                                                "frame 701 300 0 2f\n"
                                                "frames 50 5 5 0 61\n"  // level 60
                                                "frame 5 5 0 2f\n"
                                                "frame 2048 1024 0 2f\n"
                                                "frame 10 10 0 20\n";  // erase at level 60
    // The relative names work because the tool runs in the shared folder. The exit code is kept
    // for SetUp to judge.
    sharedRun = new ToolResult(runTool(*sharedFolder, {"run", "--seed", Seed, "--script", "edits.script", "--titles",
                                                   "titles.txt", "--world", "edited.map"}));
  }
  static void TearDownTestSuite() {
    delete sharedScratch;
    delete sharedFolder;
    delete sharedRun;
    sharedScratch = nullptr;
    sharedFolder = nullptr;
    sharedRun = nullptr;
  }
  // The readiness check has to come first, since sharedRun is null when the folder was not ready.
  // A failed assertion here keeps the test body from running, so no test works on a half-made
  // world.
  void SetUp() override {
    if (!sharedScratch->ready()) GTEST_SKIP() << sharedScratch->skipReason;
    ASSERT_EQ(sharedRun->exitCode, 0) << sharedRun->err;
  }
  static fs::path fresh() { return *sharedFolder / "TestMap.map"; }
  static fs::path edited() { return *sharedFolder / "edited.map"; }
  // Static because googletest builds a new fixture object for each test, while the grown worlds
  // must last from one to the next.
  static ScratchFolder* sharedScratch;
  static fs::path* sharedFolder;
  static ToolResult* sharedRun;
};
ScratchFolder* ToolSubcommandsTest::sharedScratch = nullptr;
fs::path* ToolSubcommandsTest::sharedFolder = nullptr;
ToolResult* ToolSubcommandsTest::sharedRun = nullptr;

// The same figures must come out by three routes: the titles written during `run`, a fresh
// generation by stats, and the saved file read back.
TEST_F(ToolSubcommandsTest, StatsEqualTheFinalProgressTitle) {
  TitleFigures title;
  ASSERT_TRUE(finalProgressTitle(readWhole((*sharedFolder / "titles.txt").string()), title));
  struct Source {
    const char* name;
    std::vector<std::string> args;
  };
  const Source sources[] = {
      {"grown from the seed", {"stats", "--seed", Seed, "--json"}},
      {"the saved world", {"stats", "--world", fresh().string(), "--json"}},
  };
  std::string outputs[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(sources[i].name);
    const ToolResult r = runTool(*sharedFolder, sources[i].args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(jsonField(r.out, "highestPoint"), title.highestPoint);
    EXPECT_EQ(jsonField(r.out, "landCount"), title.landCount);
    EXPECT_EQ(jsonField(r.out, "landPercent"), title.landPercent);
    outputs[i] = r.out;
  }
  EXPECT_EQ(jsonField(outputs[0], "hillNumber"), title.hillNumber);
  // The grid is the same either way, so every count agrees; only the file lacks hillNumber.
  const std::string counts = "\"columnsPerHeight\"";
  // Compares everything from columnsPerHeight to the end of the output, so the fields printed
  // before that key may differ between the two sources.
  EXPECT_EQ(outputs[0].substr(outputs[0].find(counts)), outputs[1].substr(outputs[1].find(counts)));
}

// Counts the mapped bytes directly and holds the tool's report against them. The edited world is
// used because its three cells of kind 26 have a known number.
TEST_F(ToolSubcommandsTest, StatsCountColumnsAndCellsOfTheFile) {
  const ToolResult r = runTool(*sharedFolder, {"stats", "--world", edited().string(), "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const MappedWorld world(edited());
  ASSERT_NE(world.cells, nullptr);
  // A height is one byte, so 256 counters cover every value it can take.
  std::vector<std::uint64_t> perHeight(256);
  std::uint64_t kind26 = 0, dirtAt16 = 0;
  for (int x = 0; x < GridSizeX; ++x) {
    for (int y = 0; y < GridSizeY; ++y) {
      const std::uint8_t* c = world.column(x, y);
      ++perHeight[c[0]];
      // Starts at 1 because entry 0 is a height: a column 26 high would otherwise pass for a cell
      // of kind 26.
      for (int level = 1; level <= 61; ++level) kind26 += c[level] == 26;
      dirtAt16 += c[16] == Dirt;
    }
  }
  std::string expected = "[";
  // The reported array ends at the greatest height in use. The search downwards must stop, as
  // every column was counted somewhere.
  int top = 255;
  while (perHeight[top] == 0) --top;
  // Heights that no column has still get a 0, which keeps the position in the array equal to the
  // height.
  for (int h = 0; h <= top; ++h) expected += (h ? "," : "") + std::to_string(perHeight[h]);
  expected += "]";
  const std::size_t at = r.out.find("\"columnsPerHeight\":");
  ASSERT_NE(at, std::string::npos);
  // 19 is the length of "columnsPerHeight": with its quotes and colon, so the comparison begins at
  // the opening bracket.
  EXPECT_EQ(r.out.substr(at + 19, expected.size()), expected);
  // The brush put kind 26 in three cells; no other rule writes it.
  EXPECT_EQ(kind26, 3u);
  // The comma after 3 matters: without it a total of 30 would match too.
  EXPECT_NE(r.out.find("{\"kind\":26,\"name\":\"kind26\",\"total\":3,"), std::string::npos) << r.out;
  const std::size_t dirt = r.out.find("{\"kind\":3,\"name\":\"Dirt\"");
  ASSERT_NE(dirt, std::string::npos);
  // Searching from the Dirt entry finds its own perLevel list and not that of an earlier kind. The
  // 12 skips "perLevel":[ with its quotes, colon and bracket.
  std::istringstream levels(r.out.substr(r.out.find("\"perLevel\":[", dirt) + 12));
  std::uint64_t count = 0;
  char comma;
  // The list begins with level 1, so after sixteen reads `count` holds the figure for level 16.
  // Each pass also swallows the character behind the number.
  for (int level = 1; level <= 16; ++level) levels >> count >> comma;
  EXPECT_EQ(count, dirtAt16);
}

// The edited world counts as sound as well: kind 26 and cells at level 60 are legal. The whole
// output must be the one verdict line.
TEST_F(ToolSubcommandsTest, WorldCheckAcceptsEveryWorldTheProgramSaves) {
  for (const fs::path& world : {fresh(), edited()}) {
    SCOPED_TRACE(world.string());
    const ToolResult r = runTool(*sharedFolder, {"world-check", world.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, world.string() + ": a sound world\n");
  }
}

// A file of zeros is a sound world (heights 0, all Air, no flag); each case plants bytes in
// a sparse one, so no case costs disk space.
TEST_F(ToolSubcommandsTest, WorldCheckNamesEachFindingWithCountAndFirstPlace) {
  struct Plant {
    std::size_t offset;
    std::uint8_t value;
  };
  struct Case {
    const char* name;
    // Given apart from the plants, so that a file can be too long, too short or empty whatever is
    // planted in it.
    std::uint64_t size;
    std::vector<Plant> plants;
    std::string expected;  // stdout
  };
  // Each kind of finding twice, and the values the program may write beside them: one line
  // per kind, with both counted and the lower place first.
  const std::vector<Plant> planted = {
      {cellOffset(900, 3, 0), 255},       {cellOffset(5, 7, 0), 61},
      {cellOffset(1000, 500, 30), 200},   {cellOffset(1000, 501, 1), 27},
      {cellOffset(3, 3, 1), 26},          {cellOffset(3, 3, 60), 10},
      {cellOffset(2048, 1024, 64), 2},    {cellOffset(2048, 1024, 123), 255},
      {cellOffset(2048, 1023, 100), 1},   {cellOffset(0, 1, 126), 1},
      {cellOffset(0, 0, 63), 9},          {cellOffset(0, 0, 62), 9},
      {cellOffset(8, 9, 0), 60},          {cellOffset(8, 9, 61), SnowyTree},
      {cellOffset(8, 10, 0), 59},         {cellOffset(8, 10, 61), SnowyTree},
      {cellOffset(8, 11, 0), 60},         {cellOffset(8, 11, 61), Tree},
  };
  // Places are ordered by x, then y, then level, so (5, 7, 0) comes before (900, 3, 0). A
  // SnowyTree at level 61 is accepted on height 60 but not on 59, and a Tree there is not accepted
  // even on 60. The 1 at level 100 is a legal flag, which leaves levels 62, 63 and 126 as the
  // three unused cells. A wrong size does not end the check: the bytes present are still examined.
  const Case cases[] = {
      {"every kind of finding",
       GridBytes,
       planted,
       "height-over-60: 2 first at (5, 7, 0)\n"
       "unknown-kind: 2 first at (1000, 500, 30)\n"
       "stray-level-61: 2 first at (8, 10, 61)\n"
       "flag-not-0-or-1: 2 first at (2048, 1024, 64)\n"
       "unused-cell-not-0: 3 first at (0, 0, 62)\n"},
      {"one byte long", GridBytes + 1, {}, "wrong-size: 270929026 bytes, a world is 270929025\n"},
      {"short, with a stray byte", 1000, {{cellOffset(0, 1, 126), 7}},
       "wrong-size: 1000 bytes, a world is 270929025\nunused-cell-not-0: 1 first at (0, 1, 126)\n"},
      {"empty", 0, {}, "wrong-size: 0 bytes, a world is 270929025\n"},
  };
  const fs::path file = *sharedFolder / "planted.map";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // O_TRUNC drops the bytes of the previous case. Without it they would survive in the reused
    // file and show up as findings.
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Lengthening an empty file this way leaves a hole that reads as zeros and takes no data
    // blocks.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(c.size)), 0);
    // Each offset must lie inside the size just set, because a write past the end would lengthen
    // the file and change the reported size.
    for (const Plant& p : c.plants) ASSERT_EQ(pwrite(fd, &p.value, 1, static_cast<off_t>(p.offset)), 1);
    close(fd);
    const ToolResult r = runTool(*sharedFolder, {"world-check", file.string()});
    // Findings give exit code 1, unlike the 2 of a wrong command line.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, c.expected);
  }
  fs::remove(file);
}

TEST_F(ToolSubcommandsTest, ExportRoundTripsThroughOurLoaderAndLibpng) {
  const fs::path map = *sharedFolder / "map.png";
  const fs::path heights = *sharedFolder / "heights.png";
  // The two images take two runs because the tool refuses --map and --heightmap together.
  ASSERT_EQ(runTool(*sharedFolder, {"export", "--world", fresh().string(), "--map", map.string()}).exitCode, 0);
  ASSERT_EQ(runTool(*sharedFolder, {"export", "--world", fresh().string(), "--heightmap", heights.string()}).exitCode, 0);
  // Grown from the seed, the world is the same, and so is the file.
  const fs::path seeded = *sharedFolder / "seeded.png";
  ASSERT_EQ(runTool(*sharedFolder, {"export", "--seed", Seed, "--heightmap", seeded.string()}).exitCode, 0);
  // Compares the files byte for byte, so the encoder's output has to be repeatable as well as the
  // world.
  EXPECT_EQ(readWhole(seeded.string()), readWhole(heights.string()));
  fs::remove(seeded);

  // One column of each sort the generated world has, the first in grid order.
  const MappedWorld world(fresh());
  ASSERT_NE(world.cells, nullptr);
  struct Column {
    const char* name;
    int x = -1, y = -1;
    std::uint32_t colour = 0;
  };
  // The position in this array is the `sort` number worked out in the loop below, so the two must
  // keep the same order. An x of -1 marks a sort not yet found.
  Column columns[] = {{"border sea"}, {"interior sea"}, {"grass"}, {"tree on grass"}, {"snow"}, {"tree on snow"}};
  columns[0].x = columns[0].y = 0;
  columns[0].colour = overviewColour(1);  // 14 levels of water
  // These bounds leave out the border columns, which slot 0 stands for.
  for (int x = 1; x < GridMaxX; ++x) {
    for (int y = 1; y < GridMaxY; ++y) {
      const std::uint8_t* c = world.column(x, y);
      const int h = c[0];
      int sort = h < SeaLevel ? 1 : h < SnowLevel ? 2 : 4;
      // Something other than air just above the ground means a tree, which turns 2 into 3 and 4
      // into 5. Sea columns are left out because water fills that cell; they would otherwise move
      // from 1 to 2 and pass for grass.
      if (h >= SeaLevel && c[h + 1] != Air) ++sort;
      // A sea column shows the overview pixel of its height before the fill lowered it.
      const std::uint32_t colour = sort == 1 ? overviewColour(h + 1) : sort >= 4 ? 0xFFFFFFFFu : overviewColour(h);
      // Keeps the first column met of each sort and ignores later ones, carrying the name over
      // since the whole entry is replaced.
      if (columns[sort].x < 0) columns[sort] = {columns[sort].name, x, y, colour};
    }
  }

  LibpngImage mapPng, heightPng;
  ASSERT_TRUE(readWithLibpng(map, mapPng));
  ASSERT_TRUE(readWithLibpng(heights, heightPng));
  EXPECT_EQ(mapPng.width, 2049u);
  EXPECT_EQ(mapPng.height, 1025u);
  EXPECT_EQ(mapPng.bitDepth, 8);
  EXPECT_EQ(mapPng.colourType, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(heightPng.width, 2049u);
  EXPECT_EQ(heightPng.height, 1025u);
  EXPECT_EQ(heightPng.bitDepth, 16);
  EXPECT_EQ(heightPng.colourType, PNG_COLOR_TYPE_GRAY);
  // The same files now go through the project's own loader. The images it returns are released at
  // the end of the test.
  ImageBuffer* ourMap = loadPngImage(map.c_str());
  ImageBuffer* ourHeights = loadPngImage(heights.c_str());
  ASSERT_NE(ourMap, nullptr);
  ASSERT_NE(ourHeights, nullptr);
  int checked = 0;
  for (const Column& c : columns) {
    if (c.x < 0) continue;  // this world has none of that sort
    SCOPED_TRACE(std::string(c.name) + " at (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ")");
    ++checked;
    // Three bytes a pixel, red first. They are joined below a full alpha byte to give the
    // 0xAARRGGBB form the expected colours use.
    const std::uint8_t* rgb = &mapPng.rows[c.y][3 * c.x];
    EXPECT_EQ(0xFF000000u | (rgb[0] << 16) | (rgb[1] << 8) | rgb[2], c.colour);
    EXPECT_EQ(imagePixel(ourMap, c.x, c.y), c.colour);
    const int h = world.column(c.x, c.y)[0];
    const std::uint8_t* grey = &heightPng.rows[c.y][2 * c.x];
    // Multiplying by 257 puts the height into both bytes of the sample: 15 becomes 0x0F0F, which
    // is 3855.
    EXPECT_EQ((grey[0] << 8) | grey[1], h * 257);
    // The loader brings 16-bit grey down to 8 bits, so the height itself appears in each colour
    // channel: 15 gives 0xFF0F0F0F.
    EXPECT_EQ(imagePixel(ourHeights, c.x, c.y), 0xFF000000u | (h * 0x010101u));
  }
  // Keeps the loop from passing with hardly anything compared, should the world lack most of the
  // sorts.
  EXPECT_GE(checked, 4);
  releaseImage(ourMap);
  releaseImage(ourHeights);
  fs::remove(map);
  fs::remove(heights);
}

// Both scales on planted heights, those a world file may hold beyond 60 included: the plain
// one keeps the height in each byte, the stretched one spreads 0..60 over the whole range.
TEST_F(ToolSubcommandsTest, HeightmapScalesPlainAndStretched) {
  struct Row {
    int x, y, height;
    std::uint16_t plain, stretched;
  };
  // Plain is height * 257. Stretched is height * 65535 / 60 rounded to nearest, halves upwards: 3
  // gives 3276.75 and so 3277, 14 gives 15291.5 and so 15292. Heights above 60 stay at 65535, as
  // 61 shows. The corners (0, 0) and (2048, 1024) also catch a shifted or swapped axis.
  const Row rows[] = {
      {0, 0, 0, 0, 0},           {1, 0, 1, 257, 1092},        {2, 0, 3, 771, 3277},
      {3, 0, 14, 3598, 15292},   {4, 0, 15, 3855, 16384},     {5, 0, 30, 7710, 32768},
      {6, 0, 59, 15163, 64443},  {7, 0, 60, 15420, 65535},    {2048, 1024, 61, 15677, 65535},
      {1000, 500, 255, 65535, 65535},
  };
  const fs::path file = *sharedFolder / "heights.map";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Gives the file the exact size of a world, with zeros wherever no height is planted.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(GridBytes)), 0);
  for (const Row& r : rows) {
    const std::uint8_t h = static_cast<std::uint8_t>(r.height);
    ASSERT_EQ(pwrite(fd, &h, 1, static_cast<off_t>(cellOffset(r.x, r.y, 0))), 1);
  }
  close(fd);
  const fs::path plain = *sharedFolder / "plain.png";
  const fs::path stretched = *sharedFolder / "stretched.png";
  ASSERT_EQ(runTool(*sharedFolder, {"export", "--world", file.string(), "--heightmap", plain.string()}).exitCode, 0);
  const ToolResult r = runTool(*sharedFolder, {"export", "--world", file.string(), "--stretch", "--heightmap", stretched.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  LibpngImage plainPng, stretchedPng;
  ASSERT_TRUE(readWithLibpng(plain, plainPng));
  ASSERT_TRUE(readWithLibpng(stretched, stretchedPng));
  ASSERT_EQ(stretchedPng.bitDepth, 16);
  ASSERT_EQ(stretchedPng.colourType, PNG_COLOR_TYPE_GRAY);
  auto value = [](const LibpngImage& image, int x, int y) {
    // 16-bit PNG samples are stored high byte first, two bytes to a pixel.
    const std::uint8_t* grey = &image.rows[y][2 * x];
    return (grey[0] << 8) | grey[1];
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("height " + std::to_string(row.height));
    EXPECT_EQ(value(plainPng, row.x, row.y), row.plain);
    EXPECT_EQ(value(stretchedPng, row.x, row.y), row.stretched);
  }
  // Every other column is height 0, black on either scale.
  EXPECT_EQ(value(stretchedPng, 8, 0), 0);
  fs::remove(file);
  fs::remove(plain);
  fs::remove(stretched);
}

// Every case must end with exit code 1, an empty standard output and a single line of error text,
// and must leave the folder as it was.
TEST_F(ToolSubcommandsTest, FailuresLeaveNothingBehind) {
  const fs::path sub = *sharedFolder / "outputs";
  fs::create_directory(sub);
  fs::create_directory(sub / "a-folder.png");
  // This one-byte file plays two parts: a parent that is not a folder, and a world of the wrong
  // size.
  std::ofstream(sub / "a-file") << "x";
  const std::string world = fresh().string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"folder missing", {"export", "--world", world, "--map", (sub / "no-such" / "m.png").string()}},
      {"parent is a file", {"export", "--world", world, "--heightmap", (sub / "a-file" / "h.png").string()}},
      {"target is a folder", {"export", "--world", world, "--map", (sub / "a-folder.png").string()}},
      {"world missing", {"export", "--world", (sub / "none.map").string(), "--map", (sub / "m.png").string()}},
      {"world of the wrong size", {"export", "--world", (sub / "a-file").string(), "--map", (sub / "m.png").string()}},
      {"stats of a missing world", {"stats", "--world", (sub / "none.map").string()}},
      {"world-check of a missing file", {"world-check", (sub / "none.map").string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult r = runTool(*sharedFolder, c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    std::vector<std::string> left;
    // The listing is recursive, so a leftover inside a-folder.png would be seen too. The tool's
    // captured output goes to the parent folder and does not disturb it.
    for (const auto& entry : fs::recursive_directory_iterator(sub)) left.push_back(entry.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a-file", "a-folder.png"}));
  }
  fs::remove_all(sub);
}

// A stale link under the temporary name is replaced, never written through, and one under a
// name of another process's own is left alone; a report that cannot be written is a failure,
// not a verdict.
TEST_F(ToolSubcommandsTest, OutputsNeverWriteThroughStrayFilesAndReportWriteErrors) {
  const fs::path sub = *sharedFolder / "stray";
  fs::create_directory(sub);
  std::ofstream(sub / "victim") << "keep";
  // Both links point at `victim`, so writing through either one would destroy the word "keep".
  for (const char* name : {"m.png.tmp", "m.png.tmp-0"}) fs::create_symlink(sub / "victim", sub / name);
  ASSERT_EQ(runTool(*sharedFolder, {"export", "--world", fresh().string(), "--map", (sub / "m.png").string()}).exitCode, 0);
  EXPECT_EQ(readWhole((sub / "victim").string()), "keep");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(sub)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  // m.png.tmp is gone after the export, while m.png.tmp-0 is still there.
  EXPECT_EQ(left, (std::vector<std::string>{"m.png", "m.png.tmp-0", "victim"}));
  fs::remove_all(sub);

  // Stands after the export checks, so those have already run on a system that lacks the device.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  const std::vector<std::string> reports[] = {
      {"world-check", fresh().string()},
      {"stats", "--world", fresh().string()},
  };
  for (const std::vector<std::string>& args : reports) {
    SCOPED_TRACE(args[0]);
    // /dev/full accepts being opened but fails each write with "No space left on device". The
    // saved world is sound, so the exit code 1 expected here comes from the failed write and not
    // from a finding.
    const ToolResult r = runTool(*sharedFolder, args, nullptr, "/dev/full");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot write the output: No space left on device"), std::string::npos) << r.err;
  }
}

TEST_F(ToolSubcommandsTest, BenchPrintsItsTableAndCleansUp) {
  const fs::path scratch = *sharedFolder / "bench-tmp";
  fs::create_directory(scratch);
  // TMPDIR points at an empty folder of the test's own, so whatever bench leaves there can be
  // noticed at the end.
  const ToolResult r = runTool(*sharedFolder, {"bench", "--seed", Seed, "--frames", "3"}, scratch.c_str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* step : {"generation run", "save (flushed to disk)", "load (right after the save)",
                           "frame at (0, 0), the start", "frame at (1024, 512), the middle", "the highest column",
                           "idle pass at (1024, 512), the middle"}) {
    EXPECT_NE(r.out.find(step), std::string::npos) << step << " missing in\n" << r.out;
  }
  // The frames take the program's kernel unless one is asked for.
  const auto frameKernel = [](const std::string& out) {
    // Takes the last word of the first line that mentions the frame kernel. If there is no such
    // line the result is empty, and the comparison with a kernel name fails.
    const std::size_t at = out.find("frame kernel");
    if (at == std::string::npos) return std::string();
    const std::size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    return line.substr(line.rfind(' ') + 1);
  };
  EXPECT_EQ(frameKernel(r.out), kernelName(bestKernel())) << r.out;
  // Asking for the scalar kernel by name shows that the option overrides the default choice.
  const ToolResult scalar = runTool(*sharedFolder, {"bench", "--seed", Seed, "--frames", "1", "--kernel", "scalar"},
                                    scratch.c_str());
  ASSERT_EQ(scalar.exitCode, 0) << scalar.err;
  EXPECT_EQ(frameKernel(scalar.out), "scalar") << scalar.out;
  // Checked after both runs, so it covers the files of each. It also lets the plain remove below
  // succeed, which needs an empty folder.
  EXPECT_TRUE(fs::is_empty(scratch));
  fs::remove(scratch);
}

// Uses no fixture, since help and usage errors need no world; a small scratch folder is enough.
TEST(ToolSubcommandsUsage, HelpAndUsageErrors) {
  ScratchFolder scratch(1 << 20);
  if (!scratch.ready()) GTEST_SKIP() << scratch.skipReason;
  const fs::path cwd = scratch.path;
  for (const char* name : {"stats", "world-check", "export", "bench"}) {
    SCOPED_TRACE(name);
    const ToolResult r = runTool(cwd, {name, "--help"});
    EXPECT_EQ(r.exitCode, 0);
    // rfind with position 0 tests for a prefix: the usage line must open the output.
    EXPECT_EQ(r.out.rfind(std::string("usage: isoterra-tool ") + name, 0), 0u) << r.out;
  }
  // Covers missing, conflicting, repeated and unknown arguments, options without their value, and
  // numbers out of range. 18446744073709551616 is 2 to the power 64, one more than an unsigned
  // 64-bit seed can hold.
  const std::vector<std::string> misuses[] = {
      {"stats"},
      {"stats", "--seed", "-1"},
      {"stats", "--seed", "1", "--world", "x.map"},
      {"stats", "--seed", "1", "--bogus"},
      {"world-check"},
      {"world-check", "a.map", "b.map"},
      {"export", "--seed", "1"},
      {"export", "--seed", "1", "--map", "a.png", "--heightmap", "b.png"},
      {"export", "--seed", "1", "--map", "a.png", "--map", "b.png"},
      {"export", "--seed", "1", "--map", "a.png", "--stretch"},
      {"export", "--seed", "1", "--stretch"},
      {"export", "--world"},
      {"bench", "--frames", "0"},
      {"bench", "--frames", "1000001"},
      {"bench", "--seed", "18446744073709551616"},
      {"bench", "--kernel", "mmx"},
      {"bench", "--kernel"},
  };
  for (const std::vector<std::string>& args : misuses) {
    std::string line;
    for (const std::string& a : args) line += a + " ";
    SCOPED_TRACE(line);
    const ToolResult r = runTool(cwd, args);
    // Code 2 sets a misuse apart from a failed run, which gives 1. The files named in these cases
    // do not exist, so the command line has to be rejected before any of them is opened.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
  }
}
}  // namespace
