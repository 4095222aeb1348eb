#include "tools/isoterra_tool_map_pyramid.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

namespace {
// Levels below this one are built a block at a time on one thread: 4 x 4 deepest tiles a
// block, enough blocks for every thread to keep busy, and few enough halved pictures kept.
constexpr int BlockDepth = 2;

using Picture = std::unique_ptr<std::uint32_t[]>;

Picture backgroundPicture() {
  Picture picture(new std::uint32_t[MapTilePixels]);
  std::fill(picture.get(), picture.get() + MapTilePixels, BackgroundColour);
  return picture;
}

struct Shared {
  Shared(const Viewer& v, const WorldMapLayout& l, const MapPyramid& p, PyramidRun& r)
      : viewer(v), layout(l), pyramid(p), run(r) {}
  const Viewer& viewer;
  const WorldMapLayout& layout;
  const MapPyramid& pyramid;
  PyramidRun& run;
  std::atomic<std::int64_t> tilesDone{0};
  std::atomic<bool> stopped{false};
  // A thread that could not get memory, or could not be started: the build stops and says so.
  std::atomic<bool> outOfMemory{false};
  // The pictures of the level above the blocks, filled in quarter by quarter as blocks end.
  std::mutex parentsLock;
  std::vector<Picture>* parents = nullptr;
  int parentLevel = -1;
};

// What one thread keeps: a picture per level of a block, and its encoder.
struct Worker {
  std::vector<Picture> pictures;
  PngEncoder encoder;
  std::vector<std::uint8_t> png;
};

std::uint32_t* workerPicture(Worker& worker, int zoom) {
  if (!worker.pictures[zoom]) worker.pictures[zoom] = backgroundPicture();
  return worker.pictures[zoom].get();
}

bool insideLevel(const MapPyramid& pyramid, int zoom, int x, int y) {
  return x < pyramid.columns[zoom] && y < pyramid.rows[zoom];
}

// Encodes and hands on a finished tile; false when the build must stop.
bool finishTile(Shared& shared, Worker& worker, int zoom, int x, int y, const std::uint32_t* pixels) {
  MapTile tile{zoom, x, y, pixels, &worker.png};
  worker.png.clear();
  if (shared.run.encode) encodeMapTile(pixels, worker.encoder, worker.png);
  if (!shared.run.takeTile(tile)) {
    shared.stopped = true;
    return false;
  }
  return true;
}

// Builds tile (zoom, x, y) and everything under it into worker.pictures[zoom]; true when it
// holds anything but background.
bool buildTile(Shared& shared, Worker& worker, int zoom, int x, int y) {
  std::uint32_t* pixels = workerPicture(worker, zoom);
  std::fill(pixels, pixels + MapTilePixels, BackgroundColour);
  const MapPyramid& pyramid = shared.pyramid;
  if (zoom == pyramid.deepest) {
    Framebuffer fb{pixels, MapTileSize, MapTileSize, MapTileSize, false};
    drawWorldMapRect(fb, shared.viewer, shared.layout, std::int64_t{x} * MapTileSize, std::int64_t{y} * MapTileSize);
  } else {
    for (int quarter = 0; quarter < 4 && !shared.stopped; ++quarter) {
      const int cx = 2 * x + (quarter & 1);
      const int cy = 2 * y + (quarter >> 1);
      // Nothing of the plane lies there, nor under it.
      if (!insideLevel(pyramid, zoom + 1, cx, cy)) continue;
      if (buildTile(shared, worker, zoom + 1, cx, cy)) {
        halvePicture(worker.pictures[zoom + 1].get(), pixels, MapTileSize, quarter & 1, quarter >> 1);
      }
    }
  }
  shared.tilesDone.fetch_add(1, std::memory_order_relaxed);
  if (shared.stopped || allBackground(pixels, MapTilePixels)) return false;
  return finishTile(shared, worker, zoom, x, y, pixels);
}

// The tile positions of a level.
std::int64_t levelTiles(const MapPyramid& pyramid, int zoom) {
  return std::int64_t{pyramid.columns[zoom]} * pyramid.rows[zoom];
}

// Hands the halved picture of a finished tile to its parent's picture.
void passToParent(Shared& shared, int x, int y, const std::uint32_t* pixels) {
  if (shared.parents == nullptr) return;
  const int px = x / 2, py = y / 2;
  Picture* parent = nullptr;
  {
    std::lock_guard<std::mutex> hold(shared.parentsLock);
    parent = &(*shared.parents)[static_cast<std::size_t>(py) * shared.pyramid.columns[shared.parentLevel] + px];
    if (!*parent) *parent = backgroundPicture();
  }
  // Quarters are distinct pixels, so halving outside the lock is safe.
  halvePicture(pixels, parent->get(), MapTileSize, x & 1, y & 1);
}

// Runs `count` tasks on the run's threads, reporting progress from the calling thread.
template <typename Task>
void runOnThreads(Shared& shared, std::int64_t count, Task task) {
  std::atomic<std::int64_t> next{0};
  std::atomic<int> running{shared.run.jobs};
  std::mutex doneLock;
  std::condition_variable doneSignal;
  std::vector<std::thread> threads;
  const auto body = [&] {
    // Nothing may leave a thread: an escaping exception would end the process.
    try {
      Worker worker;
      worker.pictures.resize(static_cast<std::size_t>(shared.pyramid.deepest) + 1);
      for (std::int64_t i = next++; i < count && !shared.stopped; i = next++) task(worker, i);
    } catch (const std::bad_alloc&) {
      shared.outOfMemory = true;
      shared.stopped = true;
    }
    std::lock_guard<std::mutex> hold(doneLock);
    if (--running == 0) doneSignal.notify_all();
  };
  for (int t = 0; t < shared.run.jobs; ++t) {
    try {
      threads.emplace_back(body);
    } catch (const std::exception&) {
      // The threads already started do the work; with none, the calling thread does it.
      running -= shared.run.jobs - t;
      if (t == 0) {
        running = 1;
        body();
      }
      break;
    }
  }
  {
    std::unique_lock<std::mutex> hold(doneLock);
    while (!doneSignal.wait_for(hold, std::chrono::milliseconds(200), [&] { return running == 0; })) {
      if (shared.run.progress) shared.run.progress(shared.tilesDone.load());
    }
  }
  for (std::thread& thread : threads) thread.join();
}
}  // namespace

