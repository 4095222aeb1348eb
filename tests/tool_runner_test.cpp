// The tests' one way of running child processes: a run or a forked part of a test that hangs is
// ended and fails its test with a line saying so, and a run on a pseudo-terminal shows what a
// terminal shows.
#include "tool_runner.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "scratch_folder.h"

namespace {
// EXPECT_NONFATAL_FAILURE's statement may not name locals.
ToolResult hungRun;
ToolRunOptions hungOptions;

TEST(ToolRunner, AHangingToolIsKilledAndTheTestFailsSayingSo) {
  ScratchFolder scratch(64u << 20);
  if (!scratch.ready()) GTEST_SKIP() << scratch.skipReason;
  hungOptions = ToolRunOptions(ISOTERRA_SOURCE_DIR "/assets", scratch.at("out"), scratch.at("err"));
  hungOptions.tmpdir = scratch.path;
  hungOptions.hangSeconds = 1;
  // A million frames a camera: far more than a second.
  EXPECT_NONFATAL_FAILURE(hungRun = runToolProcess({"bench", "--frames", "1000000"}, hungOptions),
                          "isoterra-tool bench --frames 1000000 hung: killed after 1 s");
  EXPECT_EQ(hungRun.exitCode, ToolKilledByAlarm);
}

int hungChild = 0;

TEST(ToolRunner, AHangingChildIsKilledAndTheTestFailsSayingSo) {
  EXPECT_NONFATAL_FAILURE(hungChild = runInChild(
                              [] {
                                pause();
                                return 0;
                              },
                              1),
                          "a child of the test hung: killed after 1 s");
  EXPECT_EQ(hungChild, KilledAsHung);
  EXPECT_EQ(runInChild([] { return 7; }), 7);
}

TEST(ToolRunner, ATerminalRunCatchesWhatTheTerminalShows) {
  ToolRunOptions options;
  options.terminal = true;
  const ToolResult r = runToolProcess({"stats", "--help"}, options);
  EXPECT_EQ(r.exitCode, 0);
  // The terminal turns each line's end into a carriage return and a line feed.
  EXPECT_EQ(r.out.rfind("usage: isoterra-tool stats", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\r\n"), std::string::npos);
  EXPECT_EQ(r.err, "");
}
}  // namespace
