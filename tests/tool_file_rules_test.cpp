// The file rules of isoterra-tool as an attacker or a careless user meets them: FIFOs and
// folders where files belong are refused at once, every file message names the file and the
// reason, echoed input stays short and printable, and want of memory is one line and exit 1.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "png_builder.h"
#include "restricted_child.h"
#include "scratch_folder.h"
#include "tool_runner.h"

namespace {
namespace fs = std::filesystem;

constexpr const char* OldText = "the old file";

class ToolFileRules : public ::testing::Test {
 protected:
  explicit ToolFileRules(std::uint64_t room = 8u << 20) : scratch(room), dir(scratch.path) {}
  void SetUp() override {
    if (!scratch.ready()) GTEST_SKIP() << scratch.skipReason;
    ASSERT_EQ(mkfifo(file("fifo").c_str(), 0644), 0);
  }

  fs::path file(const std::string& name) const { return dir / name; }

  // A 1 x 1 RGBA PNG the loader accepts.
  void writeSmallPng(const std::string& name) const {
    const std::vector<std::uint8_t> png = assemblePng(basicChunks(1, 1, 8, 6, {0, 1, 2, 3, 4}));
    std::ofstream(file(name), std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                       static_cast<std::streamsize>(png.size()));
  }

  ToolResult tool(const std::vector<std::string>& args, const fs::path& cwd, rlim_t addressSpace = 0) const {
    return runToolProcess(args, {cwd.string(), file("stdout.txt").string(), file("stderr.txt").string(), addressSpace});
  }

  ScratchFolder scratch;
  fs::path dir;
};

// Each reader refuses a FIFO or a folder without waiting on it: one line naming the file and
// saying it is not a regular file, exit 1, nothing written.
TEST_F(ToolFileRules, FifosAndFoldersAreRefusedWithoutWaiting) {
  std::ofstream(file("ok.txt")) << "frame 0 0 0\n";
  const std::string fifo = file("fifo").string();
  const std::string folder = dir.string();
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string named;
  } rows[] = {
      {"stats of a FIFO", {"stats", "--world", fifo}, fifo},
      {"world-check of a FIFO", {"world-check", fifo}, fifo},
      {"export of a FIFO", {"export", "--world", fifo, "--map", file("m.png").string()}, fifo},
      {"decode-png of a FIFO", {"decode-png", fifo, file("out.bin").string()}, fifo},
      {"a FIFO as the script", {"run", "--seed", "1", "--script", fifo}, fifo},
      {"a folder as the script", {"run", "--seed", "1", "--script", folder}, folder},
      {"a folder as a world", {"world-check", folder}, folder},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const ToolResult r = tool(row.args, dir);
    ASSERT_NE(r.exitCode, ToolKilledByAlarm) << "the tool waited on the FIFO";
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("\"" + row.named + "\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(file("m.png")));
    EXPECT_FALSE(fs::exists(file("out.bin")));
  }
}

// A FIFO in a sprite's place is a sprite that cannot be loaded: named with the folder it was
// looked for in, and the run goes on.
TEST_F(ToolFileRules, AFifoInASpritesPlaceDoesNotHangTheStart) {
  const fs::path assets = file("assets");
  fs::create_directories(assets / "Ashvale");
  fs::create_directory_symlink(fs::path(ISOTERRA_SOURCE_DIR) / "assets" / "Thornkin", assets / "Thornkin");
  for (const auto& entry : fs::directory_iterator(fs::path(ISOTERRA_SOURCE_DIR) / "assets" / "Ashvale")) {
    fs::create_symlink(entry.path(), assets / "Ashvale" / entry.path().filename());
  }
  fs::remove(assets / "Ashvale" / "Tree_2.png");
  ASSERT_EQ(mkfifo((assets / "Ashvale" / "Tree_2.png").c_str(), 0644), 0);
  std::ofstream(file("one.txt")) << "frame -1 -1 -1\n";
  const ToolResult r = tool({"run", "--seed", "1", "--script", file("one.txt").string()}, assets);
  ASSERT_NE(r.exitCode, ToolKilledByAlarm) << "the start waited on the FIFO";
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "isoterra-tool run: cannot load sprite \"Ashvale/Tree_2.png\" in \"" + assets.string() +
                       "\": it is not a regular file; its blocks are not drawn\n");
}

