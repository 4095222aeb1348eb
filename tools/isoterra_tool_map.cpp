// isoterra-tool map: the whole world drawn as the live view draws it, as a tile pyramid with
// its layout, the heights of every column and an offline page that pans and zooms it.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/folder_tree.h"
#include "tools/isoterra_tool_common.h"
#include "tools/isoterra_tool_map_page.h"
#include "tools/isoterra_tool_options.h"
#include "tools/isoterra_tool_map_pyramid.h"
#include "tools/tool_commands.h"
#include "world/layout.h"

namespace {
const char* const MapUsage =
    "usage: isoterra-tool map (--seed SEED | --world FILE) --out DIR [--jobs N] [--force]\n"
    "Draws every column of the world as the live view draws it (the sprites of the working\n"
    "folder, or the installed ones where it has none; no minimap, ring or goblin) and\n"
    "writes into DIR:\n"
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
// The trees the map writes under temporary names and swaps in whole.
const char* const MapTrees[] = {"tiles", "heights"};

struct MapOptions {
  WorldSource source;
  const char* out = nullptr;
  int jobs = 0;
  bool force = false;
};

std::string reason(int error) { return fileErrorText(error); }

// Through the one reader rule, so a FIFO or a folder in Leaflet's place is refused, not waited
// on. 0, an errno or NotRegularFile.
int readWholeFile(const std::string& path, std::string& bytes) {
  std::int64_t size = 0;
  std::uint8_t* block = nullptr;
  if (const int error = readRegularFile(path.c_str(), std::int64_t{64} << 20, block, size); error != 0) return error;
  bytes.assign(reinterpret_cast<const char*>(block), static_cast<std::size_t>(size));
  std::free(block);
  return 0;
}

int parseOptions(int argc, char** argv, MapOptions& options) {
  const ToolUsage usage{"map", MapUsage};
  std::uint64_t jobs = 0;
  const ToolOption table[] = {
      worldSeedOption(options.source),
      worldFileOption(options.source),
      {"--out", true,
       [&](const char* value) {
         if (options.out != nullptr) return std::string("--out given twice");
         if (*value == '\0') return std::string("--out needs a folder");
         options.out = value;
         return std::string();
       }},
      decimalOption("--jobs", 1, MaxJobs, jobs, "N must be a whole number from 1 to " + std::to_string(MaxJobs)),
      flagOption("--force", options.force),
  };
  if (const int code = readToolOptions(usage, argc, argv, table); code != OptionsRead) return code;
  options.jobs = static_cast<int>(jobs);
  if (!hasWorldSource(options.source)) return toolUsageError(usage, NoWorldSourceError);
  if (options.out == nullptr) return toolUsageError(usage, "give --out DIR");
  return OptionsRead;
}

struct LeafletFiles {
  std::vector<std::pair<std::string, std::string>> files;  // name under leaflet/, bytes
};

bool loadLeaflet(LeafletFiles& leaflet, std::string& error) {
  const std::string base = LeafletSource;
  std::vector<std::string> names = {"leaflet.js", "leaflet.css"};
  int images = -1;
  if (openFolder((base + "/images").c_str(), images) == 0) {
    std::vector<std::string> found;
    listFolder(images, found);
    closeFolder(images);
    for (const std::string& name : found) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) names.push_back("images/" + name);
    }
  }
  for (const std::string& name : names) {
    std::string bytes;
    if (const int code = readWholeFile(base + "/" + name, bytes); code != 0) {
      error = "cannot read " + quotedPath(base + "/" + name) + " (Leaflet, from Debian's libjs-leaflet): " +
              fileErrorText(code);
      return false;
    }
    leaflet.files.emplace_back(name, bytes);
  }
  std::string licence;
  if (const int code = readWholeFile(LeafletLicence, licence); code != 0) {
    error = "cannot read Leaflet's licence " + quotedPath(LeafletLicence) + ": " + fileErrorText(code);
    return false;
  }
  leaflet.files.emplace_back("LICENSE", licence);
  return true;
}

// The output folder, held open while the map is written.
struct OutFolder {
  std::string name;
  int fd = -1;
  bool made = false;  // by this run: removed again when a failure leaves it empty
  // Old trees the run could not remove (another user's, say), and the first reason.
  std::vector<std::string> left;
  int leftError = 0;
};

// Closes the folder, removing it again when this run made it and a failure left it empty, and
// names in one line the old trees the run could not remove: the map goes on without them.
void closeOutFolder(OutFolder& out) {
  closeFolder(out.fd);
  out.fd = -1;
  if (out.made) rmdir(out.name.c_str());
  if (out.left.empty()) return;
  std::string names;
  for (const std::string& tree : out.left) names += (names.empty() ? "" : ", ") + quotedPath(out.name + "/" + tree);
  std::fprintf(stderr, "isoterra-tool map: cannot remove the old %s %s: %s\n", out.left.size() == 1 ? "tree" : "trees",
               names.c_str(), reason(out.leftError).c_str());
}

