// isoterra-tool as a child process, as its users run it: arguments, a working folder, standard
// output and error caught in files or on a pseudo-terminal, standard input from /dev/null, and
// optionally a TMPDIR, an address-space limit or another user. A tool still running after a
// generous limit is killed, and the test fails saying so instead of stalling the suite.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

struct ToolResult {
  int exitCode = -1;  // 128 + the signal when killed; ToolKilledByAlarm when killed as hung
  long peakResidentKiB = 0;  // the child's high-water mark, which counts the test's own pages at the fork
  std::string out;    // standard output, or everything shown on the terminal
  std::string err;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;  // the sanitizers reserve far more address space than a run needs
#else
constexpr bool Sanitized = false;
#endif

constexpr unsigned ToolHangSeconds = 120;
constexpr int ToolKilledByAlarm = 128 + SIGALRM;

struct ToolRunOptions {
  ToolRunOptions() = default;
  ToolRunOptions(std::string folder, std::string out, std::string err, rlim_t limit = 0)
      : cwd(std::move(folder)), outPath(std::move(out)), errPath(std::move(err)), addressSpace(limit) {}

  std::string program = ISOTERRA_TOOL_PATH;
  std::string cwd = ".";
  // Where standard output and error go, read back afterwards when they are regular files;
  // empty for /dev/null. An existing file that is no regular file (/dev/full) is used as it is.
  std::string outPath;
  std::string errPath;
  rlim_t addressSpace = 0;  // bytes; 0 for no limit
  std::string tmpdir;       // TMPDIR for the tool when not empty
  bool terminal = false;    // standard output and error on one pseudo-terminal, caught in `out`
  uid_t user = 0;           // when not 0, the tool runs as this user and `group` (needs root)
  gid_t group = 0;
  unsigned hangSeconds = ToolHangSeconds;
};

inline std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// In a child about to run as `user`: its groups, then its user. False when any step is refused.
inline bool becomeUser(uid_t user, gid_t group) {
  return setgroups(0, nullptr) == 0 && setgid(group) == 0 && setuid(user) == 0;
}

inline int lineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

inline std::string readBackOutput(const std::string& path) {
  struct stat info;
  if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return readWhole(path);
}

// Never returns: sets up the child's side and runs the tool, or exits 126 (set-up) or 127 (exec).
[[noreturn]] inline void execTool(std::vector<char*>& argv, const ToolRunOptions& options) {
  const auto openOutput = [](const std::string& path) {
    return open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  };
  const int in = open("/dev/null", O_RDONLY);
  if (in < 0 || dup2(in, 0) < 0) _exit(126);
  if (!options.terminal) {
    const int out = openOutput(options.outPath);
    const int err = openOutput(options.errPath);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
  }
  if (chdir(options.cwd.c_str()) != 0) _exit(126);
  if (!options.tmpdir.empty()) setenv("TMPDIR", options.tmpdir.c_str(), 1);
  if (options.addressSpace != 0) {
    const rlimit limit{options.addressSpace, options.addressSpace};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
  }
  if (options.user != 0 && !becomeUser(options.user, options.group)) _exit(126);
  execv(argv[0], argv.data());
  _exit(127);
}

inline ToolResult runToolProcess(const std::vector<std::string>& args, const ToolRunOptions& options) {
  std::vector<std::string> words{options.program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  int terminal = -1;
  const pid_t pid = options.terminal ? forkpty(&terminal, nullptr, nullptr, nullptr) : fork();
  if (pid == 0) execTool(argv, options);
  ToolResult result;
  if (pid < 0) {
    ADD_FAILURE() << "cannot start isoterra-tool";
    return result;
  }
  // The child's end wakes the poll at once; where there is no pidfd, a short tick does.
  const int childFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.hangSeconds);
  int status = 0;
  rusage usage{};
  bool hung = false;
  for (;;) {
    if (wait4(pid, &status, WNOHANG, &usage) == pid) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      hung = true;
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      break;
    }
    pollfd watched[2] = {{childFd, POLLIN, 0}, {terminal, POLLIN, 0}};
    poll(watched, 2, childFd >= 0 ? static_cast<int>(left.count()) : 20);
    if (terminal >= 0 && watched[1].revents != 0) {
      char buffer[4096];
      const ssize_t n = read(terminal, buffer, sizeof buffer);
      if (n > 0) result.out.append(buffer, static_cast<std::size_t>(n));
      else {
        close(terminal);  // EIO: the tool closed its side
        terminal = -1;
      }
    }
  }
  result.peakResidentKiB = usage.ru_maxrss;
  if (childFd >= 0) close(childFd);
  if (terminal >= 0) {
    char buffer[4096];
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) result.out.append(buffer, static_cast<std::size_t>(n));
    close(terminal);
  }
  if (hung) {
    std::string line;
    for (const std::string& arg : args) line += " " + arg;
    ADD_FAILURE() << "isoterra-tool" << line << " hung: killed after " << options.hangSeconds << " s";
    result.exitCode = ToolKilledByAlarm;
  } else {
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  if (!options.terminal) {
    result.out = readBackOutput(options.outPath);
    result.err = readBackOutput(options.errPath);
  }
  return result;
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
  const pid_t pid = fork();
  if (pid == 0) {
    if (!becomeUser(as.user, as.group)) _exit(2);
    _exit(access(ISOTERRA_TOOL_PATH, X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::string("user ") + std::to_string(as.user) + " cannot run " + ISOTERRA_TOOL_PATH +
           " (a folder above it is private), so permissions cannot be tried on it";
  }
  return {};
}
