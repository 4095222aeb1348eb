// isoterra-tool map: the whole world drawn as the live view draws it, as a tile pyramid with
// its layout, the heights of every column and an offline page that pans and zooms it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "png/png_writer.h"
#include "tools/isoterra_tool_common.h"
#include "tools/isoterra_tool_map_page.h"
#include "tools/isoterra_tool_map_pyramid.h"
#include "tools/tool_commands.h"
#include "viewer/scene.h"
#include "world/layout.h"

namespace {
const char* const MapUsage =
    "usage: isoterra-tool map (--seed SEED | --world FILE) --out DIR [--jobs N] [--force]\n"
    "Draws every column of the world as the live view draws it (the sprites of the working\n"
    "folder, no minimap, ring or goblin) and writes into DIR:\n"
    "  tiles/Z/X/Y.png  256 x 256 tiles, Z the zoom (the deepest level one pixel per pixel,\n"
    "                   each level above half the size); tiles all background are left out\n"
    "  map.json         the layout: tileSize, deepest, width, height, originX, originY\n"
    "  index.html       the map in a browser, offline, with Leaflet copied into leaflet/\n"
    "  map.js, heights/ what the page reads: the tiles there are and each column's height\n"
    "  --jobs N   threads (1..256; the default is one per processor)\n"
    "  --force    write into DIR even when it holds files already\n"
    "The world is grown from SEED as `run` grows it, or read from a world file.\n";

const char* const LeafletSource = "/usr/share/javascript/leaflet";
const char* const LeafletLicence = "/usr/share/doc/libjs-leaflet/copyright";
constexpr int MaxJobs = 256;
// The page's heights come in squares of columns, loaded as the pointer needs them.
constexpr int HeightChunk = 128;

struct MapOptions {
  WorldSource source;
  const char* out = nullptr;
  int jobs = 0;
  bool force = false;
};

std::string quoted(const std::string& path) { return "\"" + path + "\""; }
std::string reason(int error) { return std::strerror(error); }

// The output folder, opened. Made when missing; an existing one must be a folder and, unless
// forced, empty.
bool openOutFolder(const MapOptions& options, int& fd, bool& made, std::string& error) {
  const std::string name = quoted(options.out);
  made = false;
  if (mkdir(options.out, 0777) == 0) {
    made = true;
  } else if (errno != EEXIST) {
    error = "cannot make the folder " + name + ": " + reason(errno);
    return false;
  }
  fd = open(options.out, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // The name exists (mkdir said so) yet leads to nothing: a dangling link.
    if (errno == ENOENT) error = name + " is a link that leads nowhere";
    else error = (errno == ENOTDIR ? name + " is not a folder" : "cannot open " + name + ": " + reason(errno));
    return false;
  }
  if (made || options.force) return true;
  const int listing = dup(fd);
  DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
  if (dir == nullptr) {
    error = "cannot read " + name + ": " + reason(errno);
    if (listing >= 0) close(listing);
    return false;
  }
  bool empty = true;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
  }
  closedir(dir);
  if (!empty) error = name + " is not empty; give --force to write into it";
  return empty;
}

// Why `info`, found where a folder of the map's belongs, is refused.
std::string inTheWay(const std::string& shownName, const struct stat& info) {
  return quoted(shownName) +
         (S_ISLNK(info.st_mode) ? " is in the way: it is a link, and the map never writes through one"
                                : " is in the way: it is not a folder");
}