// Why the entry found where a folder of the map's belongs (ELOOP or ENOTDIR) is refused.
std::string inTheWay(const std::string& shownName, int error) {
  return quotedPath(shownName) + (error == ELOOP ? " is in the way: it is a link, and the map never writes through one"
                                             : " is in the way: it is not a folder");
}

std::string folderError(const std::string& shownName, int error, const char* doing) {
  if (error == ELOOP || error == ENOTDIR) return inTheWay(shownName, error);
  return std::string(doing) + " " + quotedPath(shownName) + ": " + reason(error);
}

// The output folder, opened. Made when missing; an existing one must be a folder and, unless
// forced, empty.
bool openOutFolder(const MapOptions& options, OutFolder& out, std::string& error) {
  out.name = options.out;
  const std::string name = quotedPath(out.name);
  if (const int code = makeFolderIfMissing(options.out, out.made); code != 0) {
    error = "cannot make the folder " + name + ": " + reason(code);
    return false;
  }
  if (const int code = openFolder(options.out, out.fd); code != 0) {
    // The name exists (it was not made) yet leads to nothing: a dangling link.
    if (code == ENOENT) error = name + " is a link that leads nowhere";
    else error = (code == ENOTDIR ? name + " is not a folder" : "cannot open " + name + ": " + reason(code));
    return false;
  }
  if (out.made || options.force) return true;
  bool empty = true;
  if (const int code = folderIsEmpty(out.fd, empty); code != 0) error = "cannot read " + name + ": " + reason(code);
  else if (!empty) error = name + " is not empty; give --force to write into it";
  return error.empty();
}

// The folders the map fills must be folders of its own or missing, checked before the long
// part so that a link in the way fails at once; the end checks again as it writes.
bool nothingInTheWay(const OutFolder& out, std::string& error) {
  for (const char* name : {"tiles", "heights", "leaflet", "leaflet/images"}) {
    const int code = checkFolderEntry(out.fd, name);
    if (code == ELOOP || code == ENOTDIR) {
      error = inTheWay(out.name + "/" + name, code);
      return false;
    }
  }
  return true;
}

// An old tree that `error` kept from going, for closeOutFolder to name.
void keepTreeLeft(OutFolder& out, const std::string& tree, int error) {
  if (error == 0) return;
  if (out.left.empty()) out.leftError = error;
  out.left.push_back(tree);
}

// What a killed run left under the temporary names goes.
void removeAbandoned(OutFolder& out) {
  std::string left;
  keepTreeLeft(out, left, removeAbandonedTrees(out.fd, MapTrees, static_cast<int>(std::size(MapTrees)), left));
}

// The trees under this run's temporary names, with their tile folders made.
struct NewTrees {
  std::string tiles = temporaryTreeName("tiles");
  std::string heights = temporaryTreeName("heights");
  int tilesFd = -1;
  int heightsFd = -1;
};

bool makeNewTrees(const OutFolder& out, const MapPyramid& pyramid, NewTrees& trees, std::string& error) {
  for (const std::string& tree : {trees.tiles, trees.heights}) {
    removeTree(out.fd, tree.c_str());
    if (const int code = makeFolderAt(out.fd, tree.c_str()); code != 0) {
      error = "cannot make the folder " + quotedPath(out.name + "/" + tree) + ": " + reason(code);
      return false;
    }
  }
  int code = openFolderAt(out.fd, trees.tiles.c_str(), trees.tilesFd);
  if (code == 0) code = openFolderAt(out.fd, trees.heights.c_str(), trees.heightsFd);
  for (int zoom = 0; code == 0 && zoom <= pyramid.deepest; ++zoom) {
    const std::string level = std::to_string(zoom);
    code = makeFolderAt(trees.tilesFd, level.c_str());
    for (int x = 0; code == 0 && x < pyramid.columns[zoom]; ++x) {
      code = makeFolderAt(trees.tilesFd, (level + "/" + std::to_string(x)).c_str());
    }
  }
  if (code != 0) error = "cannot make the tile folders in " + quotedPath(out.name) + ": " + reason(code);
  return code == 0;
}

