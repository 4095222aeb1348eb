// isoterra-tool map against the live view: worlds grown and edited by `run`, their frames at
// several cameras compared with the map's deepest tiles wherever every column that reaches a
// pixel lies in the view; and the output folder's rules.
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libpng_reader.h"
#include "png_file.h"
#include "png/png_decoder.h"
#include "scratch_folder.h"
#include "tool_runner.h"
#include "viewer/viewer.h"
#include "world/block_grid.h"
#include "world/layout.h"

namespace {
namespace fs = std::filesystem;

constexpr const char* Seed = "20261222";
const fs::path Assets = ISOTERRA_SOURCE_DIR "/assets";

// The tool in the assets folder, as a user runs it; standard error caught in `errFile`.
ToolResult tool(const std::vector<std::string>& args, const fs::path& errFile, const OtherUser& as = {}) {
  ToolRunOptions options(Assets.string(), "", errFile.string());
  options.user = as.user;
  options.group = as.group;
  return runToolProcess(args, options);
}

long jsonNumber(const std::string& json, const std::string& key) {
  const std::size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  return std::strtol(json.c_str() + at + key.size() + 3, nullptr, 10);
}

struct MapLayout {
  long deepest = 0, width = 0, height = 0, originX = 0, originY = 0;
};

// One tile's pixels as libpng reads them (RGBA rows); empty when the tile was not written.
std::vector<std::uint8_t> readTile(const fs::path& tiles, long zoom, long x, long y) {
  const fs::path file = tiles / std::to_string(zoom) / std::to_string(x) / (std::to_string(y) + ".png");
  if (!fs::exists(file)) return {};
  const std::string bytes = readWhole(file.string());
  const LibpngImage image = readWithLibpng(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), false);
  EXPECT_TRUE(image.ok && image.width == 256 && image.height == 256) << file;
  return image.ok ? image.pixels : std::vector<std::uint8_t>{};
}

// The deepest level's pixels, read tile by tile as they are asked for; a tile not written is
// the window's black.
struct DeepestLevel {
  fs::path tiles;
  MapLayout layout;
  std::map<std::pair<long, long>, std::vector<std::uint8_t>> loaded;

  std::uint32_t rgb(long x, long y) {
    if (x < 0 || y < 0 || x >= layout.width || y >= layout.height) return 0;
    const auto key = std::make_pair(x / 256, y / 256);
    auto found = loaded.find(key);
    if (found == loaded.end()) found = loaded.emplace(key, readTile(tiles, layout.deepest, key.first, key.second)).first;
    if (found->second.empty()) return 0;
    const std::uint8_t* p = found->second.data() + ((y % 256) * 256 + (x % 256)) * 4;
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  }
};

// Tile (zoom, x, y) is its four tiles one level deeper halved: each channel the mean of 2 x 2,
// rounded to nearest with ties to even; a tile not written reads as black.
void expectHalving(const fs::path& tiles, long zoom, long x, long y) {
  const std::vector<std::uint8_t> parent = readTile(tiles, zoom, x, y);
  std::vector<std::uint8_t> children[4];
  for (int q = 0; q < 4; ++q) children[q] = readTile(tiles, zoom + 1, 2 * x + (q & 1), 2 * y + (q >> 1));
  long wrong = 0;
  for (int j = 0; j < 256; ++j) {
    for (int i = 0; i < 256; ++i) {
      const std::vector<std::uint8_t>& child = children[(j / 128) * 2 + i / 128];
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int d = 0; d < 4; ++d) {
          const int cx = (i % 128) * 2 + (d & 1), cy = (j % 128) * 2 + (d >> 1);
          sum += child.empty() ? 0 : child[(cy * 256 + cx) * 4 + c];
        }
        int mean = sum / 4;
        if (sum % 4 > 2 || (sum % 4 == 2 && mean % 2 == 1)) ++mean;
        const int got = parent.empty() ? 0 : parent[(j * 256 + i) * 4 + c];
        if (got != mean && ++wrong <= 3) {
          ADD_FAILURE() << "tile " << zoom << "/" << x << "/" << y << " pixel (" << i << ", " << j << ") channel "
                        << c << " is " << got << ", the halving " << mean;
        }
      }
    }
  }
}

struct Camera {
  int camX = 0, camY = 0, scrollX = 0, scrollY = 0;
};