// Every file failure says why, and names the file.
TEST_F(ToolFileRules, FileFailuresNameTheFileAndTheReason) {
  std::ofstream(file("ok.txt")) << "frame 0 0 0\n";
  writeSmallPng("ok.png");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string expected;
  } rows[] = {
      {"a script that does not exist",
       {"run", "--seed", "1", "--script", "nope.txt"},
       "isoterra-tool run: cannot read the script \"nope.txt\": No such file or directory\n"},
      {"a PNG into a missing folder",
       {"decode-png", "ok.png", "/nonexistent/x.png"},
       "isoterra-tool decode-png: cannot write \"/nonexistent/x.png\": No such file or directory\n"},
      {"a PNG that does not exist",
       {"decode-png", "none.png", "x.bin"},
       "isoterra-tool decode-png: cannot load \"none.png\": No such file or directory\n"},
      {"a file that is no PNG",
       {"decode-png", "ok.txt", "x.bin"},
       "isoterra-tool decode-png: cannot load \"ok.txt\": not a PNG this loader accepts\n"},
      {"a world of one byte",
       {"stats", "--world", "one.map"},
       "isoterra-tool stats: \"one.map\" is 1 byte, a world file is 270929025 bytes\n"},
  };
  std::ofstream(file("one.map")) << "x";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const ToolResult r = tool(row.args, dir);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, row.expected);
  }
}

// decode-png tells a file too large for the caps, and a decode that ran out of memory, from a
// file it does not accept.
TEST_F(ToolFileRules, DecodePngSaysWhyItRefuses) {
  // A sparse file of 600 MB: more than any image within the caps can need.
  {
    std::ofstream(file("huge.png"), std::ios::binary).write("\x89PNG\r\n\x1a\n", 8);
    fs::resize_file(file("huge.png"), 600u << 20);
  }
  ToolResult r = tool({"decode-png", "huge.png", "out.bin"}, dir);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "isoterra-tool decode-png: cannot load \"huge.png\": the image is larger than this loader accepts\n");
  fs::remove(file("huge.png"));

  if (Sanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit below";
  // 8192 x 8192 grey, all zero: 64 KiB of file, a 256 MiB image.
  const std::vector<std::uint8_t> png = assemblePng(basicChunks(8192, 8192, 8, 0, std::vector<std::uint8_t>(8192 * 8193, 0)));
  std::ofstream(file("big.png"), std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                          static_cast<std::streamsize>(png.size()));
  r = tool({"decode-png", "big.png", "out.bin"}, dir, rlim_t{200} << 20);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "isoterra-tool decode-png: cannot load \"big.png\": not enough memory to decode it\n");
  EXPECT_FALSE(fs::exists(file("out.bin")));
}

