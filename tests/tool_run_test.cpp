// isoterra-tool as its users drive it: the script's malformed lines, the outputs of a run, its
// endings by Escape and by the close button, the key codes its help lists, and the usage rules.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "png/png_decoder.h"
#include "png_file.h"
#include "scratch_folder.h"
#include "tool_runner.h"

namespace {
namespace fs = std::filesystem;

constexpr std::uintmax_t FrameRawBytes = 1366u * 700u * 4u;  // 3,824,800
constexpr std::uintmax_t WorldBytes = 270929025u;

class ToolRun : public ::testing::Test {
 protected:
  // Room for the world, the frame and a little more.
  ToolRun() : scratch(300u << 20), dir(scratch.path) {}
  void SetUp() override {
    if (!scratch.ready()) GTEST_SKIP() << scratch.skipReason;
  }

  fs::path file(const std::string& name) const { return dir / name; }

  fs::path writeScript(const std::string& name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary) << text;
    return file(name);
  }

  // Runs the tool in the assets folder, as the program itself runs, so the sprites load, or in
  // `cwd` when given; `addressSpace` bytes at most when not 0.
  ToolResult tool(const std::vector<std::string>& args, const char* cwd = ISOTERRA_SOURCE_DIR "/assets",
                  rlim_t addressSpace = 0) const {
    return runToolProcess(args, {cwd, file("stdout.txt").string(), file("stderr.txt").string(), addressSpace});
  }

  // A run with every output but the world, which only one test needs.
  ToolResult runScript(const std::string& text, const std::string& seed = "1") const {
    const fs::path script = writeScript("script.txt", text);
    return tool({"run", "--seed", seed, "--script", script.string(), "--frame-raw", file("frame.raw").string(),
                 "--frame-png", file("frame.png").string(), "--titles", file("titles.txt").string()});
  }

  ScratchFolder scratch;
  fs::path dir;
};

