// isoterra-tool as a child process, as its users run it: arguments, a working folder, standard
// output and error caught in files, standard input from /dev/null, an optional address-space
// limit, and an alarm so that a tool that hangs fails its test instead of stalling the suite.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct ToolResult {
  int exitCode = -1;  // 128 + the signal when killed
  long peakResidentKiB = 0;  // the child's high-water mark, which counts the test's own pages at the fork
  std::string out;
  std::string err;
};

struct ToolRunOptions {
  std::string cwd;
  std::string outPath;  // where its standard output and error go, read back afterwards
  std::string errPath;
  rlim_t addressSpace = 0;  // bytes; 0 for no limit
};

// A tool still running after this long is killed by SIGALRM.
constexpr unsigned ToolHangSeconds = 120;
constexpr int ToolKilledByAlarm = 128 + SIGALRM;

inline std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline ToolResult runToolProcess(const std::vector<std::string>& args, const ToolRunOptions& options) {
  std::vector<std::string> argv{ISOTERRA_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(options.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(options.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(options.cwd.c_str()) != 0)
      _exit(126);
    if (options.addressSpace != 0) {
      const rlimit limit{options.addressSpace, options.addressSpace};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    alarm(ToolHangSeconds);  // kept across the exec
    execv(raw[0], raw.data());
    _exit(127);
  }
  ToolResult result;
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return result;
  result.peakResidentKiB = usage.ru_maxrss;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = readWhole(options.outPath);
  result.err = readWhole(options.errPath);
  return result;
}
