// The world file beside the plain system calls it is built on, and one frame-loop step without
// the scene (counter, mouse, status line, title, pause, key command, camera test).
//
// The files go to $ISOTERRA_BENCH_DIR, else /var/tmp, else /tmp: a disk, so that fsync costs
// what it costs for a user.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "viewer/commands.h"
#include "viewer/status_line.h"
#include "viewer/viewer.h"
#include "viewer/world_file.h"

// Counts every allocation in the process, so the frame step can show it makes none.
extern "C" void* __libc_malloc(std::size_t size);
std::atomic<long> allocationCount{0};
extern "C" void* malloc(std::size_t size) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

namespace {
struct BenchFolder {
  std::string path;
  BenchFolder() {
    const char* bases[] = {std::getenv("ISOTERRA_BENCH_DIR"), "/var/tmp", "/tmp"};
    for (const char* base : bases) {
      if (base == nullptr || *base == '\0') continue;
      struct statvfs fs;
      if (statvfs(base, &fs) != 0 || static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < 3 * GridBytes) continue;
      std::string pattern = std::string(base) + "/isoterra-bench-XXXXXX";
      if (mkdtemp(pattern.data()) != nullptr) {
        path = pattern;
        return;
      }
    }
  }
  ~BenchFolder() {
    if (!path.empty()) {
      nftw(path.c_str(), [](const char* p, const struct stat*, int t, struct FTW*) { return t == FTW_DP ? rmdir(p) : unlink(p); },
           8, FTW_DEPTH | FTW_PHYS);
    }
  }
  std::string at(const char* name) const { return path + "/" + name; }
};

// A grid with every page touched and no run of zeros, like a generated world in memory.
struct FilledGrid {
  BlockGrid grid;
  FilledGrid() {
    if (!createBlockGrid(grid)) return;
    std::mt19937_64 engine(3);
    for (std::size_t at = 0; at + 8 <= GridBytes; at += 8) {
      const std::uint64_t word = engine();
      std::memcpy(grid.cells + at, &word, 8);
    }
  }
  ~FilledGrid() { releaseBlockGrid(grid); }
};

BenchFolder& folder() {
  static BenchFolder f;
  return f;
}
FilledGrid& filled() {
  static FilledGrid g;
  return g;
}

bool ready(benchmark::State& state) {
  if (folder().path.empty()) {
    state.SkipWithError("no folder with 3 x 271 MB free");
    return false;
  }
  if (filled().grid.cells == nullptr) {
    state.SkipWithError("no memory for the grid");
    return false;
  }
  return true;
}

void BM_SaveWorld(benchmark::State& state) {
  if (!ready(state)) return;
  const std::string name = folder().at("TestMap.map");
  WorldFileSettings settings;
  settings.fileName = name.c_str();
  for (auto _ : state) {
    if (!saveWorld(filled().grid, settings)) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * GridBytes));
}

