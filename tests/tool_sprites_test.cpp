// Where isoterra-tool finds its sprites and how it says so: the working folder first, then the
// sprite folder installed beside the tool; a map without a single block sprite refused in one
// line naming both places; every line in the tool's and the subcommand's name.
#include <sched.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "png_builder.h"
#include "restricted_child.h"
#include "scratch_folder.h"
#include "tool_runner.h"

namespace {
namespace fs = std::filesystem;

const fs::path Assets = ISOTERRA_SOURCE_DIR "/assets";

class ToolSprites : public ::testing::Test {
 protected:
  ToolSprites() : scratch(64u << 20), dir(scratch.path) {}
  void SetUp() override {
    if (scratch.path.empty()) GTEST_SKIP() << scratch.skipReason;
    fs::create_directory(dir / "empty");
    std::ofstream(dir / "frame.txt") << "frame -1 -1 -1\n";
  }

  // `program` (the tool of the build unless given) with `args` in the folder `cwd`.
  ToolResult tool(const fs::path& cwd, const std::vector<std::string>& args,
                  const fs::path& program = ISOTERRA_TOOL_PATH) const {
    ToolRunOptions options(cwd.string(), (dir / "out.txt").string(), (dir / "err.txt").string());
    options.program = program.string();
    return runToolProcess(args, options);
  }

  // The installed layout in miniature: PREFIX/games/isoterra-tool, a copy of the build's tool,
  // and the sprites in PREFIX/share/games/isoterra.
  fs::path install() const {
    const fs::path prefix = dir / "prefix";
    fs::create_directories(prefix / "games");
    fs::create_directories(prefix / "share" / "games" / "isoterra");
    fs::copy_file(ISOTERRA_TOOL_PATH, prefix / "games" / "isoterra-tool");
    for (const char* folder : {"Ashvale", "Thornkin"}) {
      fs::copy(Assets / folder, prefix / "share" / "games" / "isoterra" / folder);
    }
    return prefix;
  }

  ScratchFolder scratch;
  fs::path dir;
};

// From a folder without sprites, with no installed folder beside this tool: refused before any
// work, in one line that names the folder it was run in and the installed folder it looked for;
// the output folder it made is gone again.
TEST_F(ToolSprites, AMapWithoutSpritesIsRefusedInOneLine) {
  const ToolResult r = tool(dir / "empty", {"map", "--seed", "1", "--out", "map"});
  EXPECT_EQ(r.exitCode, 1);
  const std::vector<std::string> said = lines(r.err);
  ASSERT_EQ(said.size(), 1u) << r.err;
  EXPECT_EQ(said[0].rfind("isoterra-tool map: no block sprite loads from \"" + (dir / "empty").string() + "\"", 0), 0u)
      << said[0];
  EXPECT_NE(said[0].find("share/games/isoterra\" (no such folder)"), std::string::npos) << said[0];
  EXPECT_FALSE(fs::exists(dir / "empty" / "map"));
}

// Without /proc (hidden here by an empty file system in a mount namespace of a child) the tool
// cannot find where it is installed, and the line says that rather than name no folder.
TEST_F(ToolSprites, AMapWithoutProcSaysItCannotFindItsInstall) {
  if (Sanitized) GTEST_SKIP() << "the sanitizers' runtime needs /proc itself";
  const int code = runRestricted(
      [&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/proc", "tmpfs", 0, "size=64k") != 0)
          return ChildCannotDrop;
        return tool(dir / "empty", {"map", "--seed", "1", "--out", "map"}).exitCode;
      },
      false);
  if (code == ChildCannotDrop) GTEST_SKIP() << "no file system can be mounted over /proc here (needs root)";
  EXPECT_EQ(code, 1);
  const std::vector<std::string> said = lines(readWhole((dir / "err.txt").string()));
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], "isoterra-tool map: no block sprite loads from \"" + (dir / "empty").string() +
                         "\" (no Ashvale or Thornkin there) nor from an installed sprite folder (the tool cannot find "
                         "where it is installed: /proc/self/exe: No such file or directory)");
}

// A sprite folder of the user's own in which no block sprite loads is the one named, with the
// first reason; the installed sprites are not silently used in its stead.
TEST_F(ToolSprites, AMapWhoseOwnSpriteFolderIsEmptyNamesIt) {
  const fs::path prefix = install();
  fs::create_directory(dir / "empty" / "Ashvale");
  const ToolResult r = tool(dir / "empty", {"map", "--seed", "1", "--out", "map"}, prefix / "games" / "isoterra-tool");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(lines(r.err), std::vector<std::string>{"isoterra-tool map: no block sprite loads from \"" +
                                                   (dir / "empty").string() +
                                                   "\" (Ashvale/Tree_2.png: No such file or directory); \"" +
                                                   (prefix / "share/games/isoterra").string() +
                                                   "\" is read only where the working folder has no Ashvale or Thornkin"});
}

