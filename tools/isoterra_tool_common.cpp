#include "tools/isoterra_tool_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "world/layout.h"

namespace {
constexpr std::size_t ReadBlockBytes = std::size_t{8} << 20;
}  // namespace

bool parseDecimal(const char* text, std::uint64_t max, std::uint64_t& value) {
  if (text == nullptr || *text == '\0') return false;
  std::uint64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
    if (v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

bool isHelpOption(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

int usageFailure(const char* name, const std::string& message) {
  std::fprintf(stderr, "isoterra-tool %s: %s (see isoterra-tool %s --help)\n", name, message.c_str(), name);
  return 2;
}

int failure(const char* name, const std::string& message) {
  std::fprintf(stderr, "isoterra-tool %s: %s\n", name, message.c_str());
  return 1;
}

bool takeWorldOption(int argc, char** argv, int& i, WorldSource& source, std::string& error) {
  const bool seed = std::strcmp(argv[i], "--seed") == 0;
  if (!seed && std::strcmp(argv[i], "--world") != 0) return false;
  if (source.hasSeed || source.file != nullptr) {
    error = "give one of --seed and --world, once";
    return true;
  }
  if (i + 1 >= argc) {
    error = std::string(argv[i]) + " needs a value";
    return true;
  }
  const char* value = argv[++i];
  if (!seed) {
    source.file = value;
  } else if (parseDecimal(value, UINT64_MAX, source.seed)) {
    source.hasSeed = true;
  } else {
    error = "SEED must be a decimal unsigned 64-bit integer";
  }
  return true;
}

bool generateToolWorld(std::uint64_t seed, std::FILE* spriteDiagnostics, ToolWorld& world, std::string& error) {
  world.window = std::make_unique<HeadlessWindow>(WindowWidth, WindowHeight);
  world.services = replayServices(seed);
  if (!prepareViewer(*world.viewer, spriteDiagnostics)) {
    error = "cannot reserve memory for the world grid";
    return false;
  }
  // No key is queued, so the run cannot end on a close request; only on want of memory.
  if (startWorld(*world.viewer, *world.window, world.services).ended) {
    error = "cannot reserve memory for growing the world";
    return false;
  }
  world.generated = true;
  return true;
}

bool readToolWorld(const char* path, ToolWorld& world, std::string& error) {
  const std::string name = std::string("\"") + path + "\"";
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + name + ": " + std::strerror(errno);
    return false;
  }
  struct stat info;
  bool ok = false;
  if (fstat(fd, &info) != 0) {
    error = "cannot read " + name + ": " + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    error = name + " is not a regular file";
  } else if (static_cast<std::uint64_t>(info.st_size) != GridBytes) {
    error = name + " is " + std::to_string(info.st_size) + " bytes, a world file is " + std::to_string(GridBytes);
  } else if (world.viewer->grid.cells == nullptr && !createBlockGrid(world.viewer->grid)) {
    error = "cannot reserve memory for the world grid";
  } else {
    std::size_t got = 0;
    ok = true;
    while (got < GridBytes) {
      const std::size_t want = std::min<std::size_t>(GridBytes - got, ReadBlockBytes);
      const ssize_t n = read(fd, world.viewer->grid.cells + got, want);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = "cannot read " + name + ": " + (n < 0 ? std::strerror(errno) : "it ended early");
        ok = false;
        break;
      }
      got += static_cast<std::size_t>(n);
    }
  }
  close(fd);
  return ok;
}

bool openToolWorld(const WorldSource& source, std::FILE* spriteDiagnostics, ToolWorld& world, std::string& error) {
  if (source.hasSeed) return generateToolWorld(source.seed, spriteDiagnostics, world, error);
  return readToolWorld(source.file, world, error);
}
