/*
 * Parses numbers, words the tools' one-line errors, writes their outputs and fills a ToolWorld
 * from a seed or a file. Both ways of opening a world end in growToolWorld, which needs a viewer
 * already prepared, or in readToolWorld, which can create the grid itself. prepareToolViewer fills
 * the ToolSprites record that the later reports and refusals read. The functions that open a world
 * hand their reason back in `error` for the command to print, while those that write output print
 * their own line.
 */
#include "tools/isoterra_tool_common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_io.h"
#include "world/layout.h"

// `value` is written only on success, so a default held there survives bad text. Leading zeros are
// accepted, signs and spaces are not.
bool parseDecimal(const char* text, std::uint64_t max, std::uint64_t& value) {
  if (text == nullptr || *text == '\0') return false;
  std::uint64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
    // Tested before the multiplication, so v never passes max or wraps. With max 255, "255"
    // reaches v = 25 and digit 5, and (255 - 5) / 10 = 25 lets it through; "256" has (255 - 6) /
    // 10 = 24, and 25 is refused.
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

std::string quotedPath(const std::string& text) { return "\"" + text + "\""; }

std::string quoteForMessage(std::string_view text) {
  const std::size_t shown = text.size() < MessageQuoteBytes ? text.size() : MessageQuoteBytes;
  std::string out = "\"";
  for (std::size_t i = 0; i < shown; ++i) {
    // Unsigned, because a negative char would reach the %02x below sign-extended: byte 0xe9 must
    // print as \xe9, not \xffffffe9.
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
  // The limit counts bytes of input, not of output: 80 unprintable bytes print as 320 characters.
  // A text of 200 bytes ends with "(the first 80 bytes of 200 bytes)".
  if (shown < text.size()) out += " (the first " + byteCount(shown) + " of " + byteCount(text.size()) + ")";
  return out;
}

std::string byteCount(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

bool writeToolOutput(const char* name, const char* path, const void* bytes, std::size_t size) {
  ReplaceReport replaced;
  const int error = writeOutputFile(path, bytes, size, replaced);
  if (error == 0) {
    // The output is in place at this point, so a folder that could not be synced earns a warning,
    // not a failure.
    if (replaced.unsynced != 0) {
      std::fprintf(stderr, "isoterra-tool %s: wrote \"%s\", but its folder cannot be opened to sync it (%s)\n", name,
                   path, std::strerror(replaced.unsynced));
    }
    return true;
  }
  // A timeout means the save lock only when the step was Locking; at another step it falls through
  // to the general text. A nonzero `stuck` names the program waited for.
  if (error == ETIMEDOUT && replaced.step == ReplaceStep::Locking && replaced.stuck != 0) {
    std::fprintf(stderr, "isoterra-tool %s: cannot write \"%s\": the save of program %ld ahead of this one has not "
                 "ended in %d s\n", name, path, static_cast<long>(replaced.stuck), SaveLockWaitMilliseconds / 1000);
  } else if (error == ETIMEDOUT && replaced.step == ReplaceStep::Locking) {
    std::fprintf(stderr, "isoterra-tool %s: cannot write \"%s\": waited %d s for the save lock of its folder "
                 "without getting it\n", name, path, SaveLockWaitMilliseconds / 1000);
  } else {
    std::fprintf(stderr, "isoterra-tool %s: cannot write \"%s\": %s\n", name, path, fileErrorText(error));
  }
  return false;
}

int finishOutput(const char* name) {
  // ferror also catches a write that failed earlier, when this flush has nothing left to do. errno
  // may then still be 0, and EIO is reported in its place.
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
  return failure(name, std::string("cannot write the output: ") + std::strerror(errno != 0 ? errno : EIO));
}

namespace {
// Empty, with `why` saying so, when the tool cannot find itself (no /proc mounted).
std::string installedSpriteFolder(std::string& why) {
  char self[PathCapacity];
  // readlink adds no terminating zero, so the string below is built from the length. A length of 0
  // sets no errno, hence ENOENT.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    why = std::string("the tool cannot find where it is installed: /proc/self/exe: ") +
          std::strerror(length < 0 ? errno : ENOENT);
    return "";
  }
  // The two folders differ by a fixed relative path in every install, packaged or from source;
  // its leading ".." steps are taken here, so that messages name the folder plainly.
  std::string folder(self, static_cast<std::size_t>(length));
  std::string_view relative = ISOTERRA_SPRITES_FROM_TOOL;
  folder.erase(folder.rfind('/'));
  // From /opt/iso/bin/isoterra-tool and "../share/sprites", the erase above leaves /opt/iso/bin,
  // one turn here leaves /opt/iso and "share/sprites", and the result is /opt/iso/share/sprites.
  // The loop stops at the root, where no folder is left to drop.
  while (relative.starts_with("../") && !folder.empty()) {
    folder.erase(folder.rfind('/'));
    relative.remove_prefix(3);
  }
  return folder + "/" + std::string(relative);
}

// lstat does not follow links, so even a dangling link counts as an entry; isFolder uses stat and
// wants a real folder at the end of the link.
bool hasEntry(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// The first block sprite's failure, as "Ashvale/Tree_2.png: REASON".
std::string firstSpriteFailure(const SpriteLoadReport& report) {
  for (int i = 0; i < SpriteFileCount; ++i) {
    // The marker is no block sprite, so its failure is not given as the reason for a refusal.
    if (SpriteFiles[i].slot == MarkerSlot || report.why[i].empty()) continue;
    return std::string(SpriteFiles[i].path) + ": " + report.why[i];
  }
  return "";
}

bool isFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The viewer must have been through prepareToolViewer. `generated` is set only once the whole run
// has succeeded.
bool growToolWorld(std::uint64_t seed, ToolWorld& world, std::string& error) {
  world.window = std::make_unique<HeadlessWindow>(WindowWidth, WindowHeight);
  world.services = replayServices(seed);
  if (!world.window->ready()) {
    error = "cannot reserve memory for the headless window";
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

}  // namespace

bool prepareToolViewer(Viewer& viewer, ToolSprites& sprites) {
  char cwd[PathCapacity];
  // The name serves messages only; the sprites are looked for by relative path, so "." will do
  // when getcwd fails.
  sprites.workingFolder = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
  sprites.installed = installedSpriteFolder(sprites.installedWhy);
  // One of the two is enough to keep the tool on the working folder, even if nothing in it loads:
  // the two places are never mixed.
  sprites.inWorking = hasEntry("Ashvale") || hasEntry("Thornkin");
  sprites.fromInstalled = !sprites.inWorking && !sprites.installed.empty() && isFolder(sprites.installed);
  return prepareViewer(viewer, sprites.fromInstalled ? sprites.installed.c_str() : nullptr, sprites.report);
}

void reportToolSprites(const char* name, const ToolSprites& sprites) {
  const std::string prefix = std::string("isoterra-tool ") + name;
  if (sprites.fromInstalled) {
    std::fprintf(stderr, "%s: no Ashvale or Thornkin in \"%s\"; using the installed sprites in \"%s\"\n",
                 prefix.c_str(), sprites.workingFolder.c_str(), sprites.installed.c_str());
  }
  const std::string& folder = sprites.fromInstalled ? sprites.installed : sprites.workingFolder;
  printSpriteFailures(stderr, prefix.c_str(), folder.c_str(), sprites.report);
}

bool readToolWorld(const char* path, ToolWorld& world, std::string& error) {
  const std::string name = quotedPath(path);
  std::int64_t size = 0;
  int fd = -1;
  int why = openRegularFile(path, fd, size);
  if (why != 0) {
    error = "cannot read " + name + ": " + fileErrorText(why);
    return false;
  }
  bool ok = false;
  // Checked before the grid is created, so a file of the wrong size costs no world-sized
  // allocation. A grid already there, as after prepareToolViewer, is reused.
  if (static_cast<std::uint64_t>(size) != GridBytes) {
    error = name + " is " + byteCount(static_cast<std::uint64_t>(size)) + ", a world file is " + byteCount(GridBytes);
  } else if (world.viewer->grid.cells == nullptr && !createBlockGrid(world.viewer->grid)) {
    error = "cannot reserve memory for the world grid";
  } else {
    std::size_t got = 0;
    why = readFully(FileCalls{}, fd, world.viewer->grid.cells, GridBytes, 0, got);
    // The file can shrink after its size was taken: the read then reports no error but comes up
    // short. A failed read may leave the grid partly overwritten, so the world must not be used.
    ok = why == 0 && got == GridBytes;
    if (!ok) error = "cannot read " + name + ": " + (why != 0 ? std::strerror(why) : "it ended early");
  }
  close(fd);
  return ok;
}

bool openToolWorld(const WorldSource& source, ToolWorld& world, std::string& error) {
  // A world read from a file skips the viewer's preparation, and with it the search for sprites.
  if (!source.hasSeed) return readToolWorld(source.file, world, error);
  ToolSprites sprites;
  if (!prepareToolViewer(*world.viewer, sprites)) {
    error = "cannot reserve memory for the world grid";
    return false;
  }
  return growToolWorld(source.seed, world, error);
}

bool openToolWorldWithSprites(const char* name, const WorldSource& source, ToolWorld& world, std::string& error) {
  ToolSprites sprites;
  if (!prepareToolViewer(*world.viewer, sprites)) {
    error = "cannot reserve memory for the world grid";
    return false;
  }
  // One loaded block sprite is enough to go on; those missing are then listed by
  // reportToolSprites.
  if (!anyBlockSprite(world.viewer->images)) {
    const std::string working = quotedPath(sprites.workingFolder);
    const std::string installed = sprites.installed.empty() ? "an installed sprite folder" : quotedPath(sprites.installed);
    const std::string notThere = sprites.installed.empty() ? sprites.installedWhy : "no such folder";
    // With an entry in the working folder the installed sprites were never tried, so the message
    // explains that rule; otherwise it gives a reason for each of the two places.
    if (sprites.inWorking) {
      error = "no block sprite loads from " + working + " (" + firstSpriteFailure(sprites.report) + "); " + installed +
              " is read only where the working folder has no Ashvale or Thornkin";
    } else {
      error = "no block sprite loads from " + working + " (no Ashvale or Thornkin there) nor from " + installed + " (" +
              (sprites.fromInstalled ? firstSpriteFailure(sprites.report) : notThere) + ")";
    }
    return false;
  }
  reportToolSprites(name, sprites);
  return source.hasSeed ? growToolWorld(source.seed, world, error) : readToolWorld(source.file, world, error);
}