TEST_F(ToolRun, MalformedLinesStopBeforeStartUp) {
  struct Row {
    const char* line;
  };
  const Row rows[] = {
      {"gen"},
      {"gen 1"},
      {"gen zz"},
      {"gen 1b2f3c"},
      {"gen 1b 20"},
      {"frame 1 2"},
      {"frame 1 2 3 1b 20"},
      {"frames 1 0 0 0 1b 20"},
      {"gen 20 20 20 20 20 20 20 20"},
      {"frame 1.5 0 0"},
      {"frame 1000001 0 0"},
      {"frame 0 -1000001 0"},
      {"frame 0 0 2147483648"},
      {"frame 0 0 4294967295"},
      {"frame 0 0 4294967296"},
      {"frame 0 0 -2147483649"},
      {"frame 0 0 0 g0"},
      {"frames 0 0 0"},
      {"frames -1 0 0 0"},
      {"frames x 0 0 0"},
      {"frames 2147483648 0 0 0"},
      {"jump 1 2 3"},
      {"Frame 0 0 0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    // Comments and blank lines count in the line numbers.
    const ToolResult result = runScript(std::string("# a comment\n\ngen 20\nframe 0 0 0\n") + r.line + "\nframe 0 0 0\n");
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("line 5"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(r.line), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(file("frame.raw")));
    EXPECT_FALSE(fs::exists(file("frame.png")));
    EXPECT_FALSE(fs::exists(file("titles.txt")));
  }
}

// A line of fifty million fields, 100 MB: refused as a short one is, with its first bytes
// quoted. The fields used to be copied one string each before their count was looked at, 2.2 GB
// at the peak; they are counted first now, and the run costs the script's bytes and little more.
class ToolRunLongLine : public ToolRun {
 protected:
  static constexpr std::size_t Fields = 50'000'000;
  static constexpr std::uintmax_t LineBytes = 5 + 2 * Fields + 1;

  void SetUp() override {
    ToolRun::SetUp();
    if (IsSkipped()) return;
    // Written a piece at a time: the test's own pages count in the child's peak.
    std::ofstream out(file("long.txt"), std::ios::binary);
    out << "frame";
    std::string piece;
    for (int i = 0; i < 500'000; ++i) piece += " 1";
    for (std::size_t written = 0; written < Fields; written += 500'000) out << piece;
    out << '\n';
    out.close();
    ASSERT_EQ(fs::file_size(file("long.txt")), LineBytes);
    std::string shown = "frame";
    while (shown.size() < 80) shown += " 1";
    shown.resize(80);  // the most of a line a message quotes
    expected = "isoterra-tool run: " + file("long.txt").string() + " line 1: expected: frame MX MY BUTTONS [HEX]: \"" +
               shown + "\" (the first 80 bytes of " + std::to_string(LineBytes - 1) + " bytes)\n";
  }

  ToolResult runLongLine(rlim_t addressSpace) const {
    return tool({"run", "--seed", "1", "--script", file("long.txt").string(), "--frame-raw", file("frame.raw").string()},
                dir.c_str(), addressSpace);
  }

  std::string expected;
};

TEST_F(ToolRunLongLine, CostsLittleMoreThanTheLine) {
  const ToolResult result = runLongLine(0);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err, expected);
  EXPECT_FALSE(fs::exists(file("frame.raw")));
  EXPECT_LT(result.peakResidentKiB, static_cast<long>(2 * LineBytes / 1024)) << "KiB at the peak";
}

TEST_F(ToolRunLongLine, IsRefusedUnderAnAddressSpaceLimit) {
  if (Sanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit; the peak test measures them";
  const ToolResult result = runLongLine(rlim_t{1'500'000} << 10);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err, expected);
}

// Under an address-space limit that holds the grid but not the hills' working planes, the run
// fails as the world starts to grow: one line and exit 1, and no frame, picture or world of the
// half-grown world (it used to write them, or print a line for each that failed as well). The
// titles are streamed as the run goes, so those shown before the failure stay.
TEST_F(ToolRun, AWorldThatCannotGrowWritesNoOutput) {
  if (Sanitized) GTEST_SKIP() << "the sanitizers reserve more address space than these limits";
  const fs::path script = writeScript("script.txt", "frame 0 0 0\n");
  const std::vector<std::string> outputs{"frame.raw", "frame.png", "world.map"};
  bool sawGrowthFail = false;
  bool sawWholeRun = false;
  // From just below the grid up to the first limit a whole run fits in.
  for (rlim_t megabytes = 256; megabytes <= 420 && !sawWholeRun; megabytes += 2) {
    SCOPED_TRACE(megabytes);
    for (const std::string& name : outputs) fs::remove(file(name));
    const ToolResult result =
        tool({"run", "--seed", "1", "--script", script.string(), "--frame-raw", file("frame.raw").string(), "--frame-png",
              file("frame.png").string(), "--world", file("world.map").string(), "--titles", file("titles.txt").string()},
             ISOTERRA_SOURCE_DIR "/assets", megabytes << 20);
    sawWholeRun = result.exitCode == 0;
    if (result.err.find("growing the world") == std::string::npos) continue;
    sawGrowthFail = true;
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "isoterra-tool run: cannot reserve memory for growing the world\n");
    for (const std::string& name : outputs) EXPECT_FALSE(fs::exists(file(name))) << name;
  }
  EXPECT_TRUE(sawGrowthFail) << "no limit failed the growing";
  EXPECT_TRUE(sawWholeRun) << "no limit let the whole run through";
}

TEST_F(ToolRun, AFewFramesWriteEveryOutput) {
  // Edge values the parser accepts, a comment after blanks and a CRLF line among them.
  const std::string script =
      "gen 20\n"
      "   # indented comment\n"
      "frame -1 -1 -1\n"
      "frame -1000000 1000000 -2147483648\r\n"
      "frame 0 0 2147483647 FF48\n"
      "frames 2 700 300 1\n";
  const fs::path scriptPath = writeScript("script.txt", script);
  const ToolResult result =
      tool({"run", "--seed", "1", "--script", scriptPath.string(), "--frame-raw", file("frame.raw").string(), "--frame-png",
            file("frame.png").string(), "--titles", file("titles.txt").string(), "--world", file("world.map").string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(fs::file_size(file("frame.raw")), FrameRawBytes);
  EXPECT_EQ(fs::file_size(file("world.map")), WorldBytes);
  const std::string png = readWhole(file("frame.png"));
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(png.substr(16, 8), std::string("\x00\x00\x05\x56\x00\x00\x02\xbc", 8)) << "1366 x 700";
  // The picture is the raw frame's, every pixel shown opaque.
  ImageBuffer* shown = loadPngImage(file("frame.png").c_str());
  ASSERT_NE(shown, nullptr);
  const std::string raw = readWhole(file("frame.raw"));
  std::size_t differing = 0;
  for (int y = 0; y < 700; ++y) {
    const std::uint32_t* row = imageRow(shown, y);
    for (int x = 0; x < 1366; ++x) {
      std::uint32_t word = 0;
      std::memcpy(&word, raw.data() + (static_cast<std::size_t>(y) * 1366 + x) * 4, 4);
      differing += row[x] != (word | 0xFF000000u);
    }
  }
  releaseImage(shown);
  EXPECT_EQ(differing, 0u);
  const std::vector<std::string> titles = lines(readWhole(file("titles.txt")));
  ASSERT_GE(titles.size(), 5u) << "one title for each of the five frames at least";
  for (const std::string& t : titles) EXPECT_LE(t.size(), 127u) << t;
}

// A sprite that cannot be loaded is named once on standard error and the run goes on.
TEST_F(ToolRun, AMissingSpriteIsNamedAndTheRunGoesOn) {
  const fs::path partial = file("partial");
  fs::create_directories(partial / "Thornkin");
  fs::create_directory_symlink(fs::path(ISOTERRA_SOURCE_DIR) / "assets" / "Ashvale", partial / "Ashvale");
  std::ofstream(partial / "Thornkin" / "Goblin_32x32.png") << "not a picture";
  const fs::path script = writeScript("script.txt", "frame -1 -1 -1\n");
  const ToolResult result =
      tool({"run", "--seed", "1", "--script", script.string(), "--frame-raw", file("frame.raw").string()},
           partial.c_str());
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The line names the folder it was looked for in and why it failed there.
  EXPECT_EQ(lines(result.err), std::vector<std::string>{"isoterra-tool run: cannot load sprite \"Thornkin/Goblin_32x32.png\" in \"" +
                                                        partial.string() +
                                                        "\": not a PNG this loader accepts; its blocks are not drawn"});
  EXPECT_EQ(fs::file_size(file("frame.raw")), FrameRawBytes);
  fs::remove_all(partial);
}

TEST_F(ToolRun, SameSeedReplaysExactly) {
  const std::string script = "frames 3 700 300 0\n";
  ASSERT_EQ(runScript(script, "42").exitCode, 0);
  const std::string frame = readWhole(file("frame.raw"));
  const std::string titles = readWhole(file("titles.txt"));
  ASSERT_EQ(runScript(script, "42").exitCode, 0);
  EXPECT_TRUE(readWhole(file("frame.raw")) == frame);
  EXPECT_EQ(readWhole(file("titles.txt")), titles);
}

TEST_F(ToolRun, EscapeAndTheCloseButtonEndTheRunWithItsOutputs) {
  ASSERT_EQ(runScript("frames 2 0 0 0\n").exitCode, 0);
  const std::vector<std::string> twoFrames = lines(readWhole(file("titles.txt")));
  ASSERT_GE(twoFrames.size(), 2u);
  const std::vector<std::string> oneFrame(twoFrames.begin(), twoFrames.end() - 1);
  struct Row {
    const char* name;
    const char* script;
    bool generationOnlyInPart;  // ended inside the generation run: fewer titles than it sets
    const std::vector<std::string>* titles;
  };
  const Row rows[] = {
      {"Escape in the first frame", "frame 0 0 0 1b\nframes 5 0 0 0\n", false, &oneFrame},
      {"the close button in the first frame", "frame 0 0 0 ff6b\nframes 5 0 0 0\n", false, &oneFrame},
      {"a run of no frames pushes no key", "frames 0 0 0 0 1b\nframes 2 0 0 0\n", false, &twoFrames},
      {"the close button in the generation run", "gen ff6b\nframes 5 0 0 0\n", true, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove(file("frame.raw"));
    fs::remove(file("titles.txt"));
    const ToolResult result = runScript(r.script);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    ASSERT_TRUE(fs::exists(file("frame.raw")));
    EXPECT_EQ(fs::file_size(file("frame.raw")), FrameRawBytes);
    const std::vector<std::string> titles = lines(readWhole(file("titles.txt")));
    if (r.generationOnlyInPart) {
      EXPECT_LT(titles.size(), oneFrame.size()) << "no frame ran";
    } else {
      EXPECT_EQ(titles, *r.titles);
    }
  }
}

bool sameFiles(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> bx(1 << 20), by(1 << 20);
  while (x && y) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    if (x.gcount() != y.gcount() || std::memcmp(bx.data(), by.data(), static_cast<std::size_t>(x.gcount())) != 0) {
      return false;
    }
  }
  return x.eof() && y.eof();
}

// Every key code that `run --help` says does nothing, sent one a frame, leaves the picture,
// the titles and the world exactly as frames without a key do.
TEST_F(ToolRun, KeysTheHelpCallsNothingChangeNothing) {
  const ToolResult help = tool({"run", "--help"});
  ASSERT_EQ(help.exitCode, 0);
  const std::vector<std::string> text = lines(help.out);
  const auto heading = std::find(text.begin(), text.end(), "Key codes (HEX), as the program's window gives them:");
  ASSERT_NE(heading, text.end());
  // Codes in 12 columns after a two-space indent, keys in 23, then the effect.
  auto expand = [](const std::string& codes) {
    std::vector<std::string> out;
    std::istringstream in(codes);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i + 2 < words.size() && words[i + 1] == "to") {
        const unsigned long first = std::stoul(words[i], nullptr, 16), last = std::stoul(words[i + 2], nullptr, 16);
        const int width = static_cast<int>(words[i].size());
        for (unsigned long c = first; c <= last; ++c) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "%0*lx", width, c);
          out.push_back(buffer);
        }
        i += 2;
      } else {
        out.push_back(words[i]);
      }
    }
    return out;
  };
  std::vector<std::string> nothing, named;
  std::vector<std::string> anyOther;
  for (auto row = heading + 1; row != text.end() && row->rfind("  ", 0) == 0; ++row) {
    ASSERT_GT(row->size(), 39u) << *row;
    const std::vector<std::string> codes = expand(row->substr(2, 12));
    const std::string keys = row->substr(15, 23);
    const std::string effect = row->substr(39);
    if (keys.rfind("any other", 0) == 0) {
      anyOther = codes;
      continue;
    }
    named.insert(named.end(), codes.begin(), codes.end());
    if (effect == "nothing") nothing.insert(nothing.end(), codes.begin(), codes.end());
  }
  for (const std::string& code : anyOther) {
    if (std::find(named.begin(), named.end(), code) == named.end()) nothing.push_back(code);
  }
  ASSERT_GT(nothing.size(), 80u) << "F-keys, Insert, Delete, Enter, Backspace, Tab and the other printable keys";

  // Two worlds, and room for a third should a key save after all: the runs happen there, with
  // the sprite folders linked in, so such a save cannot reach the assets folder.
  ScratchFolder worlds(3 * WorldBytes + (16u << 20));
  if (!worlds.ready()) GTEST_SKIP() << worlds.skipReason;
  const fs::path folder = worlds.path;
  for (const char* sprites : {"Ashvale", "Thornkin"}) {
    fs::create_directory_symlink(fs::path(ISOTERRA_SOURCE_DIR) / "assets" / sprites, folder / sprites);
  }
  // An empty world to load, sparse: a key that loads clears the grid, one that saves
  // replaces the file.
  const fs::path saved = folder / "TestMap.map";
  std::ofstream(saved).close();
  fs::resize_file(saved, WorldBytes);
  struct stat before {};
  ASSERT_EQ(stat(saved.c_str(), &before), 0);
  // A minimap click first takes the camera off the grid's edge, where a step can be dropped,
  // onto land, where a step shows (on open sea one column looks like the next). Then each key
  // is pressed over a block just placed in a column of its own, and the next column gets the
  // next block: a key that erased, or moved the brush kind or the edit level, shows in the
  // world even when a later key would move it back.
  auto scriptWith = [&nothing](auto keyOf) {
    auto at = [](std::size_t i) { return "frame " + std::to_string(100 + i) + " 300 0"; };
    std::string text = "frame 1000 60 1\n";
    for (std::size_t i = 0; i < nothing.size(); ++i) text += at(i) + " 2f\n" + at(i) + keyOf(i) + "\n";
    return text + at(nothing.size()) + " 2f\n";
  };
  const std::string withKeys = scriptWith([&nothing](std::size_t i) { return " " + nothing[i]; });
  const std::string without = scriptWith([](std::size_t) { return std::string(); });
  struct Run {
    std::string script;
    fs::path frame, titles, world;
  };
  const Run runs[] = {
      {withKeys, folder / "keys.raw", folder / "keys.titles", folder / "keys.map"},
      {without, folder / "plain.raw", folder / "plain.titles", folder / "plain.map"},
  };
  for (const Run& run : runs) {
    const fs::path script = writeScript("script.txt", run.script);
    const ToolResult result = tool({"run", "--seed", "3", "--script", script.string(), "--frame-raw", run.frame.string(),
                                    "--titles", run.titles.string(), "--world", run.world.string()},
                                   folder.c_str());
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }
  EXPECT_TRUE(sameFiles(runs[0].frame, runs[1].frame));
  EXPECT_EQ(readWhole(runs[0].titles), readWhole(runs[1].titles));
  EXPECT_TRUE(sameFiles(runs[0].world, runs[1].world));
  struct stat after {};
  ASSERT_EQ(stat(saved.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "a key saved the world";

  // The comparison can see a change: one camera step among the frames shows in the picture.
  const fs::path script =
      writeScript("script.txt", scriptWith([](std::size_t i) { return std::string(i == 0 ? " ff48" : ""); }));
  const fs::path stepped = folder / "stepped.raw";
  ASSERT_EQ(tool({"run", "--seed", "3", "--script", script.string(), "--frame-raw", stepped.string()}, folder.c_str()).exitCode, 0);
  EXPECT_FALSE(sameFiles(stepped, runs[1].frame));
}

TEST_F(ToolRun, UsageRules) {
  const fs::path script = writeScript("ok.txt", "frame 0 0 0\n");
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    bool usageOnStdout;
  };
  const Row rows[] = {
      {"--help", {"--help"}, 0, true},
      {"run --help", {"run", "--help"}, 0, true},
      {"run -h", {"run", "-h"}, 0, true},
      {"no subcommand", {}, 2, false},
      {"unknown subcommand", {"fly"}, 2, false},
      {"unknown option", {"run", "--seed", "1", "--script", script.string(), "--bogus", "x"}, 2, false},
      {"missing seed", {"run", "--script", script.string()}, 2, false},
      {"missing script", {"run", "--seed", "1"}, 2, false},
      {"negative seed", {"run", "--seed", "-1", "--script", script.string()}, 2, false},
      {"seed beyond 64 bits", {"run", "--seed", "18446744073709551616", "--script", script.string()}, 2, false},
      {"option without its value", {"run", "--seed", "1", "--script"}, 2, false},
      {"script that does not exist", {"run", "--seed", "1", "--script", file("none.txt").string()}, 1, false},
      {"a folder as the script", {"run", "--seed", "1", "--script", dir.string()}, 1, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const ToolResult result = tool(r.args);
    EXPECT_EQ(result.exitCode, r.exitCode) << result.err;
    if (r.usageOnStdout) {
      EXPECT_NE(result.out.find("usage"), std::string::npos) << result.out;
      // run's help ends with the key codes a script can send.
      if (r.args.size() == 2) {
        for (const char* code : {"Key codes (HEX)", "  ff48 ", "  ff6b ", "  1b ", "  ff3b to ff44 "}) {
          EXPECT_NE(result.out.find(code), std::string::npos) << code;
        }
      }
    } else {
      EXPECT_FALSE(result.err.empty());
    }
  }
}
}  // namespace
