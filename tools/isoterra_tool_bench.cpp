// isoterra-tool bench: this machine's figures in one command: start-up, the generation run,
// a save and a load of the world file, and frame times at three cameras.
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/kernel.h"
#include "tools/isoterra_tool_common.h"
#include "tools/isoterra_tool_options.h"
#include "tools/tool_commands.h"
#include "viewer/world_file.h"
#include "world/layout.h"

namespace {
const char* const BenchUsage =
    "usage: isoterra-tool bench [--seed SEED] [--frames N] [--kernel NAME]\n"
    "Grows the world of SEED (default 1) as `run` does and prints, for this machine: start-up,\n"
    "the generation run, a save and a load of the world file in a temporary folder (under\n"
    "$TMPDIR or /tmp, removed afterwards), the mean and median time of N headless frames\n"
    "(default 100) at three cameras, each one drawn, and of N idle passes, which have nothing\n"
    "new to draw. Run it where Ashvale/ and Thornkin/ are, so the frames draw the sprites.\n"
    "The clock of the frames is simulated: their 1 ms pause is not waited. --kernel draws the\n"
    "frames with NAME (scalar, sse2, sse4.1, avx2 or simd128), or the widest narrower kernel\n"
    "this build runs, and says which; without it they take the program's own choice.\n";

// BenchUsage spells out the 1 and the 100, and the error text of --frames the 1000000, so a change
// here needs those texts changed too.
constexpr std::uint64_t DefaultSeed = 1;
constexpr std::uint64_t DefaultFrames = 100;
// Bounds the list of times benchFrames reserves up front: 1000000 doubles are 8 MB.
constexpr std::uint64_t MostFrames = 1000000;

using Stopwatch = std::chrono::steady_clock;

// The steady clock never steps back, so setting the system's time during a run cannot give a
// negative or inflated figure.
double millisecondsSince(Stopwatch::time_point start) {
  return std::chrono::duration<double, std::milli>(Stopwatch::now() - start).count();
}

// The widths 40 and 9 are repeated in the header and in the rows that print "-" or a kernel name;
// they must agree for the columns to line up.
void printRow(const std::string& step, double ms, const std::string& note) {
  std::printf("%-40s %9.2f  %s\n", step.c_str(), ms, note.c_str());
}

// Counts decimal megabytes of the whole grid: 200000000 bytes in 500 ms would be 200 / 0.5 = 400
// MB/s.
std::string rate(double ms) {
  char text[48];
  std::snprintf(text, sizeof text, "%.0f MB/s", static_cast<double>(GridBytes) / 1e6 / (ms / 1000.0));
  return text;
}

// A folder for the save with room for the whole world, or "" when none has.
std::string makeBenchFolder() {
  std::vector<std::string> bases;
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') bases.push_back(tmp);
  bases.push_back("/tmp");
  // TMPDIR is tried first and /tmp after it; a base that cannot be examined, is too full or
  // refuses the new folder is passed over, not reported.
  for (const std::string& base : bases) {
    struct statvfs fs;
    if (statvfs(base.c_str(), &fs) != 0) continue;
    // Widened before the multiplication, so a large disk cannot overflow a narrower block count.
    const std::uint64_t room = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    // Asks for an eighth more than the grid, so the save does not start on a disk it would fill to
    // the last byte.
    if (room < GridBytes + (GridBytes >> 3)) continue;
    std::string folder = base + "/isoterra-bench-XXXXXX";
    // mkdtemp writes the real name over the six X's in place, so `folder` itself holds the created
    // path afterwards.
    if (mkdtemp(folder.data()) != nullptr) return folder;
  }
  return "";
}

// False when the save or the load could not be timed: the table then has a hole, which a
// script must not read as a figure.
bool benchSaveAndLoad(Viewer& viewer) {
  const std::string folder = makeBenchFolder();
  if (folder.empty()) {
    std::printf("%-40s %9s  no temporary folder with room for %zu bytes\n", "save", "-", GridBytes);
    return false;
  }
  const std::string file = folder + "/" + WorldFileName;
  WorldFileSettings settings;
  settings.fileName = file.c_str();
  settings.voice = "isoterra-tool bench";
  Stopwatch::time_point start = Stopwatch::now();
  const bool saved = saveWorld(viewer.grid, settings);
  const double saveMs = millisecondsSince(start);
  bool loaded = false;
  if (saved) {
    // The load is tried only after a good save and follows at once, so the system may still hold
    // the file in memory: the figure is not that of a cold disk.
    printRow("save (flushed to disk)", saveMs, rate(saveMs) + ", in " + folder);
    start = Stopwatch::now();
    loaded = loadWorld(viewer.grid, settings);
    const double loadMs = millisecondsSince(start);
    if (loaded) printRow("load (right after the save)", loadMs, rate(loadMs));
    else std::printf("%-40s %9s  failed\n", "load", "-");
  } else {
    std::printf("%-40s %9s  failed in %s\n", "save", "-", folder.c_str());
  }
  // Runs after success and failure alike. rmdir removes only an empty folder, so the world file
  // and a temporary file left by a broken save must go first; either may be absent, which is why
  // the results are not looked at.
  unlink(file.c_str());
  unlink((file + TemporarySuffix).c_str());
  rmdir(folder.c_str());
  return saved && loaded;
}

struct Camera {
  const char* name;
  int x;
  int y;
};

// The tallest column draws the most blocks: the worst case of a frame.
Camera peakCamera(const BlockGrid& grid) {
  Camera peak{"the highest column", 0, 0};
  // Starting below every height makes column (0, 0) win even in a flat world of height 0. The
  // strict comparison keeps the first of equal columns in x, then y order: of two 40s at (3, 9)
  // and (5, 2), the first stays.
  int best = -1;
  for (int x = 0; x < GridSizeX; ++x) {
    for (int y = 0; y < GridSizeY; ++y) {
      if (heightAt(grid, x, y) > best) {
        best = heightAt(grid, x, y);
        peak.x = x;
        peak.y = y;
      }
    }
  }
  return peak;
}

// `drawn`: every pass draws, the cost of a moving picture; otherwise passes after the first
// find nothing new and skip the drawing, the cost of a still one.
bool benchFrames(ToolWorld& world, const Camera& camera, std::uint64_t frames, bool drawn) {
  Viewer& viewer = *world.viewer;
  // View and mouse go back to their defaults, so nothing set for the camera before carries over
  // into this measurement.
  viewer.view = ViewState{};
  viewer.view.camX = camera.x;
  viewer.view.camY = camera.y;
  viewer.drawEveryFrame = drawn;
  world.window->setMouse(MouseState{});
  // The first pass at a new camera draws; the idle ones are those after it.
  if (!drawn && runFrame(viewer, *world.window, world.services).ended) return false;
  std::vector<double> times;
  times.reserve(frames);
  for (std::uint64_t n = 0; n < frames; ++n) {
    const Stopwatch::time_point start = Stopwatch::now();
    if (runFrame(viewer, *world.window, world.services).ended) return false;
    times.push_back(millisecondsSince(start));
  }
  double sum = 0;
  for (double t : times) sum += t;
  std::sort(times.begin(), times.end());
  // Needs at least one time, which the lower bound of --frames provides. For 1, 2, 3 and 10 ms,
  // mid is 2 and the median (2 + 3) / 2 = 2.5, while the mean is 4: one slow frame moves the mean
  // far more.
  const std::size_t mid = times.size() / 2;
  const double median = times.size() % 2 == 1 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
  const double mean = sum / static_cast<double>(times.size());
  char step[96];
  std::snprintf(step, sizeof step, "%s at (%d, %d), %s", drawn ? "frame" : "idle pass", camera.x, camera.y,
                camera.name);
  char note[80];
  // The rate comes from the mean, not the median: a mean of 4 ms prints 250 frames/s.
  std::snprintf(note, sizeof note, "mean; median %.2f ms, %.0f %s/s", median, 1000.0 / mean,
                drawn ? "frames" : "passes");
  printRow(step, mean, note);
  return true;
}

// An unknown name leaves `kernel` as it was.
bool kernelNamed(const char* name, Kernel& kernel) {
  for (const Kernel k : AllKernels) {
    if (std::strcmp(name, kernelName(k)) == 0) {
      kernel = k;
      return true;
    }
  }
  return false;
}
}  // namespace