MapPyramid planPyramid(const WorldMapLayout& layout) {
  MapPyramid pyramid;
  const std::int64_t longest = std::max<std::int64_t>({layout.width, layout.height, 1});
  while ((std::int64_t{MapTileSize} << pyramid.deepest) < longest) ++pyramid.deepest;
  for (int zoom = 0; zoom <= pyramid.deepest; ++zoom) {
    const std::int64_t span = std::int64_t{MapTileSize} << (pyramid.deepest - zoom);
    pyramid.columns.push_back(static_cast<int>(std::max<std::int64_t>(1, (layout.width + span - 1) / span)));
    pyramid.rows.push_back(static_cast<int>(std::max<std::int64_t>(1, (layout.height + span - 1) / span)));
    pyramid.tileCount += levelTiles(pyramid, zoom);
  }
  return pyramid;
}

void encodeMapTile(const std::uint32_t* pixels, PngEncoder& encoder, std::vector<std::uint8_t>& png) {
  encodePngArgbWith(encoder, pixels, MapTileSize, MapTileSize, MapTileSize, false, png);
}

bool buildPyramid(const Viewer& viewer, const WorldMapLayout& layout, const MapPyramid& pyramid, PyramidRun& run) {
  Shared shared(viewer, layout, pyramid, run);
  run.jobs = std::max(1, run.jobs);
  const int blockLevel = std::max(0, pyramid.deepest - BlockDepth);
  std::vector<Picture> parents;
  if (blockLevel > 0) {
    parents.resize(static_cast<std::size_t>(levelTiles(pyramid, blockLevel - 1)));
    shared.parents = &parents;
    shared.parentLevel = blockLevel - 1;
  }
  const std::int64_t blocks = levelTiles(pyramid, blockLevel);
  std::atomic<bool> extrasOk{true};
  runOnThreads(shared, blocks + run.extraTasks, [&](Worker& worker, std::int64_t i) {
    if (i >= blocks) {
      if (!run.runExtraTask(static_cast<int>(i - blocks))) {
        extrasOk = false;
        shared.stopped = true;
      }
      return;
    }
    const int x = static_cast<int>(i % pyramid.columns[blockLevel]);
    const int y = static_cast<int>(i / pyramid.columns[blockLevel]);
    if (buildTile(shared, worker, blockLevel, x, y)) passToParent(shared, x, y, worker.pictures[blockLevel].get());
  });
  // The levels above the blocks, one level at a time, from the pictures their children left.
  for (int zoom = blockLevel - 1; zoom >= 0 && !shared.stopped; --zoom) {
    std::vector<Picture> current = std::move(parents);
    parents.clear();
    shared.parents = nullptr;
    if (zoom > 0) {
      parents.resize(static_cast<std::size_t>(levelTiles(pyramid, zoom - 1)));
      shared.parents = &parents;
      shared.parentLevel = zoom - 1;
    }
    runOnThreads(shared, levelTiles(pyramid, zoom), [&](Worker& worker, std::int64_t i) {
      const int x = static_cast<int>(i % pyramid.columns[zoom]);
      const int y = static_cast<int>(i / pyramid.columns[zoom]);
      shared.tilesDone.fetch_add(1, std::memory_order_relaxed);
      Picture& picture = current[static_cast<std::size_t>(i)];
      if (!picture || allBackground(picture.get(), MapTilePixels)) return;
      if (!finishTile(shared, worker, zoom, x, y, picture.get())) return;
      passToParent(shared, x, y, picture.get());
      picture.reset();
    });
  }
  if (run.progress) run.progress(shared.tilesDone.load());
  run.outOfMemory = shared.outOfMemory;
  return !shared.stopped && extrasOk;
}

void halvePicture(const std::uint32_t* src, std::uint32_t* dst, int size, int quarterX, int quarterY) {
  const int half = size / 2;
  for (int j = 0; j < half; ++j) {
    const std::uint32_t* upper = src + static_cast<std::int64_t>(2 * j) * size;
    const std::uint32_t* lower = upper + size;
    std::uint32_t* out = dst + static_cast<std::int64_t>(quarterY * half + j) * size + quarterX * half;
    for (int i = 0; i < half; ++i) {
      std::uint32_t pixel = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t sum = ((upper[2 * i] >> shift) & 0xFFu) + ((upper[2 * i + 1] >> shift) & 0xFFu) +
                                  ((lower[2 * i] >> shift) & 0xFFu) + ((lower[2 * i + 1] >> shift) & 0xFFu);
        std::uint32_t mean = sum >> 2;
        const std::uint32_t rest = sum & 3u;
        if (rest > 2 || (rest == 2 && (mean & 1u) != 0)) ++mean;
        pixel |= mean << shift;
      }
      out[i] = pixel;
    }
  }
}

bool allBackground(const std::uint32_t* pixels, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    if (pixels[i] != BackgroundColour) return false;
  }
  return true;
}