// The window pixels where the map and the view may differ: the minimap and its ring, every
// goblin copy, and whatever a column outside the view's diamond (but inside the grid) draws.
std::vector<char> unsafePixels(const std::uint8_t* cells, const Camera& cam, const BlockImageTable& images) {
  std::vector<char> unsafe(static_cast<std::size_t>(WindowWidth) * WindowHeight, 0);
  auto mark = [&](long x0, long y0, long w, long h) {
    for (long y = std::max(0L, y0); y < std::min<long>(WindowHeight, y0 + h); ++y) {
      for (long x = std::max(0L, x0); x < std::min<long>(WindowWidth, x0 + w); ++x) unsafe[y * WindowWidth + x] = 1;
    }
  };
  mark(MinimapLeft, 0, 512, 256);
  mark(MinimapLeft + cam.camX / 4 - 8, cam.camY / 4 - 8, 17, 17);
  auto drawn = [&](const std::uint8_t* column, int level) {
    return (column[FlagCellBase + level] & 1) != 0 && column[level] != Air;
  };
  const std::uint8_t* centre = cells + cellOffset(cam.camX, cam.camY, 0);
  for (int level = 1; level <= MaxLevel; ++level) {
    if (drawn(centre, level)) mark(ViewCentreX - 8, ViewCentreY - 16 - 8 * (level - 1), 32, 32);
  }
  // Every column whose sprites can reach the window: anchors up to 32 pixels beyond its
  // left and top edges, to its right edge, and 8 x 59 + 16 below its bottom for the highest
  // lift, with room for the scroll.
  for (int du = -64; du <= 128; ++du) {
    for (int dv = -132; dv <= 196; ++dv) {
      if (((du + dv) & 1) != 0 || (du >= -51 && du <= 51 && dv >= -85 && dv <= 85)) continue;
      const int gx = cam.camX + (du - dv) / 2, gy = cam.camY + (du + dv) / 2;
      if (!insideGrid(gx, gy)) continue;
      const std::uint8_t* column = cells + cellOffset(gx, gy, 0);
      const long anchorX = ViewCentreX + 8 * du + cam.scrollX, anchorY = ViewCentreY + 4 * dv + cam.scrollY;
      for (int level = 1; level <= MaxLevel; ++level) {
        const std::uint8_t kind = column[level];
        if (!drawn(column, level) || kind >= BlockImageSlots || images.slots[kind] == nullptr) continue;
        const int left = kind == Tree || kind == SnowyTree ? 8 : 0;
        const int up = kind == Grass ? 8 : kind == Tree || kind == SnowyTree ? 16 : 0;
        mark(anchorX - left, anchorY - 8 * (level - 1) - up, images.slots[kind]->width, images.slots[kind]->height);
      }
    }
  }
  return unsafe;
}

// The map of the generated world: its layout, its page, and tiles that all show something.
void checkMapFolder(const fs::path& out) {
  const std::string json = readWhole((out / "map.json").string());
  EXPECT_EQ(jsonNumber(json, "tileSize"), 256);
  const long deepest = jsonNumber(json, "deepest");
  const long width = jsonNumber(json, "width"), height = jsonNumber(json, "height");
  EXPECT_LE(width, 256L << deepest);
  EXPECT_LE(height, 256L << deepest);
  EXPECT_TRUE(width > 128L << deepest || height > 128L << deepest) << "one level too many";
  for (const char* file : {"index.html", "map.js", "leaflet/leaflet.js", "leaflet/leaflet.css", "leaflet/LICENSE"}) {
    EXPECT_TRUE(fs::is_regular_file(out / file)) << file;
  }
  long tiles = 0;
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << entry.path();
    if (entry.path().extension() != ".png" || entry.path().parent_path().parent_path().parent_path() != out / "tiles") {
      continue;
    }
    ++tiles;
    ImageBuffer* image = loadPngImage(entry.path().c_str());
    ASSERT_NE(image, nullptr) << entry.path();
    bool background = true;
    for (std::uint32_t y = 0; y < image->height && background; ++y) {
      for (std::uint32_t x = 0; x < image->width; ++x) {
        background = background && imagePixel(image, x, y) == 0xFF000000u;
      }
    }
    EXPECT_FALSE(background) << entry.path() << " is all background";
    releaseImage(image);
  }
  EXPECT_GT(tiles, 100);
  EXPECT_TRUE(fs::exists(out / "tiles" / "0" / "0" / "0.png"));
  // Every tile position of the four top levels and some of the others, written or not, is
  // the halving of the level below: across blocks, threads and the levels built from them.
  for (long zoom = 0; zoom < deepest; ++zoom) {
    const long span = 256L << (deepest - zoom);
    const long columns = (width + span - 1) / span, rows = (height + span - 1) / span;
    const long step = zoom < 4 ? 1 : 23;
    for (long i = zoom < 4 ? 0 : zoom; i < columns * rows; i += step) expectHalving(out / "tiles", zoom, i % columns, i / columns);
  }
}

class ToolMapTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sharedScratch = new ScratchFolder(3 * GridBytes + (400u << 20));
    if (!sharedScratch->ready()) return;
    for (const SpriteFile& sprite : SpriteFiles) {
      sprites.slots[sprite.slot] = loadPngImage((Assets / sprite.path).c_str());
    }
  }
  static void TearDownTestSuite() {
    for (ImageBuffer*& image : sprites.slots) {
      releaseImage(image);
      image = nullptr;
    }
    delete sharedScratch;
    sharedScratch = nullptr;
  }
  void SetUp() override {
    if (!sharedScratch->ready()) GTEST_SKIP() << sharedScratch->skipReason;
  }
  static fs::path at(const std::string& name) { return sharedScratch->at(name); }

  // Runs `script` on the seed's world; its last frame, and the world as it then stands.
  static void runScript(const std::string& name, const std::string& script, bool keepWorld) {
    std::ofstream(at(name + ".script")) << script;
    std::vector<std::string> args{"run", "--seed", Seed, "--script", at(name + ".script").string(), "--frame-raw",
                                  at(name + ".raw").string()};
    if (keepWorld) args.insert(args.end(), {"--world", at(name + ".map").string()});
    const ToolResult outcome = tool(args, at(name + ".err"));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  }
  static void makeMap(const std::string& world, const std::string& out) {
    const ToolResult outcome =
        tool({"map", "--world", at(world).string(), "--out", at(out).string(), "--jobs", "2"}, at(out + ".err"));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    // Standard error is no terminal here: no progress bar, nothing at all.
    EXPECT_EQ(outcome.err, "");
  }

  // Compares the frame with the map wherever the view must agree; returns how many pixels
  // were compared.
  static long compareFrame(const std::string& frame, const std::string& mapFolder, const std::string& world,
                           const Camera& cam) {
    const std::string json = readWhole((at(mapFolder) / "map.json").string());
    DeepestLevel map;
    map.tiles = at(mapFolder) / "tiles";
    map.layout = {jsonNumber(json, "deepest"), jsonNumber(json, "width"), jsonNumber(json, "height"),
                  jsonNumber(json, "originX"), jsonNumber(json, "originY")};
    EXPECT_GT(map.layout.width, 0);
    const std::string raw = readWhole(at(frame + ".raw").string());
    EXPECT_EQ(raw.size(), std::size_t{WindowWidth} * WindowHeight * 4);
    if (raw.size() != std::size_t{WindowWidth} * WindowHeight * 4) return 0;
    const std::string cells = readWhole(at(world).string());
    EXPECT_EQ(cells.size(), GridBytes);
    if (cells.size() != GridBytes) return 0;
    const std::vector<char> unsafe =
        unsafePixels(reinterpret_cast<const std::uint8_t*>(cells.data()), cam, sprites);
    const long offsetX = map.layout.originX + 8L * (cam.camX + cam.camY) - ViewCentreX - cam.scrollX;
    const long offsetY = map.layout.originY + 4L * (cam.camY - cam.camX) - ViewCentreY - cam.scrollY;
    long compared = 0, wrong = 0;
    for (int y = 0; y < WindowHeight; ++y) {
      for (int x = 0; x < WindowWidth; ++x) {
        if (unsafe[y * WindowWidth + x] != 0) continue;
        const auto* p = reinterpret_cast<const std::uint8_t*>(raw.data()) + (y * WindowWidth + x) * 4;
        const std::uint32_t live = (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
        const std::uint32_t mapped = map.rgb(x + offsetX, y + offsetY);
        ++compared;
        if (live != mapped && ++wrong <= 5) {
          ADD_FAILURE() << frame << ": window pixel (" << x << ", " << y << ") is " << std::hex << live
                        << ", the map's " << mapped;
        }
      }
    }
    EXPECT_EQ(wrong, 0) << frame;
    return compared;
  }

  static ScratchFolder* sharedScratch;
  static BlockImageTable sprites;
};
ScratchFolder* ToolMapTest::sharedScratch = nullptr;
BlockImageTable ToolMapTest::sprites;