// The order matters: the viewer is prepared before the world grows in it, and the save and the
// cameras need the grown grid. A step that cannot go on ends the command with exit 1, leaving the
// rows already printed.
int benchCommand(int argc, char** argv) {
  const ToolUsage usage{"bench", BenchUsage};
  std::uint64_t seed = DefaultSeed;
  std::uint64_t frames = DefaultFrames;
  // Tells an explicit "--kernel scalar" from no option at all, since frameKernel starts as Scalar
  // in both cases.
  bool kernelChosen = false;
  Kernel frameKernel = Kernel::Scalar;
  const ToolOption options[] = {
      decimalOption("--seed", 0, UINT64_MAX, seed, SeedError),
      decimalOption("--frames", 1, MostFrames, frames, "N must be a whole number from 1 to 1000000"),
      {"--kernel", true,
       [&](const char* value) {
         if (!kernelNamed(value, frameKernel)) return std::string("NAME must be scalar, sse2, sse4.1, avx2 or simd128");
         kernelChosen = true;
         return std::string();
       }},
  };
  if (const int code = readToolOptions(usage, argc, argv, options); code != OptionsRead) return code;

  ToolWorld world;
  // Made and checked before the stopwatch starts, so the start-up row leaves out the window's
  // memory.
  world.window = std::make_unique<HeadlessWindow>(WindowWidth, WindowHeight);
  world.services = replayServices(seed);
  if (!world.window->ready()) return failure("bench", "cannot reserve memory for the headless window");
  std::printf("isoterra-tool bench: seed %" PRIu64 ", %" PRIu64 " frames per camera\n", seed, frames);
  std::printf("%-40s %9s  %s\n", "step", "ms", "note");
  Stopwatch::time_point start = Stopwatch::now();
  ToolSprites sprites;
  if (!prepareToolViewer(*world.viewer, sprites)) return failure("bench", "cannot reserve memory for the world grid");
  reportToolSprites("bench", sprites);
  printRow("start-up (sprites, tables, heights)", millisecondsSince(start), "");
  start = Stopwatch::now();
  if (startWorld(*world.viewer, *world.window, world.services).ended) {
    return failure("bench", "cannot reserve memory for growing the world");
  }
  world.generated = true;
  printRow("generation run", millisecondsSince(start), "hills, overview, statistics, fill, exposure");
  // Comes after the generation run, so the choice is made for the frames alone. The row below
  // prints the kernel held in the cache, not the name asked for, and so shows a narrower one put
  // in its place.
  if (kernelChosen) prepareSceneCache(world.viewer->sceneCache, world.viewer->images, runnableKernel(frameKernel));
  std::printf("%-40s %9s  %s\n", "frame kernel", "-", kernelName(world.viewer->sceneCache.kernel));

  // A failure here does not stop the command: the frames are still timed, and the result only
  // decides the exit code at the end.
  const bool savedAndLoaded = benchSaveAndLoad(*world.viewer);

  const Camera cameras[] = {
      {"the start", 0, 0},
      {"the middle", GridSizeX / 2, GridSizeY / 2},
      peakCamera(world.viewer->grid),
  };
  for (const Camera& camera : cameras) {
    if (!benchFrames(world, camera, frames, true)) return failure("bench", "the frame loop ended");
  }
  // The idle passes are timed at the middle camera only.
  if (!benchFrames(world, cameras[1], frames, false)) return failure("bench", "the frame loop ended");
  // Flushed before the verdict, so a table that could not be written gives exit 1 even when every
  // measurement succeeded.
  if (finishOutput("bench") != 0) return 1;
  return savedAndLoaded ? 0 : failure("bench", "the save or the load failed");
}