// A folder of ours inside `parentFd`: made when missing; a link or a file in the way is
// refused, so nothing is ever written outside the output folder.
bool ownFolder(int parentFd, const std::string& name, const std::string& shownName, std::string& error) {
  if (mkdirat(parentFd, name.c_str(), 0777) != 0 && errno != EEXIST) {
    error = "cannot make the folder " + quoted(shownName) + ": " + reason(errno);
    return false;
  }
  struct stat info;
  if (fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    error = "cannot read " + quoted(shownName) + ": " + reason(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = inTheWay(shownName, info);
    return false;
  }
  return true;
}

// The folders the map fills must be folders of its own or missing, checked before the long
// part so that a link in the way fails at once; the end checks again as it writes.
bool nothingInTheWay(int outFd, const std::string& outDir, std::string& error) {
  for (const char* name : {"tiles", "heights", "leaflet", "leaflet/images"}) {
    struct stat info;
    if (fstatat(outFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(info.st_mode)) {
      error = inTheWay(outDir + "/" + name, info);
      return false;
    }
  }
  return true;
}

// Removes a tree of ours, never following a link out of it.
void removeTree(int parentFd, const std::string& name) {
  const int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    unlinkat(parentFd, name.c_str(), 0);
    return;
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  std::vector<std::string> entries;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) entries.push_back(entry->d_name);
  }
  for (const std::string& entry : entries) {
    if (unlinkat(dirfd(dir), entry.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM)) {
      removeTree(dirfd(dir), entry);
    }
  }
  closedir(dir);
  unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
}

// Trees a run that was killed left under its temporary names: "tiles.tmp-PID" and
// "heights.tmp-PID" (with "-old" while swapping) of a process that no longer runs.
void removeAbandonedTrees(int outFd) {
  const int listing = dup(outFd);
  DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
  if (dir == nullptr) {
    if (listing >= 0) close(listing);
    return;
  }
  std::vector<std::string> abandoned;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    for (const std::string prefix : {"tiles.tmp-", "heights.tmp-"}) {
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      std::string digits = name.substr(prefix.size());
      if (digits.size() > 4 && digits.compare(digits.size() - 4, 4, "-old") == 0) digits.resize(digits.size() - 4);
      std::uint64_t pid = 0;
      if (parseDecimal(digits.c_str(), INT32_MAX, pid) && pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 &&
          errno == ESRCH) {
        abandoned.push_back(name);
      }
    }
  }
  closedir(dir);
  for (const std::string& name : abandoned) removeTree(outFd, name);
}