// The least a durable save can do: one new file, written whole and fsynced; with `rename`
// also put over an existing file of the same size, as the atomic save does.
void plainWrite(benchmark::State& state, bool rename) {
  if (!ready(state)) return;
  const std::string target = folder().at("plain.map");
  const std::string temporary = folder().at("plain.map.tmp");
  const std::string& written = rename ? temporary : target;
  for (auto _ : state) {
    if (!rename) {
      state.PauseTiming();
      unlink(target.c_str());
      state.ResumeTiming();
    }
    const int fd = open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::size_t at = 0;
    while (fd >= 0 && at < GridBytes) {
      const ssize_t n = write(fd, filled().grid.cells + at, GridBytes - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    if (fd < 0 || at != GridBytes || fsync(fd) != 0 || close(fd) != 0) state.SkipWithError("plain write failed");
    if (rename && std::rename(temporary.c_str(), target.c_str()) != 0) state.SkipWithError("rename failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * GridBytes));
}
void BM_PlainWriteFsync(benchmark::State& state) { plainWrite(state, false); }
void BM_PlainWriteFsyncRename(benchmark::State& state) { plainWrite(state, true); }

void BM_LoadWorld(benchmark::State& state) {
  if (!ready(state)) return;
  const std::string name = folder().at("TestMap.map");
  WorldFileSettings settings;
  settings.fileName = name.c_str();
  if (!saveWorld(filled().grid, settings)) state.SkipWithError("save failed");
  for (auto _ : state) {
    if (!loadWorld(filled().grid, settings)) state.SkipWithError("load failed");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * GridBytes));
}

// A read loop over the cached file into a buffer already touched: the floor for a load. The
// buffer is mapped as the grid is (huge pages where the system gives them) or taken from the
// heap, whose 4 KiB pages make the copy several times slower on some machines.
void plainRead(benchmark::State& state, bool likeTheGrid) {
  if (!ready(state)) return;
  const std::string name = folder().at("TestMap.map");
  WorldFileSettings settings;
  settings.fileName = name.c_str();
  if (!saveWorld(filled().grid, settings)) state.SkipWithError("save failed");
  BlockGrid mapped;
  std::unique_ptr<std::uint8_t[]> heap;
  std::uint8_t* buffer = nullptr;
  if (likeTheGrid) {
    if (!createBlockGrid(mapped)) return state.SkipWithError("no memory for the buffer");
    buffer = mapped.cells;
  } else {
    heap.reset(new std::uint8_t[GridBytes]);
    buffer = heap.get();
  }
  std::memset(buffer, 1, GridBytes);
  for (auto _ : state) {
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t at = 0;
    while (fd >= 0 && at < GridBytes) {
      const ssize_t n = read(fd, buffer + at, GridBytes - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    if (fd < 0 || at != GridBytes) state.SkipWithError("plain read failed");
    close(fd);
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
  }
  if (likeTheGrid) releaseBlockGrid(mapped);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * GridBytes));
}
void BM_PlainRead(benchmark::State& state) { plainRead(state, true); }
void BM_PlainReadHeapBuffer(benchmark::State& state) { plainRead(state, false); }

// A window with nothing behind it: keys from a fixed cycle and a pointer dragged over the
// minimap, so the jump, the camera keys and the bounds test all run, and nothing allocates.
class BenchWindow : public Window {
 public:
  Framebuffer& framebuffer() override { return fb; }
  void beginFrame() override {}
  void endFrame() override {}
  void setWindowTitle(const char* text) override {
    std::size_t n = std::strlen(text);
    if (n > static_cast<std::size_t>(TitleLimit)) n = TitleLimit;
    std::memcpy(shownTitle, text, n);
    shownTitle[n] = '\0';
  }
  KeyText readKey() override {
    static const KeyText cycle[] = {extendedKey('M'), extendedKey('K'), singleKey('f'), singleKey('g'), KeyText{}};
    return cycle[nextKey++ % 5];
  }
  MouseState readMouse() override {
    ++polls;
    return MouseState{856 + polls % 510, polls % 300, (polls & 1) != 0 ? 1 : 0};
  }
  void showError(const char*) override {}
  const char* title() const { return shownTitle; }

 private:
  Framebuffer fb;
  char shownTitle[TitleLimit + 1] = {};
  unsigned nextKey = 0;
  int polls = 0;
};

void BM_FrameStepWithoutScene(benchmark::State& state) {
  auto viewer = std::make_unique<Viewer>();
  viewer->grid.highestPoint = 60;
  viewer->stats.landCount = 1000000;
  viewer->stats.landPercent = 47.68;
  viewer->drawOrder.last = 8806;
  viewer->drawOrder.centre = 4403;
  BenchWindow window;
  Clock clock = simulatedClock();
  const long before = allocationCount.load();
  for (auto _ : state) {
    tickFrameCounter(viewer->counter, clock);
    pollMouse(*viewer, window);
    buildStatusLine(*viewer);
    if (minimapHit(viewer->mouse)) jumpToMinimap(viewer->view, viewer->mouse);
    window.setWindowTitle(viewer->statusLine.text);
    sleepMs(clock, 1);
    PendingCamera pending;
    if (runKeyCommand(*viewer, window, pending).ended) break;
    acceptCameraMove(viewer->view, pending);
    benchmark::DoNotOptimize(window.title());
  }
  state.counters["allocations"] = static_cast<double>(allocationCount.load() - before);
}

BENCHMARK(BM_SaveWorld)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_PlainWriteFsyncRename)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_PlainWriteFsync)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_LoadWorld)->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_PlainReadHeapBuffer)->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_FrameStepWithoutScene)->Unit(benchmark::kNanosecond);
}  // namespace
