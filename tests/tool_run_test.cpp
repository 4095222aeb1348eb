// isoterra-tool as its users drive it: the script's malformed lines, the outputs of a run, its
// endings by Escape and by the close button, and the usage rules.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "png/png_decoder.h"
#include "scratch_folder.h"

namespace {
namespace fs = std::filesystem;

constexpr std::uintmax_t FrameRawBytes = 1366u * 700u * 4u;  // 3,824,800
constexpr std::uintmax_t WorldBytes = 270929025u;

struct ToolResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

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
  // `cwd` when given.
  ToolResult tool(const std::vector<std::string>& args, const char* cwd = ISOTERRA_SOURCE_DIR "/assets") const {
    const fs::path outPath = file("stdout.txt");
    const fs::path errPath = file("stderr.txt");
    std::vector<std::string> argv{ISOTERRA_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd) != 0) _exit(126);
      execv(raw[0], raw.data());
      _exit(127);
    }
    ToolResult result;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readWhole(outPath);
    result.err = readWhole(errPath);
    return result;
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
      {"frame 1.5 0 0"},
      {"frame 1000001 0 0"},
      {"frame 0 -1000001 0"},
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

TEST_F(ToolRun, AFewFramesWriteEveryOutput) {
  // Edge values the parser accepts, a comment after blanks and a CRLF line among them.
  const std::string script =
      "gen 20\n"
      "   # indented comment\n"
      "frame -1 -1 -1\n"
      "frame -1000000 1000000 -2147483648\r\n"
      "frame 0 0 4294967295 FF48\n"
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
  EXPECT_EQ(lines(result.err), std::vector<std::string>{
                                   "isoterra: cannot load sprite \"Thornkin/Goblin_32x32.png\"; its blocks are not drawn"});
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
      {"script that does not exist", {"run", "--seed", "1", "--script", file("none.txt").string()}, 2, false},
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