// Writes a whole new file (never an existing name: the tree it goes into is new).
int writeNewFile(int folderFd, const std::string& name, const std::uint8_t* bytes, std::size_t size) {
  const int fd = openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int error = writeFully(FileCalls{}, fd, bytes, size, 0);
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

// Puts the finished tree `temporary` under `final` in one step: exchanged with an old tree
// of ours, which is then removed, or renamed when there is none.
bool swapInTree(int outFd, const std::string& temporary, const std::string& final, const std::string& shownFinal,
                std::string& error) {
  struct stat info;
  if (fstatat(outFd, final.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      error = inTheWay(shownFinal, info);
      return false;
    }
    if (renameat2(outFd, temporary.c_str(), outFd, final.c_str(), RENAME_EXCHANGE) != 0) {
      // A file system without the exchange: the old tree is moved aside first, so for a
      // moment there is none.
      const std::string aside = temporary + "-old";
      if ((errno != EINVAL && errno != ENOSYS) || renameat(outFd, final.c_str(), outFd, aside.c_str()) != 0) {
        error = "cannot replace " + quoted(shownFinal) + ": " + reason(errno);
        return false;
      }
      if (renameat(outFd, temporary.c_str(), outFd, final.c_str()) != 0) {
        error = "cannot replace " + quoted(shownFinal) + ": " + reason(errno);
        renameat(outFd, aside.c_str(), outFd, final.c_str());
        return false;
      }
      removeTree(outFd, aside);
      return true;
    }
    removeTree(outFd, temporary);
    return true;
  }
  if (renameat(outFd, temporary.c_str(), outFd, final.c_str()) != 0) {
    error = "cannot make " + quoted(shownFinal) + ": " + reason(errno);
    return false;
  }
  return true;
}

// Through the one reader rule, so a FIFO or a folder in Leaflet's place is refused, not waited on.
bool readWholeFile(const std::string& path, std::string& bytes) {
  std::int64_t size = 0;
  int error = 0;
  std::uint8_t* block = readRegularFile(path.c_str(), std::int64_t{64} << 20, size, error);
  if (block == nullptr) {
    errno = error;
    return false;
  }
  bytes.assign(reinterpret_cast<const char*>(block), static_cast<std::size_t>(size));
  std::free(block);
  return true;
}

const char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t b0 = bytes[i];
    const std::uint32_t b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    const std::uint32_t b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
    const std::uint32_t triple = (b0 << 16) | (b1 << 8) | b2;
    out += Base64Digits[(triple >> 18) & 63];
    out += Base64Digits[(triple >> 12) & 63];
    out += i + 1 < bytes.size() ? Base64Digits[(triple >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? Base64Digits[triple & 63] : '=';
  }
  return out;
}

// The highest level the map draws with an image in column (x, y), 0 for none: the page's
// pointer finds the column whose stack of blocks it is over.
int topDrawnLevel(const Viewer& viewer, int x, int y) {
  const std::uint8_t* column = columnCells(viewer.grid, x, y);
  std::uint64_t levels = drawnLevelMask(column, viewer.sceneCache.kernel);
  while (levels != 0) {
    const int level = 63 - __builtin_clzll(levels);
    levels &= ~(std::uint64_t{1} << level);
    const std::uint8_t kind = column[level + 1];
    if (level + 1 >= viewer.view.lowestShownLevel && level + 1 <= viewer.view.highestShownLevel &&
        kind < BlockImageSlots && viewer.images.slots[kind] != nullptr) {
      return level + 1;
    }
  }
  return 0;
}

// One square of the page's heights: its columns' height cells row by row (y, then x), then
// their top drawn levels, as base64 in a script the page can load from file://.
std::string heightChunkScript(const Viewer& viewer, int chunkX, int chunkY) {
  std::vector<std::uint8_t> bytes(2 * HeightChunk * HeightChunk, 0);
  for (int j = 0; j < HeightChunk; ++j) {
    for (int i = 0; i < HeightChunk; ++i) {
      const int x = chunkX * HeightChunk + i, y = chunkY * HeightChunk + j;
      if (!insideGrid(x, y)) continue;
      bytes[j * HeightChunk + i] = heightAt(viewer.grid, x, y);
      bytes[HeightChunk * HeightChunk + j * HeightChunk + i] = static_cast<std::uint8_t>(topDrawnLevel(viewer, x, y));
    }
  }
  return "isoterraHeights(" + std::to_string(chunkX) + ", " + std::to_string(chunkY) + ", \"" + base64(bytes) +
         "\");\n";
}

std::string layoutJson(const WorldMapLayout& layout, const MapPyramid& pyramid) {
  return "{\"tileSize\": " + std::to_string(MapTileSize) + ", \"deepest\": " + std::to_string(pyramid.deepest) +
         ", \"width\": " + std::to_string(layout.width) + ", \"height\": " + std::to_string(layout.height) +
         ", \"originX\": " + std::to_string(layout.originX) + ", \"originY\": " + std::to_string(layout.originY) + "}";
}

// map.json's layout again, with what the page needs beyond it, as a script.
std::string pageDataScript(const WorldMapLayout& layout, const MapPyramid& pyramid,
                           const std::vector<std::vector<char>>& present) {
  std::string levels;
  for (int zoom = 0; zoom <= pyramid.deepest; ++zoom) {
    std::vector<std::uint8_t> bits((present[zoom].size() + 7) / 8, 0);
    for (std::size_t i = 0; i < present[zoom].size(); ++i) {
      if (present[zoom][i] != 0) bits[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    }
    levels += std::string(zoom == 0 ? "" : ",\n    ") + "{\"columns\": " + std::to_string(pyramid.columns[zoom]) +
              ", \"rows\": " + std::to_string(pyramid.rows[zoom]) + ", \"tiles\": \"" + base64(bits) + "\"}";
  }
  return "var isoterraMap = {\n  \"layout\": " + layoutJson(layout, pyramid) +
         ",\n  \"gridWidth\": " + std::to_string(GridSizeX) + ", \"gridHeight\": " + std::to_string(GridSizeY) +
         ", \"heightChunk\": " + std::to_string(HeightChunk) + ",\n  \"columnStepX\": " +
         std::to_string(ColumnStepX) + ", \"columnStepY\": " + std::to_string(ColumnStepY) +
         ", \"levelRise\": " + std::to_string(LevelRise) + ", \"maxLevel\": " + std::to_string(MaxLevel) +
         ",\n  \"levels\": [\n    " + levels + "]\n};\n";
}

// "tiles done of total, rate, time left" on one line, rewritten in place.
struct ProgressBar {
  bool shown = false;
  std::int64_t total = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  void draw(std::int64_t done) const {
    if (!shown) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double rate = seconds > 0 ? done / seconds : 0;
    constexpr int Width = 30;
    const int filled = total > 0 ? static_cast<int>(Width * done / total) : Width;
    char bar[Width + 1];
    for (int i = 0; i < Width; ++i) bar[i] = i < filled ? '#' : '.';
    bar[Width] = '\0';
    char left[32] = "";
    if (rate > 0 && done < total) std::snprintf(left, sizeof left, ", %.0f s left", (total - done) / rate);
    std::fprintf(stderr, "\rmap [%s] %lld of %lld tiles, %.0f tiles/s%s   ", bar, static_cast<long long>(done),
                 static_cast<long long>(total), rate, left);
    std::fflush(stderr);
  }
  void end() const {
    if (shown) std::fputc('\n', stderr);
  }
};

int parseOptions(int argc, char** argv, MapOptions& options, bool& help) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (isHelpOption(arg)) {
      help = true;
      return 0;
    }
    std::string error;
    if (takeWorldOption(argc, argv, i, options.source, error)) {
      if (!error.empty()) return usageFailure("map", error);
      continue;
    }
    if (std::strcmp(arg, "--force") == 0) {
      options.force = true;
      continue;
    }
    const bool out = std::strcmp(arg, "--out") == 0;
    if (!out && std::strcmp(arg, "--jobs") != 0) return usageFailure("map", std::string("unknown option ") + arg);
    if (i + 1 >= argc) return usageFailure("map", std::string(arg) + " needs a value");
    const char* value = argv[++i];
    if (out) {
      if (options.out != nullptr) return usageFailure("map", "--out given twice");
      if (*value == '\0') return usageFailure("map", "--out needs a folder");
      options.out = value;
    } else {
      std::uint64_t jobs = 0;
      if (!parseDecimal(value, MaxJobs, jobs) || jobs == 0) {
        return usageFailure("map", "N must be a whole number from 1 to " + std::to_string(MaxJobs));
      }
      options.jobs = static_cast<int>(jobs);
    }
  }
  if (!options.source.hasSeed && options.source.file == nullptr) return usageFailure("map", "give --seed or --world");
  if (options.out == nullptr) return usageFailure("map", "give --out DIR");
  return 0;
}

