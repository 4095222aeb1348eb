// isoterra-tool as a child process, as its users run it: arguments, a working folder, standard
// output and error caught in files or on a pseudo-terminal, standard input from /dev/null, and
// optionally a TMPDIR, an address-space limit or another user (child_process.h). A tool still
// running after a generous limit is killed, and the test fails saying so.
#pragma once
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"

using ToolResult = ProcessResult;

constexpr unsigned ToolHangSeconds = HangSeconds;
constexpr int ToolKilledByAlarm = KilledAsHung;

struct ToolRunOptions : ProcessOptions {
  ToolRunOptions() { program = ISOTERRA_TOOL_PATH; }
  ToolRunOptions(std::string folder, std::string out, std::string err, rlim_t limit = 0) : ToolRunOptions() {
    cwd = std::move(folder);
    outPath = std::move(out);
    errPath = std::move(err);
    addressSpace = limit;
  }
};

inline int lineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

inline ToolResult runToolProcess(const std::vector<std::string>& args, const ToolRunOptions& options) {
  return runProcess(args, options);
}

// Someone whom the permissions a test sets apply to: this process when it is not root (user 0:
// run as we are), else `nobody`; `why` says, for a skip line, when there is no one.
struct OtherUser {
  uid_t user = 0;
  gid_t group = 0;
  std::string why;
};

inline OtherUser otherUser() {
  OtherUser other;
  if (geteuid() != 0) return other;
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_uid == 0) {
    other.why = "running as root with no user nobody to run the tool as, so permissions cannot refuse it";
  } else {
    other.user = nobody->pw_uid;
    other.group = nobody->pw_gid;
  }
  return other;
}

// Empty when `as` may run the tool; else why not, for a skip line: a private folder above the
// checkout (a clone in a 0700 folder) keeps another user from the tool and the sprites.
inline std::string toolUnreachableBy(const OtherUser& as) {
  if (as.user == 0) return {};
  const int reached = runInChild([&] {
    if (!becomeUser(as.user, as.group)) return 2;
    return access(ISOTERRA_TOOL_PATH, X_OK) == 0 ? 0 : 1;
  });
  if (reached != 0) {
    return std::string("user ") + std::to_string(as.user) + " cannot run " + ISOTERRA_TOOL_PATH +
           " (a folder above it is private), so permissions cannot be tried on it";
  }
  return {};
}
