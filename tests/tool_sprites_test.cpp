// Where isoterra-tool finds its sprites and how it says so: the working folder first, then the
// sprite folder installed beside the tool; a map without a single block sprite refused in one
// line naming both places; every line in the tool's and the subcommand's name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