// Closes the new trees and removes what of them is still under a temporary name.
void dropNewTrees(const OutFolder& out, NewTrees& trees) {
  closeFolder(trees.tilesFd);
  closeFolder(trees.heightsFd);
  trees.tilesFd = trees.heightsFd = -1;
  removeTree(out.fd, trees.tiles.c_str());
  removeTree(out.fd, trees.heights.c_str());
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

// What the run has written so far, from any thread: for the progress line and the summary.
struct MapTally {
  std::atomic<std::int64_t> tiles{0};
  std::atomic<std::int64_t> bytes{0};
  std::vector<std::vector<char>> present;  // per zoom, per tile place: 1 when its file was written
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// On a terminal, "places done of all, tiles written, time left" on one line, rewritten in
// place: most places are all background and give no file, so the two counts differ.
struct ProgressBar {
  bool shown = isatty(STDERR_FILENO) != 0;
  std::int64_t total = 0;
  const MapTally* tally = nullptr;

  void draw(std::int64_t done) const {
    if (!shown) return;
    const double seconds = secondsSince(tally->start);
    const double rate = seconds > 0 ? done / seconds : 0;
    constexpr int Width = 30;
    const int filled = total > 0 ? static_cast<int>(Width * done / total) : Width;
    char bar[Width + 1];
    for (int i = 0; i < Width; ++i) bar[i] = i < filled ? '#' : '.';
    bar[Width] = '\0';
    char left[32] = "";
    if (rate > 0 && done < total) std::snprintf(left, sizeof left, ", %.0f s left", (total - done) / rate);
    std::fprintf(stderr, "\rmap [%s] %lld of %lld tile places, %lld tiles written%s   ", bar,
                 static_cast<long long>(done), static_cast<long long>(total),
                 static_cast<long long>(tally->tiles.load()), left);
    std::fflush(stderr);
  }
};

// Renders, encodes and writes every tile and every heights script into the new trees.
bool writeTrees(const Viewer& viewer, const WorldMapLayout& layout, const MapPyramid& pyramid, int jobs,
                const OutFolder& out, const NewTrees& trees, MapTally& tally, std::string& error) {
  for (int zoom = 0; zoom <= pyramid.deepest; ++zoom) {
    tally.present.emplace_back(static_cast<std::size_t>(pyramid.columns[zoom]) * pyramid.rows[zoom], 0);
  }
  const int chunksAcross = (GridSizeX + HeightChunk - 1) / HeightChunk;
  const int chunksDown = (GridSizeY + HeightChunk - 1) / HeightChunk;
  FirstError firstError;
  ProgressBar bar;
  bar.total = pyramid.tileCount;
  bar.tally = &tally;
  PyramidRun run;
  run.jobs = jobs;
  run.takeTile = [&](const MapTile& tile) {
    const std::string name =
        std::to_string(tile.zoom) + "/" + std::to_string(tile.x) + "/" + std::to_string(tile.y) + ".png";
    if (tile.png->empty()) {
      firstError.set("cannot encode the tile " + name);
      return false;
    }
    if (const int code = writeNewFile(trees.tilesFd, name.c_str(), tile.png->data(), tile.png->size()); code != 0) {
      firstError.set("cannot write " + quotedPath(out.name + "/tiles/" + name) + ": " + reason(code));
      return false;
    }
    tally.present[tile.zoom][static_cast<std::size_t>(tile.y) * pyramid.columns[tile.zoom] + tile.x] = 1;
    tally.tiles += 1;
    tally.bytes += static_cast<std::int64_t>(tile.png->size());
    return true;
  };
  run.extraTasks = chunksAcross * chunksDown;
  run.runExtraTask = [&](int task) {
    const int chunkX = task % chunksAcross, chunkY = task / chunksAcross;
    const std::string script = heightChunkScript(viewer, chunkX, chunkY);
    const std::string name = std::to_string(chunkX) + "-" + std::to_string(chunkY) + ".js";
    if (const int code = writeNewFile(trees.heightsFd, name.c_str(), script.data(), script.size()); code != 0) {
      firstError.set("cannot write " + quotedPath(out.name + "/heights/" + name) + ": " + reason(code));
      return false;
    }
    tally.bytes += static_cast<std::int64_t>(script.size());
    return true;
  };
  run.progress = [&](std::int64_t done) { bar.draw(done); };
  const bool built = buildPyramid(viewer, layout, pyramid, run);
  if (bar.shown) std::fputc('\n', stderr);
  if (!built && run.outOfMemory) error = "cannot reserve memory for the tiles: " + reason(ENOMEM);
  else if (!built) error = firstError.text.empty() ? "the map was not finished" : firstError.text;
  return built;
}

// A small file at DIR/name, through a temporary name renamed into place.
bool writeOutFile(const OutFolder& out, const std::string& name, const std::string& bytes, MapTally& tally,
                  std::string& error) {
  const std::string path = out.name + "/" + name;
  ReplaceReport replaced;
  if (const int code = replaceFile(path.c_str(), bytes.data(), bytes.size(), ReplaceOptions{}, replaced); code != 0) {
    error = "cannot write " + quotedPath(path) + ": " + reason(code);
    return false;
  }
  tally.bytes += static_cast<std::int64_t>(bytes.size());
  return true;
}

// The new trees swapped in for the old ones, whose removal follows.
bool swapInTrees(OutFolder& out, const NewTrees& trees, std::string& error) {
  const std::string* temporaries[] = {&trees.tiles, &trees.heights};
  static_assert(std::size(temporaries) == std::size(MapTrees), "a temporary name for every tree");
  for (std::size_t i = 0; i < std::size(MapTrees); ++i) {
    std::string old;
    if (const int code = swapInTree(out.fd, temporaries[i]->c_str(), MapTrees[i], old); code != 0) {
      error = folderError(out.name + "/" + MapTrees[i], code, "cannot put the new tree in place as");
      return false;
    }
    if (!old.empty()) keepTreeLeft(out, old, removeTree(out.fd, old.c_str()));
  }
  return true;
}

// The trees' files reach the disk before any final name shows them; then Leaflet and the
// small files, each renamed into place, the page last.
bool putInPlace(const Viewer& viewer, const WorldMapLayout& layout, const MapPyramid& pyramid,
                const LeafletFiles& leaflet, OutFolder& out, const NewTrees& trees, MapTally& tally,
                std::string& error) {
  if (const int code = flushFileSystem(out.fd); code != 0) {
    error = "cannot flush " + quotedPath(out.name) + ": " + reason(code);
    return false;
  }
  if (!swapInTrees(out, trees, error)) return false;
  int leafletFd = -1;
  int code = ownFolder(out.fd, "leaflet");
  if (code == 0) code = openFolderAt(out.fd, "leaflet", leafletFd);
  const bool folders = code == 0 && (code = ownFolder(leafletFd, "images")) == 0;
  closeFolder(leafletFd);
  if (!folders) {
    error = folderError(out.name + (leafletFd < 0 ? "/leaflet" : "/leaflet/images"), code, "cannot make the folder");
    return false;
  }
  bool ok = true;
  for (std::size_t i = 0; ok && i < leaflet.files.size(); ++i) {
    ok = writeOutFile(out, "leaflet/" + leaflet.files[i].first, leaflet.files[i].second, tally, error);
  }
  ok = ok && writeOutFile(out, "map.js", pageDataScript(viewer, layout, pyramid, tally.present), tally, error) &&
       writeOutFile(out, "map.json", layoutJson(layout, pyramid) + "\n", tally, error) &&
       writeOutFile(out, "index.html", MapPageHtml, tally, error);
  if (ok && (code = syncFolder(out.fd)) != 0) error = "cannot flush " + quotedPath(out.name) + ": " + reason(code);
  return ok && code == 0;
}

// On a terminal the run ends with what it made and where to look.
void saySummary(const OutFolder& out, const MapTally& tally) {
  if (isatty(STDERR_FILENO) == 0) return;
  std::fprintf(stderr, "isoterra-tool map: %lld tiles, %.1f MB written in %.1f s; open %s\n",
               static_cast<long long>(tally.tiles.load()), static_cast<double>(tally.bytes.load()) / 1e6,
               secondsSince(tally.start), (out.name + "/index.html").c_str());
}
}  // namespace

int mapCommand(int argc, char** argv) {
  MapOptions options;
  if (const int code = parseOptions(argc, argv, options); code != OptionsRead) return code;
  if (options.jobs == 0) options.jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, static_cast<unsigned>(MaxJobs)));

  std::string error;
  LeafletFiles leaflet;
  if (!loadLeaflet(leaflet, error)) return failure("map", error);
  OutFolder out;
  auto fail = [&](const std::string& message) {
    closeOutFolder(out);
    return failure("map", message);
  };
  if (!openOutFolder(options, out, error) || !nothingInTheWay(out, error)) return fail(error);
  removeAbandoned(out);

  ToolWorld world;
  if (!openToolWorldWithSprites("map", options.source, world, error)) return fail(error);
  const Viewer& viewer = *world.viewer;
  const WorldMapLayout layout = worldMapLayout(viewer);
  const MapPyramid pyramid = planPyramid(layout);

  // Everything big goes into new trees under temporary names, swapped in whole at the end.
  NewTrees trees;
  MapTally tally;
  const bool done = makeNewTrees(out, pyramid, trees, error) &&
                    writeTrees(viewer, layout, pyramid, options.jobs, out, trees, tally, error) &&
                    putInPlace(viewer, layout, pyramid, leaflet, out, trees, tally, error);
  dropNewTrees(out, trees);
  if (!done) return fail(error);
  out.made = false;
  closeOutFolder(out);
  saySummary(out, tally);
  return 0;
}
