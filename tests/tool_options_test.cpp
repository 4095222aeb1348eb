// The subcommands' command lines word for word: the runner's scripts match these lines, and
// the order in which one command line's faults are found decides which line is said.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch_folder.h"
#include "tool_runner.h"

namespace {
struct Misuse {
  std::vector<std::string> args;
  const char* message;  // after "isoterra-tool NAME: "
};

ToolResult runIn(const ScratchFolder& scratch, const std::vector<std::string>& args) {
  return runToolProcess(args, {scratch.path, scratch.at("out"), scratch.at("err")});
}

TEST(ToolOptions, UsageErrorsWordForWord) {
  ScratchFolder scratch(1 << 20);
  if (!scratch.ready()) GTEST_SKIP() << scratch.skipReason;
  const Misuse misuses[] = {
      // The second source is refused before its value is looked for.
      {{"stats", "--seed", "1", "--seed"}, "give one of --seed and --world, once"},
      {{"stats", "--world", "a", "--seed", "1"}, "give one of --seed and --world, once"},
      {{"stats", "--seed", "-1"}, "SEED must be a decimal unsigned 64-bit integer"},
      {{"stats", "--json"}, "give --seed or --world"},
      // Read in order: the unknown option before the help after it.
      {{"stats", "--bogus", "--help"}, "unknown option --bogus"},
      // The value is looked for before the second --map is refused.
      {{"export", "--seed", "1", "--map", "a.png", "--map"}, "--map needs a value"},
      {{"export", "--seed", "1", "--map", "a.png", "--map", "b.png"}, "--map given twice"},
      {{"export", "--seed", "1", "--heightmap", "a", "--heightmap", "b"}, "--heightmap given twice"},
      {{"export", "--seed", "1", "--map", "a", "--heightmap", "b"}, "give one of --map and --heightmap"},
      {{"export", "--seed", "1", "--map", "a.png", "--stretch"}, "--stretch goes with --heightmap"},
      // A value is taken as it comes, even one that looks like an option.
      {{"bench", "--seed", "--help"}, "SEED must be a decimal unsigned 64-bit integer"},
      {{"bench", "--frames", "5", "--frames", "0"}, "N must be a whole number from 1 to 1000000"},
      {{"bench", "--frames"}, "--frames needs a value"},
      {{"bench", "--kernel", "mmx"}, "NAME must be scalar, sse2, sse4.1, avx2 or simd128"},
      {{"bench", "--kernel"}, "--kernel needs a value"},
      {{"map", "--seed", "1", "--out", ""}, "--out needs a folder"},
      {{"map", "--seed", "1", "--out", "x", "--jobs", "257"}, "N must be a whole number from 1 to 256"},
      {{"map", "--seed", "1", "--out", "x", "--force", "--force", "--jobs"}, "--jobs needs a value"},
      {{"map", "--seed", "1", "--force"}, "give --out DIR"},
      {{"world-check", "a", "b"}, "expects exactly one FILE"},
  };
  for (const Misuse& m : misuses) {
    std::string line;
    for (const std::string& a : m.args) line += a + " ";
    SCOPED_TRACE(line);
    const ToolResult r = runIn(scratch, m.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "isoterra-tool " + m.args[0] + ": " + m.message + " (see isoterra-tool " + m.args[0] + " --help)\n");
  }
}

// run says its error and then its whole usage, on stderr; --help gives the usage and the key
// codes on stdout, wherever it stands before a fault.
TEST(ToolOptions, RunSaysItsUsageWithItsErrors) {
  ScratchFolder scratch(1 << 20);
  if (!scratch.ready()) GTEST_SKIP() << scratch.skipReason;
  const ToolResult help = runIn(scratch, {"run", "--seed", "1", "--help", "--bogus"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("usage: isoterra-tool run --seed SEED --script FILE", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("Key codes (HEX)"), std::string::npos);
  const std::string usage = help.out.substr(0, help.out.find("Key codes"));

  const Misuse misuses[] = {
      {{"run", "--seed", "1"}, "--script is required"},
      {{"run", "--script", "s"}, "--seed is required"},
      {{"run", "--seed", "1", "--script", "s", "--world"}, "--world needs a value"},
      {{"run", "--seed", "x", "--script", "s"}, "SEED must be a decimal unsigned 64-bit integer"},
      {{"run", "--seed", "1", "--script", "s", "--bogus", "x"}, "unknown option --bogus"},
  };
  for (const Misuse& m : misuses) {
    SCOPED_TRACE(m.message);
    const ToolResult r = runIn(scratch, m.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    const std::string first = std::string("isoterra-tool run: ") + m.message + "\n";
    EXPECT_EQ(r.err, first + usage);
  }
}
}  // namespace