// A minimap click at (mx, my) moves the camera to ((mx - 855) * 4, my * 4) after its frame;
// Up steps the camera by (+1, -1); T and V scroll up and down, F and G left and right.
struct CameraCase {
  const char* name;
  const char* script;  // ends with a frame that only draws
  Camera camera;
};

const CameraCase GeneratedCameras[] = {
    {"start", "frame -1 -1 -1\n", {0, 0, 0, 0}},
    {"middle-scrolled", "frame 1111 128 1\nframes 3 -1 -1 0 54\nframes 5 -1 -1 0 47\nframe -1 -1 -1\n",
     {1024, 512, 5, -3}},
    {"near-corner", "frame 1365 255 1\nframes 4 -1 -1 0 ff48\nframes 7 -1 -1 0 76\nframe -1 -1 -1\n",
     {2044, 1016, 0, 7}},
    {"west-edge", "frame 856 200 1\nframes 9 -1 -1 0 66\nframe -1 -1 -1\n", {4, 800, -9, 0}},
};

TEST_F(ToolMapTest, DeepestLevelIsTheLiveViewOfAGeneratedWorld) {
  runScript("generated", "frame -1 -1 -1\n", true);
  makeMap("generated.map", "generated-map");
  checkMapFolder(at("generated-map"));
  for (const CameraCase& c : GeneratedCameras) {
    SCOPED_TRACE(c.name);
    runScript(c.name, c.script, false);
    EXPECT_GT(compareFrame(c.name, "generated-map", "generated.map", c.camera), 300000);
  }
}

TEST_F(ToolMapTest, DeepestLevelIsTheLiveViewOfAnEditedWorld) {
  // The camera to (300, 400), where the ground lies at levels 18 to 22 with air exposed
  // above it; then Dirt (3), the goblin's image as a block (10) and a kind without an image
  // (8) placed on and above the surface, and surface blocks erased.
  const char* edits =
      "frame 930 100 1\n"
      "frames 5 -1 -1 0 61\nframe 301 401 0 2f\nframe 280 430 0 2f\n"
      "frames 7 -1 -1 0 2e\nframe -1 -1 -1 61\nframe 302 398 0 2f\nframe 296 404 0 2f\n"
      "frames 2 -1 -1 0 2c\nframe 290 420 0 2f\n"
      "frames 2 -1 -1 0 7a\nframe 310 390 0 20\nframe 301 401 0 20\n"
      "frames 2 -1 -1 0 67\nframe -1 -1 -1\n";
  runScript("edited", edits, true);
  makeMap("edited.map", "edited-map");
  runScript("unedited", "frame 930 100 1\nframes 2 -1 -1 0 67\nframe -1 -1 -1\n", false);
  const Camera camera{300, 400, 2, 0};
  EXPECT_GT(compareFrame("edited", "edited-map", "edited.map", camera), 300000);
  // The edits show in the compared part of the frame, so the check above saw them.
  const std::string edited = readWhole(at("edited.raw").string()), unedited = readWhole(at("unedited.raw").string());
  const std::string cells = readWhole(at("edited.map").string());
  ASSERT_EQ(edited.size(), unedited.size());
  ASSERT_EQ(cells.size(), GridBytes);
  const std::vector<char> unsafe = unsafePixels(reinterpret_cast<const std::uint8_t*>(cells.data()), camera, sprites);
  long changed = 0;
  for (std::size_t i = 0; i < unsafe.size(); ++i) {
    if (unsafe[i] == 0 && edited.compare(4 * i, 4, unedited, 4 * i, 4) != 0) ++changed;
  }
  EXPECT_GT(changed, 50);
}

