#include "tools/isoterra_tool_common.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_io.h"
#include "world/layout.h"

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

std::string quoteForMessage(std::string_view text) {
  const std::size_t shown = text.size() < MessageQuoteBytes ? text.size() : MessageQuoteBytes;
  std::string out = "\"";
  for (std::size_t i = 0; i < shown; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  out += '"';
  if (shown < text.size()) out += " (the first " + byteCount(shown) + " of " + byteCount(text.size()) + ")";
  return out;
}

std::string byteCount(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

bool writeToolOutput(const char* name, const char* path, const void* bytes, std::size_t size) {
  const int error = writeOutputFile(path, bytes, size);
  if (error == 0) return true;
  std::fprintf(stderr, "isoterra-tool %s: cannot write \"%s\": %s\n", name, path, std::strerror(error));
  return false;
}

int finishOutput(const char* name) {
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
  return failure(name, std::string("cannot write the output: ") + std::strerror(errno != 0 ? errno : EIO));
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
  if (!world.window->ready()) {
    error = "cannot reserve memory for the headless window";
    return false;
  }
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
  std::int64_t size = 0;
  int why = 0;
  const int fd = openRegularFile(path, size, why);
  if (fd < 0) {
    error = "cannot read " + name + ": " + fileErrorText(why);
    return false;
  }
  bool ok = false;
  if (static_cast<std::uint64_t>(size) != GridBytes) {
    error = name + " is " + byteCount(static_cast<std::uint64_t>(size)) + ", a world file is " + byteCount(GridBytes);
  } else if (world.viewer->grid.cells == nullptr && !createBlockGrid(world.viewer->grid)) {
    error = "cannot reserve memory for the world grid";
  } else {
    std::size_t got = 0;
    why = readFully(FileCalls{}, fd, world.viewer->grid.cells, GridBytes, 0, got);
    ok = why == 0 && got == GridBytes;
    if (!ok) error = "cannot read " + name + ": " + (why != 0 ? std::strerror(why) : "it ended early");
  }
  close(fd);
  return ok;
}

bool openToolWorld(const WorldSource& source, std::FILE* spriteDiagnostics, ToolWorld& world, std::string& error) {
  if (source.hasSeed) return generateToolWorld(source.seed, spriteDiagnostics, world, error);
  return readToolWorld(source.file, world, error);
}