// The installed tool started elsewhere uses the installed sprites, says so in one line, and
// draws the same frame as the build's tool in the sprite folder; in a folder with sprites of
// its own it uses those and says nothing.
TEST_F(ToolSprites, TheInstalledToolFallsBackToTheInstalledSprites) {
  const fs::path prefix = install();
  const auto frameTo = [this](const char* name) {
    return std::vector<std::string>{"run", "--seed", "1", "--script", (dir / "frame.txt").string(), "--frame-raw",
                                    (dir / name).string()};
  };
  const ToolResult here = tool(Assets, frameTo("here.raw"));
  ASSERT_EQ(here.exitCode, 0) << here.err;
  EXPECT_EQ(here.err, "");

  const ToolResult installed =
      tool(dir / "empty", frameTo("installed.raw"), prefix / "games" / "isoterra-tool");
  ASSERT_EQ(installed.exitCode, 0) << installed.err;
  EXPECT_EQ(lines(installed.err),
            std::vector<std::string>{"isoterra-tool run: no Ashvale or Thornkin in \"" + (dir / "empty").string() +
                                     "\"; using the installed sprites in \"" +
                                     (prefix / "share/games/isoterra").string() + "\""});
  EXPECT_TRUE(readWhole((dir / "here.raw").string()) == readWhole((dir / "installed.raw").string()));

  const ToolResult own = tool(Assets, frameTo("own.raw"), prefix / "games" / "isoterra-tool");
  ASSERT_EQ(own.exitCode, 0) << own.err;
  EXPECT_EQ(own.err, "");
}

// Each line `run` prints about a sprite starts with the tool's and the subcommand's name, never
// the program's "isoterra:".
TEST_F(ToolSprites, SpriteLinesCarryTheSubcommandsName) {
  const ToolResult r = tool(dir / "empty", {"run", "--seed", "1", "--script", (dir / "frame.txt").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> said = lines(r.err);
  EXPECT_EQ(said.size(), 8u) << r.err;
  for (const std::string& line : said) EXPECT_EQ(line.rfind("isoterra-tool run: cannot load sprite \"", 0), 0u) << line;
}

// So does the line of a key command that fails: L with no world file to load.
TEST_F(ToolSprites, AFailedLoadInARunCarriesTheSubcommandsName) {
  std::ofstream(dir / "load.txt") << "frame -1 -1 -1 4c\n";
  fs::create_directory_symlink(Assets / "Ashvale", dir / "empty" / "Ashvale");
  fs::create_directory_symlink(Assets / "Thornkin", dir / "empty" / "Thornkin");
  const ToolResult r = tool(dir / "empty", {"run", "--seed", "1", "--script", (dir / "load.txt").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> said = lines(r.err);
  ASSERT_EQ(said.size(), 1u) << r.err;
  EXPECT_EQ(said[0].rfind("isoterra-tool run: cannot load \"TestMap.map\": No such file or directory", 0), 0u) << said[0];
}

// A sprite is loaded up to 128 pixels either way; a larger one is refused before it is
// decoded, in one line that gives its size and the limit, and the run goes on.
TEST_F(ToolSprites, SpritesLargerThanTheLimitAreRefusedInOneLine) {
  const fs::path big = dir / "big";
  fs::create_directories(big / "Ashvale");
  fs::create_directory_symlink(Assets / "Thornkin", big / "Thornkin");
  for (const auto& entry : fs::directory_iterator(Assets / "Ashvale")) {
    fs::create_symlink(entry.path(), big / "Ashvale" / entry.path().filename());
  }
  const struct {
    const char* file;
    std::uint32_t width, height;
    bool loads;
  } rows[] = {
      {"Tree_2.png", 128, 128, true},
      {"Tree_4 Snowy.png", 129, 1, false},
      {"Block_Water small.png", 1, 8192, false},
  };
  std::string expected;
  for (const auto& row : rows) {
    std::vector<std::uint8_t> scanlines(std::size_t{row.height} * (1 + 4 * row.width), 0x7f);
    for (std::size_t y = 0; y < row.height; ++y) scanlines[y * (1 + 4 * row.width)] = 0;  // filter None
    std::vector<std::uint8_t> png = assemblePng(basicChunks(row.width, row.height, 8, 6, scanlines));
    const fs::path at = big / "Ashvale" / row.file;
    fs::remove(at);
    std::ofstream(at, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                              static_cast<std::streamsize>(png.size()));
    if (row.loads) continue;
    expected += "isoterra-tool run: cannot load sprite \"Ashvale/" + std::string(row.file) + "\" in \"" + big.string() +
                "\": it is " + std::to_string(row.width) + " x " + std::to_string(row.height) +
                " pixels, larger than the 128 x 128 a sprite may be; its blocks are not drawn\n";
  }
  const ToolResult r = tool(big, {"run", "--seed", "1", "--script", (dir / "frame.txt").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, expected);
}

// The version the tool says and the one the package is built as (make-deb asks the same
// reader) are the changelog's.
TEST_F(ToolSprites, VersionIsTheChangelogs) {
  const ToolResult r = tool(dir, {"--version"});
  EXPECT_EQ(r.exitCode, 0);
  ProcessOptions reader;
  reader.program = ISOTERRA_CMAKE_COMMAND;
  reader.outPath = (dir / "release.out").string();
  reader.errPath = (dir / "release.err").string();
  const ProcessResult release = runProcess({"-P", ISOTERRA_SOURCE_DIR "/cmake/release.cmake"}, reader);
  ASSERT_EQ(release.exitCode, 0) << release.err;
  EXPECT_EQ(lineCount(release.out), 1) << release.out;
  EXPECT_EQ(r.out, "isoterra-tool " + release.out);
}

}  // namespace