struct LeafletFiles {
  std::vector<std::pair<std::string, std::string>> files;  // name under leaflet/, bytes
};

bool loadLeaflet(LeafletFiles& leaflet, std::string& error) {
  const std::string base = LeafletSource;
  std::vector<std::string> names = {"leaflet.js", "leaflet.css"};
  if (DIR* images = opendir((base + "/images").c_str())) {
    while (const dirent* entry = readdir(images)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) names.push_back("images/" + name);
    }
    closedir(images);
  }
  for (const std::string& name : names) {
    std::string bytes;
    if (!readWholeFile(base + "/" + name, bytes)) {
      error = "cannot read " + quoted(base + "/" + name) + " (Leaflet, from Debian's libjs-leaflet): " + reason(errno);
      return false;
    }
    leaflet.files.emplace_back(name, bytes);
  }
  std::string licence;
  if (!readWholeFile(LeafletLicence, licence)) {
    error = "cannot read Leaflet's licence " + quoted(LeafletLicence) + ": " + reason(errno);
    return false;
  }
  leaflet.files.emplace_back("LICENSE", licence);
  return true;
}

// A small file at DIR/name, through a temporary name renamed into place.
bool writeOutFile(const std::string& outDir, const std::string& name, const std::string& bytes, std::string& error) {
  const std::string path = outDir + "/" + name;
  const int failure = writeFileAtomically(path.c_str(), bytes.data(), bytes.size());
  if (failure != 0) {
    error = "cannot write " + quoted(path) + ": " + reason(failure);
    return false;
  }
  return true;
}