TEST_F(ToolMapTest, OutputFolderRules) {
  runScript("rules", "", true);
  const auto map = [](const fs::path& out, const char* force = nullptr) {
    std::vector<std::string> args{"map", "--world", at("rules.map").string(), "--jobs", "2", "--out", out.string()};
    if (force != nullptr) args.push_back(force);
    return tool(args, at("rules.err"));
  };
  const fs::path outside = at("outside");
  fs::create_directory(outside);
  // A folder with something in it is refused unless forced, and nothing of it changes.
  const fs::path busy = at("busy");
  fs::create_directory(busy);
  std::ofstream(busy / "notes.txt") << "mine";
  ToolResult o = map(busy);
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_NE(o.err.find("not empty"), std::string::npos) << o.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(busy), fs::directory_iterator()), 1);
  // What a killed run left under its temporary names goes; a running one's stays.
  const pid_t gone = endedProcessId();
  ASSERT_GT(gone, 0);
  const fs::path abandoned = busy / ("tiles.tmp-" + std::to_string(gone));
  const fs::path running = busy / ("heights.tmp-" + std::to_string(getpid()) + "-old");
  fs::create_directories(abandoned / "7" / "1");
  std::ofstream(abandoned / "7" / "1" / "2.png") << "half";
  fs::create_directory(running);
  o = map(busy, "--force");
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(readWhole((busy / "notes.txt").string()), "mine");
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(running));
  fs::remove(running);
  EXPECT_TRUE(fs::exists(busy / "map.json"));
  // Forced again over its own map: the tiles are replaced whole, keeping the old trees' modes,
  // and nothing temporary is left.
  fs::permissions(busy / "tiles", fs::perms(0750));
  fs::permissions(busy / "heights", fs::perms(0700));
  o = map(busy, "--force");
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(fs::status(busy / "tiles").permissions(), fs::perms(0750));
  EXPECT_EQ(fs::status(busy / "heights").permissions(), fs::perms(0700));
  for (const auto& entry : fs::directory_iterator(busy)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
  // A link in the way is refused rather than written through.
  for (const char* linked : {"tiles", "leaflet"}) {
    SCOPED_TRACE(linked);
    const fs::path trap = at(std::string("trap-") + linked);
    fs::create_directory(trap);
    fs::create_directory_symlink(outside, trap / linked);
    o = map(trap, "--force");
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("in the way: it is a link"), std::string::npos) << o.err;
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_symlink(trap / linked));
  }
  // --out a link that leads nowhere: said so, and nothing made where it points.
  fs::create_symlink(at("nowhere"), at("dangling"));
  o = map(at("dangling"));
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_NE(o.err.find("is a link that leads nowhere"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(at("nowhere")));
  // A world file of the wrong size: refused, and the folder made for it gone again.
  std::ofstream(at("short.map")) << "short";
  o = tool({"map", "--world", at("short.map").string(), "--out", at("never").string()}, at("rules.err"));
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_NE(o.err.find("a world file is"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(at("never")));
  // A file where the folder should be.
  std::ofstream(at("plain")) << "x";
  o = map(at("plain"));
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_NE(o.err.find("not a folder"), std::string::npos) << o.err;
}

// Where permissions stop the map, it gives their reason; and an old tree of another user's
// that it cannot remove is named, once a run, rather than left under a temporary name unsaid.
TEST_F(ToolMapTest, PermissionsAreReportedTruly) {
  const OtherUser other = otherUser();
  if (!other.why.empty()) GTEST_SKIP() << other.why;
  if (const std::string why = toolUnreachableBy(other); !why.empty()) GTEST_SKIP() << why;
  runScript("permissions", "", true);
  // The tool's user must reach the world through the scratch folder.
  ASSERT_EQ(chmod(sharedScratch->path.c_str(), 0755), 0);
  ASSERT_EQ(chmod(at("permissions.map").c_str(), 0644), 0);
  const auto map = [](const fs::path& out, const OtherUser& as, const char* force = nullptr) {
    std::vector<std::string> args{"map", "--world", at("permissions.map").string(), "--jobs", "2", "--out", out.string()};
    if (force != nullptr) args.push_back(force);
    return tool(args, at("permissions.err"), as);
  };
  const fs::path locked = at("locked");
  fs::create_directory(locked);
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  for (const fs::path& out : {locked, locked / "new"}) {
    SCOPED_TRACE(out);
    const ToolResult r = map(out, other);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(": Permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
  }
  EXPECT_TRUE(fs::is_empty(locked));

  if (other.user == 0) GTEST_SKIP() << "not root: no other user's tree to meet";
  // An old map of root's whose tiles stay root's, in a folder the other user may write.
  const fs::path shared = at("shared");
  fs::create_directory(shared);
  ASSERT_EQ(map(shared, {}).exitCode, 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  for (const auto& entry : fs::recursive_directory_iterator(shared)) {
    if (entry.path().string().find(shared.string() + "/tiles") == 0) continue;
    ASSERT_EQ(lchown(entry.path().c_str(), other.user, other.group), 0) << entry.path();
  }
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "the run that swaps the old tiles out" : "a later run");
    const ToolResult r = map(shared, other, "--force");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind("isoterra-tool map: cannot remove the old tree \"" + shared.string() + "/tiles.tmp-", 0), 0u)
        << r.err;
    EXPECT_NE(r.err.find(": Permission denied\n"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(fs::exists(shared / "tiles" / "0" / "0" / "0.png"));
}

// On a terminal the tool draws its progress on one line: tile places done of all (most are
// all background and give no file), the tiles written, the time left; then one line of what
// it made and where to look.
TEST_F(ToolMapTest, ShowsProgressAndASummaryOnATerminal) {
  runScript("progress", "", true);
  const std::string world = at("progress.map").string(), out = at("progress-map").string();
  ToolRunOptions onTerminal;
  onTerminal.cwd = Assets.string();
  onTerminal.terminal = true;
  const ToolResult r = runToolProcess({"map", "--world", world, "--out", out, "--jobs", "2"}, onTerminal);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::string& shown = r.out;
  const std::size_t last = shown.rfind("\rmap [");
  ASSERT_NE(last, std::string::npos) << shown;
  long done = 0, total = 0, written = 0;
  ASSERT_EQ(std::sscanf(shown.c_str() + last, "\rmap [%*[#.]] %ld of %ld tile places, %ld tiles written", &done, &total,
                        &written),
            3)
      << shown;
  EXPECT_EQ(done, total);
  EXPECT_GT(total, 3000);
  long tiles = 0;
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    if (!entry.is_regular_file()) continue;
    bytes += entry.file_size();
    if (entry.path().extension() == ".png" && entry.path().string().find("/tiles/") != std::string::npos) ++tiles;
  }
  EXPECT_EQ(written, tiles);
  EXPECT_LT(written, total);
  // The summary, the last line: the same count, every byte the run wrote, the page.
  const std::size_t summary = shown.rfind("isoterra-tool map: ");
  ASSERT_NE(summary, std::string::npos) << shown;
  long summaryTiles = 0;
  double megabytes = 0, seconds = 0;
  char page[4096] = "";
  ASSERT_EQ(std::sscanf(shown.c_str() + summary, "isoterra-tool map: %ld tiles, %lf MB written in %lf s; open %4095s",
                        &summaryTiles, &megabytes, &seconds, page),
            4)
      << shown;
  EXPECT_EQ(summaryTiles, tiles);
  EXPECT_NEAR(megabytes, static_cast<double>(bytes) / 1e6, 0.051);
  EXPECT_EQ(std::string(page), out + "/index.html");
  EXPECT_EQ(shown.compare(shown.size() - 2, 2, "\r\n"), 0) << "the summary ends the output";
  EXPECT_EQ(std::count(shown.begin() + static_cast<long>(summary), shown.end(), '\n'), 1);
}

TEST_F(ToolMapTest, RefusesMalformedCommandLines) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"map", "--seed", "1"}, "give --out DIR"},
      {{"map", "--out", "x"}, "give --seed or --world"},
      {{"map", "--seed", "1", "--world", "w", "--out", "x"}, "once"},
      {{"map", "--seed", "1", "--out", "x", "--jobs", "0"}, "N must be"},
      {{"map", "--seed", "1", "--out", "x", "--jobs", "257"}, "N must be"},
      {{"map", "--seed", "1", "--out", "x", "--jobs"}, "needs a value"},
      {{"map", "--seed", "1", "--out", "x", "--out", "y"}, "twice"},
      {{"map", "--seed", "1", "--out", "x", "--colour"}, "unknown option"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ToolResult o = tool(c.args, at("usage.err"));
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
  EXPECT_FALSE(fs::exists(Assets / "x"));
}

}  // namespace