// A malformed line is echoed as its first 80 bytes at most, control bytes and NUL escaped, so
// a huge or hostile line gives one short line on the terminal.
TEST_F(ToolFileRules, EchoedScriptLinesAreShortAndEscaped) {
  const std::string huge(10u << 20, 'x');
  const struct {
    const char* name;
    std::string line;
    std::string echoed;
  } rows[] = {
      {"a 10 MiB line", huge, "\"" + std::string(80, 'x') + "\" (the first 80 bytes of 10485760 bytes)"},
      {"control bytes", "frame\x1b[2J 0 0 0", "\"frame\\x1b[2J 0 0 0\""},
      {"a NUL", std::string("frame 0\0 0 0", 12), "\"frame 0\\x00 0 0\""},
      {"a quote and a backslash", "jump \"\\", "\"jump \\\"\\\\\""},
      {"a vertical tab is no blank", "frame\v0 0 0", "\"frame\\x0b0 0 0\""},
      {"a line of one form feed", "\f", "\"\\x0c\""},
      {"81 bytes", "frame 0 0 0 " + std::string(69, 'y'),
       "\"frame 0 0 0 " + std::string(68, 'y') + "\" (the first 80 bytes of 81 bytes)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::ofstream(file("bad.txt"), std::ios::binary) << "gen 20\n" << row.line << "\n";
    const ToolResult r = tool({"run", "--seed", "1", "--script", "bad.txt"}, dir);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(lineCount(r.err), 1) << r.err.substr(0, 400);
    EXPECT_LT(r.err.size(), 400u);
    EXPECT_NE(r.err.find("line 2: "), std::string::npos) << r.err.substr(0, 400);
    EXPECT_EQ(r.err.substr(r.err.size() - row.echoed.size() - 1), row.echoed + "\n") << r.err.substr(0, 400);
  }
}

// Want of memory anywhere in a tool ends it with exit 1 and lines that say so (one for each
// failure: `run` reports the world and then each output it could not make), never with an
// escaped exception or an abort. The limits run from too little for the headless window
// through the world grid to the picture buffers after it, where each command used to die.
// An output named by the user: a device or a FIFO there is written as it stands, never
// replaced by a file (as root, `--frame-raw /dev/null` once put a file in /dev/null's place);
// a FIFO nobody reads is refused at once, in words; a link keeps working and its target is
// replaced.
TEST_F(ToolFileRules, OutputsKeepDevicesFifosAndLinks) {
  {
    std::ofstream(file("zero.map"), std::ios::binary).flush();
    fs::resize_file(file("zero.map"), 270929025u);
  }
  const std::string world = file("zero.map").string();
  const auto exportTo = [&](const std::string& out) {
    return tool({"export", "--world", world, "--map", out}, dir);
  };

  const ToolResult unread = exportTo(file("fifo").string());
  ASSERT_NE(unread.exitCode, ToolKilledByAlarm) << "the tool waited on the FIFO";
  EXPECT_EQ(unread.exitCode, 1);
  EXPECT_EQ(unread.err, "isoterra-tool export: cannot write \"" + file("fifo").string() +
                            "\": it is a FIFO that no program is reading\n");
  EXPECT_TRUE(fs::is_fifo(file("fifo")));
  std::ofstream(file("ok.txt")) << "frame 0 0 0\n";
  const ToolResult titles = tool({"run", "--seed", "1", "--script", file("ok.txt").string(), "--titles",
                                  file("fifo").string()}, dir);
  ASSERT_NE(titles.exitCode, ToolKilledByAlarm) << "the titles waited on the FIFO";
  EXPECT_EQ(titles.exitCode, 1);
  EXPECT_EQ(titles.err, "isoterra-tool run: cannot write \"" + file("fifo").string() +
                            "\": it is a FIFO that no program is reading\n");

  std::ofstream(file("target.png")) << "old";
  fs::create_symlink("target.png", file("link.png"));
  const ToolResult linked = exportTo(file("link.png").string());
  EXPECT_EQ(linked.exitCode, 0) << linked.err;
  EXPECT_TRUE(fs::is_symlink(file("link.png")));
  EXPECT_EQ(readWhole(file("target.png").string()).substr(1, 3), "PNG");

  // Copies of /dev/null and /dev/full, so that a regression replaces nothing of the system's.
  if (mknod(file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      mknod(file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
  }
  const ToolResult discarded = exportTo(file("null").string());
  EXPECT_EQ(discarded.exitCode, 0) << discarded.err;
  const ToolResult full = exportTo(file("full").string());
  EXPECT_EQ(full.exitCode, 1);
  EXPECT_NE(full.err.find(std::strerror(ENOSPC)), std::string::npos) << full.err;
  for (const char* device : {"null", "full"}) {
    SCOPED_TRACE(device);
    EXPECT_TRUE(fs::is_character_file(file(device)));
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename());
  for (const std::string& name : left) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// An output named by one of the tool's descriptors is written through it, as the shell set
// it up: appended with >>, at the descriptor's offset inside a { ...; } > group, into a file
// already deleted, never replaced by a new file.
TEST_F(ToolFileRules, DescriptorOutputsAreWrittenWhereTheShellPointsThem) {
  writeSmallPng("ok.png");
  std::ofstream(file("ok.txt")) << "frame 0 0 0\n";
  ASSERT_EQ(tool({"decode-png", file("ok.png").string(), file("pixels").string()}, dir).exitCode, 0);
  // The run from the sprite folders' parent, so that it prints nothing of its own.
  const std::string assets = (fs::path(ISOTERRA_SOURCE_DIR) / "assets").string();
  ASSERT_EQ(tool({"run", "--seed", "1", "--script", file("ok.txt").string(), "--titles", file("titles").string()},
                 assets).exitCode, 0);
  const std::string pixels = readWhole(file("pixels").string());
  const std::string titles = readWhole(file("titles").string());
  ASSERT_FALSE(pixels.empty());
  ASSERT_FALSE(titles.empty());
  const std::string decode = "\"$0\" decode-png ok.png ";
  const struct {
    const char* name;
    std::string script;
    std::string expected;  // in "out"
  } rows[] = {
      {"appended to a log", "printf 'line 1\\n' > out; " + decode + "/dev/stdout >> out", "line 1\n" + pixels},
      {"between lines of a group", "{ echo BEFORE; " + decode + "/dev/stdout; echo AFTER; } > out",
       "BEFORE\n" + pixels + "AFTER\n"},
      {"through /dev/fd", "echo A > out; " + decode + "/dev/fd/3 3>> out", "A\n" + pixels},
      {"through /proc/self/fd", "echo A > out; " + decode + "/proc/self/fd/4 4>> out", "A\n" + pixels},
      {"a deleted file", "exec 3> gone 4< gone; rm gone; " + decode + "/dev/fd/3 && cat <&4 > out", pixels},
      {"the titles, appended",
       "echo A > out; (cd '" + assets + "' && \"$0\" run --seed 1 --script \"$1\"/ok.txt --titles /dev/stdout) >> out",
       "A\n" + titles},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ToolRunOptions options(dir.string(), file("shell.txt").string(), file("stderr.txt").string());
    options.program = "/bin/sh";
    const ToolResult r = runToolProcess({"-c", row.script, ISOTERRA_TOOL_PATH, dir.string()}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string out = readWhole(file("out").string());
    EXPECT_TRUE(out == row.expected) << out.size() << " bytes, not " << row.expected.size();
    for (const auto& entry : fs::directory_iterator(dir)) {
      EXPECT_EQ(entry.path().filename().string().find("deleted"), std::string::npos) << entry.path();
    }
    fs::remove(file("out"));
  }
}

// A link in a world-writable sticky folder is followed only where the kernel would follow it
// there (its owner is the follower or the folder's owner); another user's link is refused in
// one line, its target untouched. A replaced file never keeps a set-user-ID or set-group-ID bit.
TEST_F(ToolFileRules, LinksInStickyFoldersAndSetIdBits) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
  writeSmallPng("ok.png");
  const fs::path shared = file("shared");
  const fs::path programs = file("programs");
  fs::create_directory(shared);
  fs::create_directory(programs);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  constexpr uid_t Other = 65534;
  const struct {
    const char* name;
    uid_t linkOwner, folderOwner;
    mode_t targetMode;
    bool followed;
  } rows[] = {
      {"another user's link", Other, 0, 04755, false},
      {"the follower's own link", 0, 0, 04755, true},
      {"a link of the folder's owner", Other, Other, 02755, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path target = programs / "program";
    const fs::path link = shared / "frame.raw";
    std::ofstream(target) << OldText;
    ASSERT_EQ(chmod(target.c_str(), row.targetMode), 0);
    ASSERT_EQ(chown(shared.c_str(), row.folderOwner, row.folderOwner), 0);
    fs::create_symlink(target, link);
    ASSERT_EQ(lchown(link.c_str(), row.linkOwner, row.linkOwner), 0);
    const ToolResult r = tool({"decode-png", file("ok.png").string(), link.string()}, dir);
    struct stat after {};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    if (row.followed) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_NE(readWhole(target.string()), OldText);
      EXPECT_EQ(after.st_mode & 07777, 0755u);
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, "isoterra-tool decode-png: cannot write \"" + link.string() +
                           "\": it is a link another user made in a shared sticky folder, which is not followed\n");
      EXPECT_EQ(readWhole(target.string()), OldText);
      EXPECT_EQ(after.st_mode & 07777, row.targetMode);
    }
    EXPECT_TRUE(fs::is_symlink(link));
    fs::remove(link);
    fs::remove(target);
  }
}

// The temporary name stays within the folder's limit, so the longest name it takes (255 bytes
// on most file systems) is written, and nothing is left beside it.
TEST_F(ToolFileRules, TheLongestLegalNameIsWritten) {
  writeSmallPng("ok.png");
  const long limit = pathconf(dir.c_str(), _PC_NAME_MAX);
  ASSERT_GT(limit, 8);
  const fs::path longest = file(std::string(static_cast<std::size_t>(limit) - 4, 'n') + ".raw");
  for (int pass = 0; pass < 2; ++pass) {  // made, then replaced
    const ToolResult r = tool({"decode-png", file("ok.png").string(), longest.string()}, dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(longest));
  }
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

// Every output of every subcommand over an old file: room for a world output and its
// temporary file.
class ToolOutputs : public ToolFileRules {
 protected:
  ToolOutputs() : ToolFileRules(2 * 270929025ull + (64u << 20)) {}
  void SetUp() override {
    ToolFileRules::SetUp();
    if (IsSkipped()) return;
    std::ofstream(file("zero.map"), std::ios::binary).flush();
    fs::resize_file(file("zero.map"), 270929025u);
    std::ofstream(file("cut.txt")) << "gen 71\nframe 0 0 0\n";
    writeSmallPng("ok.png");
  }

  struct Output {
    const char* name;
    std::vector<std::string> args;  // "OUT" stands for the output's name
  };
  std::vector<Output> outputs() const {
    const std::string script = file("cut.txt").string(), world = file("zero.map").string();
    const std::vector<std::string> run = {"run", "--seed", "1", "--script", script};
    const auto with = [](std::vector<std::string> args, std::initializer_list<std::string> more) {
      args.insert(args.end(), more);
      return args;
    };
    return {{"run --world", with(run, {"--world", "OUT"})},
            {"run --frame-png", with(run, {"--frame-png", "OUT"})},
            {"run --frame-raw", with(run, {"--frame-raw", "OUT"})},
            {"run --titles", with(run, {"--titles", "OUT"})},
            {"export --map", {"export", "--world", world, "--map", "OUT"}},
            {"export --heightmap", {"export", "--world", world, "--heightmap", "OUT"}},
            {"decode-png", {"decode-png", file("ok.png").string(), "OUT"}}};
  }

  // The tool run from the sprite folders' parent, so that it prints nothing of its own
  // beyond what the output causes.
  ToolResult writeTo(const Output& output, const std::string& out) const {
    std::vector<std::string> args = output.args;
    std::replace(args.begin(), args.end(), std::string("OUT"), out);
    return tool(args, fs::path(ISOTERRA_SOURCE_DIR) / "assets");
  }

  std::vector<std::string> entries(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

struct Owner {
  mode_t mode;
  uid_t uid;
  gid_t gid;
};

Owner ownerOf(const fs::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {0, 0, 0};
  return {info.st_mode & 07777, info.st_uid, info.st_gid};
}


// The new file keeps the old one's owner, group and mode, also through a link, which stays a
// link; nothing is left beside either. Another user's file stays theirs only where the tool
// may give it away (as root).
TEST_F(ToolOutputs, NewFilesKeepTheOldFilesOwnerAndMode) {
  const bool root = geteuid() == 0;
  const fs::path kept = file("kept");
  fs::create_directory(kept);
  for (const Output& output : outputs()) {
    for (const bool throughLink : {false, true}) {
      SCOPED_TRACE(std::string(output.name) + (throughLink ? ", through a link" : ", the file itself"));
      const fs::path target = kept / "target.out";
      const fs::path named = throughLink ? file("link.out") : target;
      std::ofstream(target) << OldText;
      const Owner old = {throughLink ? 0640u : 0600u, root ? 65534u : geteuid(), root ? 65534u : getegid()};
      ASSERT_EQ(chown(target.c_str(), old.uid, old.gid), 0) << std::strerror(errno);
      ASSERT_EQ(chmod(target.c_str(), old.mode), 0);
      if (throughLink) fs::create_symlink(target, named);

      const ToolResult r = writeTo(output, named.string());
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(readWhole(target.string()) != OldText) << "the old file is still there";
      const Owner now = ownerOf(target);
      EXPECT_EQ(now.mode, old.mode);
      EXPECT_EQ(now.uid, old.uid);
      EXPECT_EQ(now.gid, old.gid);
      EXPECT_EQ(entries(kept), std::vector<std::string>{"target.out"});
      if (throughLink) {
        EXPECT_TRUE(fs::is_symlink(named));
        fs::remove(named);
      }
      fs::remove(target);
    }
  }
  if (!root) GTEST_SKIP() << "the outputs kept their mode; another user's file is tried only as root";
}

// A file the user cannot write is refused, as --titles refuses it, and left as it was. As root
// the tool runs without the override of file modes, as an ordinary user would.
TEST_F(ToolOutputs, AFileTheUserCannotWriteIsRefused) {
  const fs::path out = file("read-only.out");
  const fs::path link = file("link.out");
  fs::create_symlink(out, link);
  for (const Output& output : outputs()) {
    for (const fs::path& named : {out, link}) {
      SCOPED_TRACE(std::string(output.name) + " " + named.filename().string());
      std::ofstream(out) << OldText;
      ASSERT_EQ(chmod(out.c_str(), 0444), 0);
      const int code = runRestricted([&] { return writeTo(output, named.string()).exitCode; });
      if (code == ChildCannotDrop) GTEST_SKIP() << "cannot run the tool without root's override of file modes";
      const std::string err = readWhole(file("stderr.txt").string());
      EXPECT_EQ(code, 1) << err;
      const std::string command = output.args[0];
      EXPECT_EQ(err, "isoterra-tool " + command + ": cannot write \"" + named.string() + "\": " +
                         std::strerror(EACCES) + "\n");
      EXPECT_TRUE(readWhole(out.string()) == OldText) << "the file was replaced";
      EXPECT_EQ(ownerOf(out).mode, 0444u);
      for (const std::string& name : entries(dir)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
      fs::remove(out);
    }
  }
}

TEST_F(ToolFileRules, WantOfMemoryEndsWithExitOneAndSaysSo) {
  if (Sanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any of these limits";
  const fs::path assets = fs::path(ISOTERRA_SOURCE_DIR) / "assets";
  {
    std::ofstream(file("zero.map"), std::ios::binary).flush();
    fs::resize_file(file("zero.map"), 270929025u);
  }
  std::ofstream(file("ok.txt")) << "frame 0 0 0\n";
  const std::string world = file("zero.map").string();
  const std::string out = file("out.png").string();
  const std::string mapDir = file("map").string();
  const struct {
    const char* name;
    std::vector<std::string> args;
  } rows[] = {
      // Its threads' stacks and tiles come last: the higher limits reach them.
      {"map of a world", {"map", "--world", world, "--out", mapDir, "--jobs", "8", "--force"}},
      {"export of a seed", {"export", "--seed", "7", "--map", out}},
      {"export of a world", {"export", "--world", world, "--map", out}},
      {"world-check", {"world-check", world}},
      {"stats of a seed", {"stats", "--seed", "1"}},
      {"run with a picture", {"run", "--seed", "1", "--script", file("ok.txt").string(), "--frame-png", out}},
  };
  const rlim_t megabytes[] = {9, 12, 16, 270, 278, 284, 290, 296, 310, 330};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    bool sawFailure = false;
    for (const rlim_t limit : megabytes) {
      SCOPED_TRACE(limit);
      const ToolResult r = tool(row.args, assets, limit << 20);
      const std::string shown = r.err.substr(0, 400);
      EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode << ": " << shown;
      if (r.exitCode != 1) continue;
      sawFailure = true;
      EXPECT_GE(lineCount(r.err), 1) << shown;
      std::istringstream lines(r.err);
      for (std::string line; std::getline(lines, line);) EXPECT_NE(line.find("memory"), std::string::npos) << line;
    }
    EXPECT_TRUE(sawFailure) << "no limit made the command fail";
  }
}
}  // namespace
