// Child processes for the tests, in one way: a program run to its end with its output caught
// (runProcess) or started to be watched (startProcess, then waitStatusOf), and a piece of the
// test itself run in a fork (runInChild). What runProcess and runInChild wait on is killed after
// a generous limit, and the test fails saying so instead of stalling the suite; a test that
// starts a process watches it itself.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "read_file.h"

struct ProcessResult {
  int exitCode = -1;  // 128 + the signal when killed; KilledAsHung when killed for hanging
  long peakResidentKiB = 0;  // the child's high-water mark, which counts the test's own pages at the fork
  std::string out;    // standard output, or everything shown on the terminal
  std::string err;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;  // the sanitizers reserve far more address space than a run needs
#else
constexpr bool Sanitized = false;
#endif

constexpr unsigned HangSeconds = 120;
constexpr int KilledAsHung = 128 + SIGALRM;

struct ProcessOptions {
  std::string program;
  std::string cwd = ".";
  // Where standard output and error go, read back afterwards when they are regular files;
  // empty for /dev/null. An existing file that is no regular file (/dev/full) is used as it is.
  std::string outPath;
  std::string errPath;
  bool appendErr = false;   // standard error added to the end of errPath, not read back
  rlim_t addressSpace = 0;  // bytes; 0 for no limit
  std::string tmpdir;       // TMPDIR for the program when not empty
  bool terminal = false;    // standard output and error on one pseudo-terminal, caught in `out`
  uid_t user = 0;           // when not 0, the program runs as this user and `group` (needs root)
  gid_t group = 0;
  unsigned hangSeconds = HangSeconds;
};

// In a child about to run as `user`: its groups, then its user. False when any step is refused.
inline bool becomeUser(uid_t user, gid_t group) {
  return setgroups(0, nullptr) == 0 && setgid(group) == 0 && setuid(user) == 0;
}

inline std::string readBackOutput(const std::string& path) {
  struct stat info;
  if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return readWhole(path);
}

// Never returns: sets up the child's side and runs the program, or exits 126 (set-up) or 127
// (exec).
[[noreturn]] inline void execChild(std::vector<char*>& argv, const ProcessOptions& options) {
  const auto openOutput = [](const std::string& path, bool append) {
    return open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
  };
  const int in = open("/dev/null", O_RDONLY);
  if (in < 0 || dup2(in, 0) < 0) _exit(126);
  if (!options.terminal) {
    const int out = openOutput(options.outPath, false);
    const int err = openOutput(options.errPath, options.appendErr);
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

// Forks (on a new pseudo-terminal when `terminal` is given) and execs options.program with `args`.
inline pid_t forkProgram(const std::vector<std::string>& args, const ProcessOptions& options, int* terminal = nullptr) {
  std::vector<std::string> words{options.program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = terminal != nullptr ? forkpty(terminal, nullptr, nullptr, nullptr) : fork();
  if (pid == 0) execChild(argv, options);
  return pid;
}

// Waits for `pid` for at most `seconds`, then kills it. Returns its wait status, or -1 when it
// was killed for hanging. What it shows on `terminal`, when open, goes to `shown` meanwhile.
inline int waitWithLimit(pid_t pid, unsigned seconds, rusage& usage, int terminal = -1, std::string* shown = nullptr) {
  // The child's end wakes the poll at once; where there is no pidfd, a short tick does.
#ifdef SYS_pidfd_open
  const int childFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  const int childFd = -1;  // WebAssembly: its kernel tests include this header but start no process
#endif
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  bool hung = false;
  for (;;) {
    const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
    if (ended == pid || (ended < 0 && errno != EINTR)) break;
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
      if (n > 0) shown->append(buffer, static_cast<std::size_t>(n));
      else terminal = -1;  // EIO: the child closed its side
    }
  }
  if (childFd >= 0) close(childFd);
  return hung ? -1 : status;
}

// An exit code from a wait status: 128 + the signal for a killed child, KilledAsHung for -1.
inline int exitCodeOf(int status) {
  if (status == -1) return KilledAsHung;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline std::string commandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program.substr(program.rfind('/') + 1);
  for (const std::string& arg : args) line += " " + arg;
  return line;
}

inline ProcessResult runProcess(const std::vector<std::string>& args, const ProcessOptions& options) {
  int terminal = -1;
  const pid_t pid = forkProgram(args, options, options.terminal ? &terminal : nullptr);
  ProcessResult result;
  if (pid < 0) {
    ADD_FAILURE() << "cannot start " << options.program;
    return result;
  }
  rusage usage{};
  const int status = waitWithLimit(pid, options.hangSeconds, usage, terminal, &result.out);
  result.peakResidentKiB = usage.ru_maxrss;
  if (terminal >= 0) {
    char buffer[4096];
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) result.out.append(buffer, static_cast<std::size_t>(n));
    close(terminal);
  }
  if (status == -1) {
    ADD_FAILURE() << commandLine(options.program, args) << " hung: killed after " << options.hangSeconds << " s";
  }
  result.exitCode = exitCodeOf(status);
  if (!options.terminal) {
    result.out = readBackOutput(options.outPath);
    if (!options.appendErr) result.err = readBackOutput(options.errPath);
  }
  return result;
}

// Starts the program and returns at once: its pid, or -1. Standard output and error as
// runProcess sets them up; nothing is read back.
inline pid_t startProcess(const std::vector<std::string>& args, const ProcessOptions& options) {
  return forkProgram(args, options);
}

// The wait status of a started process, waiting as long as it takes; 0 when there is none.
inline int waitStatusOf(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Runs `body` in a forked child and returns its exit code (as ProcessResult::exitCode), -1
// when there was no child. A child still running after `seconds` is killed and the test fails.
inline int runInChild(const std::function<int()>& body, unsigned seconds = HangSeconds) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int code = body();
    std::fflush(nullptr);
    _exit(code);
  }
  rusage usage{};
  const int status = waitWithLimit(pid, seconds, usage);
  if (status == -1) ADD_FAILURE() << "a child of the test hung: killed after " << seconds << " s";
  return exitCodeOf(status);
}

// The id of a process that has ended, for a test of what is left by one that is gone.
inline pid_t endedProcessId() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return pid;
}