// The first failure of any thread, kept for the message.
struct FirstError {
  std::mutex lock;
  std::string text;
  void set(const std::string& message) {
    std::lock_guard<std::mutex> hold(lock);
    if (text.empty()) text = message;
  }
};
}  // namespace

int mapCommand(int argc, char** argv) {
  MapOptions options;
  bool help = false;
  if (const int code = parseOptions(argc, argv, options, help); code != 0) return code;
  if (help) {
    std::fputs(MapUsage, stdout);
    return 0;
  }
  if (options.jobs == 0) options.jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, static_cast<unsigned>(MaxJobs)));

  std::string error;
  LeafletFiles leaflet;
  if (!loadLeaflet(leaflet, error)) return failure("map", error);
  int outFd = -1;
  bool madeOut = false;
  if (!openOutFolder(options, outFd, madeOut, error)) return failure("map", error);
  const std::string outDir = options.out;
  auto fail = [&](const std::string& message) {
    close(outFd);
    // A folder this run made goes again when nothing is left in it.
    if (madeOut) rmdir(options.out);
    return failure("map", message);
  };
  if (!nothingInTheWay(outFd, outDir, error)) return fail(error);
  removeAbandonedTrees(outFd);

  ToolWorld world;
  if (!openToolWorldWithSprites("map", options.source, world, error)) return fail(error);
  const Viewer& viewer = *world.viewer;
  const WorldMapLayout layout = worldMapLayout(viewer);
  const MapPyramid pyramid = planPyramid(layout);

  // Everything big goes into new trees under temporary names, swapped in whole at the end.
  const std::string suffix = ".tmp-" + std::to_string(getpid());
  const std::string tilesTemporary = "tiles" + suffix;
  const std::string heightsTemporary = "heights" + suffix;
  auto cleanUp = [&] {
    removeTree(outFd, tilesTemporary);
    removeTree(outFd, heightsTemporary);
  };
  for (const std::string& tree : {tilesTemporary, heightsTemporary}) {
    removeTree(outFd, tree);
    if (mkdirat(outFd, tree.c_str(), 0777) != 0) {
      cleanUp();
      return fail("cannot make the folder " + quoted(outDir + "/" + tree) + ": " + reason(errno));
    }
  }
  const int tilesFd = openat(outFd, tilesTemporary.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int heightsFd = openat(outFd, heightsTemporary.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  bool ready = tilesFd >= 0 && heightsFd >= 0;
  for (int zoom = 0; ready && zoom <= pyramid.deepest; ++zoom) {
    const std::string level = std::to_string(zoom);
    ready = mkdirat(tilesFd, level.c_str(), 0777) == 0;
    for (int x = 0; ready && x < pyramid.columns[zoom]; ++x) {
      ready = mkdirat(tilesFd, (level + "/" + std::to_string(x)).c_str(), 0777) == 0;
    }
  }
  if (!ready) {
    error = "cannot make the tile folders in " + quoted(outDir) + ": " + reason(errno);
    if (tilesFd >= 0) close(tilesFd);
    if (heightsFd >= 0) close(heightsFd);
    cleanUp();
    return fail(error);
  }

  std::vector<std::vector<char>> present;
  for (int zoom = 0; zoom <= pyramid.deepest; ++zoom) {
    present.emplace_back(static_cast<std::size_t>(pyramid.columns[zoom]) * pyramid.rows[zoom], 0);
  }
  const int chunksAcross = (GridSizeX + HeightChunk - 1) / HeightChunk;
  const int chunksDown = (GridSizeY + HeightChunk - 1) / HeightChunk;
  FirstError firstError;
  ProgressBar bar;
  bar.shown = isatty(STDERR_FILENO) != 0;
  bar.total = pyramid.tileCount;

  PyramidRun run;
  run.jobs = options.jobs;
  run.takeTile = [&](const MapTile& tile) {
    const std::string name =
        std::to_string(tile.zoom) + "/" + std::to_string(tile.x) + "/" + std::to_string(tile.y) + ".png";
    if (tile.png->empty()) {
      firstError.set("cannot encode the tile " + name);
      return false;
    }
    if (const int code = writeNewFile(tilesFd, name, tile.png->data(), tile.png->size()); code != 0) {
      firstError.set("cannot write " + quoted(outDir + "/tiles/" + name) + ": " + reason(code));
      return false;
    }
    present[tile.zoom][static_cast<std::size_t>(tile.y) * pyramid.columns[tile.zoom] + tile.x] = 1;
    return true;
  };
  run.extraTasks = chunksAcross * chunksDown;
  run.runExtraTask = [&](int task) {
    const int chunkX = task % chunksAcross, chunkY = task / chunksAcross;
    const std::string script = heightChunkScript(viewer, chunkX, chunkY);
    const std::string name = std::to_string(chunkX) + "-" + std::to_string(chunkY) + ".js";
    if (const int code = writeNewFile(heightsFd, name, reinterpret_cast<const std::uint8_t*>(script.data()),
                                      script.size());
        code != 0) {
      firstError.set("cannot write " + quoted(outDir + "/heights/" + name) + ": " + reason(code));
      return false;
    }
    return true;
  };
  run.progress = [&](std::int64_t done) { bar.draw(done); };
  const bool built = buildPyramid(viewer, layout, pyramid, run);
  bar.end();
  close(tilesFd);
  close(heightsFd);
  if (!built) {
    cleanUp();
    if (run.outOfMemory) return fail("cannot reserve memory for the tiles: " + reason(ENOMEM));
    return fail(firstError.text.empty() ? "the map was not finished" : firstError.text);
  }

  // The trees' files reach the disk before any final name shows them; then the small files,
  // each renamed into place, the page last.
  if (syncfs(outFd) != 0) {
    cleanUp();
    return fail("cannot flush " + quoted(outDir) + ": " + reason(errno));
  }
  bool ok = swapInTree(outFd, tilesTemporary, "tiles", outDir + "/tiles", error) &&
            swapInTree(outFd, heightsTemporary, "heights", outDir + "/heights", error) &&
            ownFolder(outFd, "leaflet", outDir + "/leaflet", error);
  const int leafletFd = ok ? openat(outFd, "leaflet", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
  ok = ok && leafletFd >= 0 && ownFolder(leafletFd, "images", outDir + "/leaflet/images", error);
  if (leafletFd >= 0) close(leafletFd);
  for (std::size_t i = 0; ok && i < leaflet.files.size(); ++i) {
    ok = writeOutFile(outDir, "leaflet/" + leaflet.files[i].first, leaflet.files[i].second, error);
  }
  ok = ok && writeOutFile(outDir, "map.js", pageDataScript(layout, pyramid, present), error) &&
       writeOutFile(outDir, "map.json", layoutJson(layout, pyramid) + "\n", error) &&
       writeOutFile(outDir, "index.html", MapPageHtml, error);
  if (!ok) {
    cleanUp();
    return fail(error);
  }
  if (fsync(outFd) != 0 && errno != EINVAL) return fail("cannot flush " + quoted(outDir) + ": " + reason(errno));
  close(outFd);
  return 0;
}
