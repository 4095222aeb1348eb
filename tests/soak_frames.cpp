// The soak: the frame loop driven in-process through many frames of the input a real window
// can produce (held keys, unknown and extended keys, pointer jumps, any button mask, minimap
// drags), with saves and loads at fixed frames and Escape at the end, once on a generated world
// and once on a world loaded from random bytes. After every frame the camera must lie on the
// grid and the fine scroll within its range. ISOTERRA_SOAK_FRAMES sets the length (`make soak`
// runs 100,000 frames); the frame rate and resident memory are printed, not asserted.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/window_headless.h"
#include "scratch_folder.h"
#include "viewer/commands.h"
#include "viewer/viewer.h"

namespace {
// The short run of `make test`; a sanitizer build draws five to twenty times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr long DefaultFrames = 600;
#else
constexpr long DefaultFrames = 1500;
#endif

long soakFrames() {
  const char* text = std::getenv("ISOTERRA_SOAK_FRAMES");
  if (text == nullptr || *text == '\0') return DefaultFrames;
  const long frames = std::strtol(text, nullptr, 10);
  return frames >= 100 ? frames : DefaultFrames;
}

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// The keys a real window gives, less S, L, Escape and the close button: the command keys in
// both cases, the other printable bytes, the control bytes and every extended key letter.
const std::uint8_t CameraLetters[] = {'G', 'H', 'I', 'K', 'M', 'O', 'P', 'Q'};
const std::uint8_t OtherExtendedLetters[] = {'R', 'S', ';', '<', '=', '>', '?', '@', 'A', 'B', 'C', 'D', 'W', 'X'};
const std::uint8_t ScrollBytes[] = {'t', 'v', 'f', 'g', 'T', 'V', 'F', 'G'};
const std::uint8_t EditBytes[] = {' ', '/', ',', '.', 'a', 'z', 'A', 'Z'};
const std::uint8_t ControlBytes[] = {8, 9, 13};

// Random input with the habits of a person at a keyboard: keys held down for a while (auto
// repeat), so the camera reaches the grid's edges; the pointer resting, wandering, leaving the
// window, and dragging across the minimap with the left button held.
class WindowInput {
 public:
  explicit WindowInput(std::uint64_t seed) : engine(seed) {}

  KeyText nextKey() {
    if (heldLeft > 0) {
      --heldLeft;
      return chance(0.9) ? heldKey : KeyText{};
    }
    const double pick = uniform();
    if (pick < 0.35) return KeyText{};
    if (pick < 0.60) return hold(extendedKey(from(CameraLetters)), 300);
    if (pick < 0.70) return hold(singleKey(from(ScrollBytes)), 40);
    if (pick < 0.80) return singleKey(from(EditBytes));
    if (pick < 0.90) return otherByte();
    if (pick < 0.95) return singleKey(from(ControlBytes));
    return extendedKey(from(OtherExtendedLetters));
  }

  MouseState nextMouse() {
    if (dragLeft > 0) {
      --dragLeft;
      pointer.x = clamp(pointer.x + between(-12, 12), MinimapLeft, WindowWidth - 1);
      pointer.y = clamp(pointer.y + between(-6, 6), 0, 255);
      pointer.buttons = 1 | (chance(0.2) ? between(0, 31) : 0);
      return pointer;
    }
    const double pick = uniform();
    if (pick < 0.003) {
      dragLeft = between(5, 60);
      pointer = MouseState{between(MinimapLeft - 4, WindowWidth - 1), between(0, 255), 1};
    } else if (pick < 0.03) {
      pointer = MouseState{-1, -1, -1};
    } else if (pick < 0.10 || pointer.x < 0) {
      pointer = MouseState{between(0, WindowWidth - 1), between(0, WindowHeight - 1), 0};
    } else if (pick < 0.40) {
      pointer.x = clamp(pointer.x + between(-20, 20), 0, WindowWidth - 1);
      pointer.y = clamp(pointer.y + between(-20, 20), 0, WindowHeight - 1);
    }
    // Buttons pressed now and then in any combination, the unnamed bits included, and let go.
    if (chance(0.05)) pointer.buttons = chance(0.5) ? between(0, 31) : 0;
    return pointer;
  }

 private:
  double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(engine); }
  bool chance(double p) { return uniform() < p; }
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine); }
  static int clamp(int v, int low, int high) { return v < low ? low : (v > high ? high : v); }
  template <std::size_t N>
  std::uint8_t from(const std::uint8_t (&options)[N]) {
    return options[between(0, static_cast<int>(N) - 1)];
  }
  KeyText hold(KeyText key, int longest) {
    heldKey = key;
    heldLeft = between(0, longest);
    return key;
  }
  KeyText otherByte() {
    for (;;) {
      const auto c = static_cast<std::uint8_t>(between(0x20, 0x7E));
      if (c != 's' && c != 'S' && c != 'l' && c != 'L') return singleKey(c);
    }
  }

  std::mt19937_64 engine;
  KeyText heldKey;
  int heldLeft = 0;
  int dragLeft = 0;
  MouseState pointer;
};

// Small, so the test's own buffers do not show in the resident memory it reports.
constexpr std::size_t CheckBlockBytes = std::size_t{1} << 20;

// True when the file holds exactly the grid's bytes.
::testing::AssertionResult fileHoldsGrid(const std::string& path, const BlockGrid& grid) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ::testing::AssertionFailure() << path << " cannot be opened";
  std::vector<std::uint8_t> block(CheckBlockBytes);
  std::size_t at = 0;
  for (;;) {
    const ssize_t got = read(fd, block.data(), block.size());
    if (got <= 0) break;
    const auto count = static_cast<std::size_t>(got);
    if (at + count > GridBytes || std::memcmp(block.data(), grid.cells + at, count) != 0) {
      close(fd);
      return ::testing::AssertionFailure() << path << " differs from the grid in the block at byte " << at;
    }
    at += count;
  }
  close(fd);
  if (at != GridBytes) return ::testing::AssertionFailure() << path << " holds " << at << " bytes";
  return ::testing::AssertionSuccess();
}

bool writeRandomWorld(const std::string& path, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint64_t> block(CheckBlockBytes / 8);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t left = GridBytes;
  bool ok = true;
  while (ok && left > 0) {
    for (std::uint64_t& word : block) word = rng();
    const std::size_t count = left < block.size() * 8 ? left : block.size() * 8;
    ok = write(fd, block.data(), count) == static_cast<ssize_t>(count);
    left -= count;
  }
  return close(fd) == 0 && ok;
}

enum class FixedStep { None, Save, Load };

// Saves at a fifth and three fifths of the run, loads at two and four fifths: each load reads
// back the save before it, over a world the frames since have edited.
FixedStep fixedStepAt(long frame, long frames) {
  for (long k = 1; k <= 4; ++k) {
    if (frame == k * frames / 5) return k % 2 == 1 ? FixedStep::Save : FixedStep::Load;
  }
  return FixedStep::None;
}

struct SoakFigures {
  double framesPerSecondAt1000 = 0;
  long residentKiBAt1000 = 0;
  double framesPerSecond = 0;
  long residentKiB = 0;
  long edgeFrames = 0;
  long minimapJumps = 0;
};

class SoakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!folder.ready()) GTEST_SKIP() << folder.skipReason;
    worldPath = folder.at("TestMap.map");
    viewer->worldFile.fileName = worldPath.c_str();
    ASSERT_TRUE(prepareViewer(*viewer, stderr));
    ASSERT_FALSE(startWorld(*viewer, window, services).ended);
  }
  void TearDown() override { releaseViewer(*viewer); }

  // Fails at the first frame that breaks a bound and stops there.
  void soak(long frames, std::uint64_t seed, const char* name) {
    WindowInput input(seed);
    SoakFigures figures;
    double seconds = 0;
    long timedFrames = 0;
    for (long frame = 0; frame < frames; ++frame) {
      const FixedStep step = fixedStepAt(frame, frames);
      KeyText key = input.nextKey();
      if (step == FixedStep::Save) key = singleKey('S');
      if (step == FixedStep::Load) key = singleKey('L');
      const MouseState mouse = input.nextMouse();
      window.setMouse(mouse);
      if (key.length != 0) window.pushKey(key);

      const auto start = std::chrono::steady_clock::now();
      const RunEnd end = runFrame(*viewer, window, services);
      const auto stop = std::chrono::steady_clock::now();
      if (step == FixedStep::None) {
        seconds += std::chrono::duration<double>(stop - start).count();
        ++timedFrames;
      }

      ASSERT_FALSE(end.ended) << "frame " << frame;
      const ViewState& view = viewer->view;
      ASSERT_TRUE(view.camX >= 0 && view.camX <= GridMaxX && view.camY >= 0 && view.camY <= GridMaxY)
          << "frame " << frame << ": camera (" << view.camX << "," << view.camY << ")";
      ASSERT_TRUE(view.scrollX >= -ScrollXLimit && view.scrollX <= ScrollXLimit)
          << "frame " << frame << ": scrollX " << view.scrollX;
      ASSERT_TRUE(view.editLevel >= view.lowestShownLevel && view.editLevel <= view.highestShownLevel)
          << "frame " << frame << ": editLevel " << view.editLevel;
      ASSERT_TRUE(view.brushKind >= LowestBrushKind && view.brushKind <= HighestBrushKind)
          << "frame " << frame << ": brushKind " << view.brushKind;
      if (step != FixedStep::None) {
        ASSERT_TRUE(fileHoldsGrid(worldPath, viewer->grid)) << "frame " << frame;
        ASSERT_NE(access((worldPath + ".tmp").c_str(), F_OK), 0) << "frame " << frame;
      }

      if (view.camX == 0 || view.camX == GridMaxX || view.camY == 0 || view.camY == GridMaxY) ++figures.edgeFrames;
      if ((mouse.buttons & 1) != 0 && mouse.x > MinimapHitEdge && mouse.y < MinimapHeight) ++figures.minimapJumps;
      if (frame + 1 == 1000) {
        figures.framesPerSecondAt1000 = timedFrames / seconds;
        figures.residentKiBAt1000 = residentKiB();
      }
    }
    figures.framesPerSecond = timedFrames / seconds;
    figures.residentKiB = residentKiB();

    window.pushKey(singleKey(EscapeKey));
    const RunEnd end = runFrame(*viewer, window, services);
    EXPECT_TRUE(end.ended);
    EXPECT_EQ(end.exitCode, 0);

    if (frames >= 1000) {
      std::printf("soak %s: after 1000 frames %.1f frames/s, VmRSS %ld KiB\n", name, figures.framesPerSecondAt1000,
                  figures.residentKiBAt1000);
    }
    std::printf("soak %s: after %ld frames %.1f frames/s, VmRSS %ld KiB; camera on an edge in %ld frames, "
                "%ld minimap jumps\n",
                name, frames, figures.framesPerSecond, figures.residentKiB, figures.edgeFrames, figures.minimapJumps);
    RecordProperty("frames_per_second", std::to_string(figures.framesPerSecond));
    RecordProperty("vmrss_kib", std::to_string(figures.residentKiB));
  }

  ScratchFolder folder{2 * GridBytes + (64u << 20)};  // the file and its temporary
  std::string worldPath;
  std::unique_ptr<Viewer> viewer = std::make_unique<Viewer>();
  HeadlessWindow window{WindowWidth, WindowHeight};
  Services services = replayServices(20261222);
};

TEST_F(SoakTest, GeneratedWorldStaysInBoundsThroughRandomInput) { soak(soakFrames(), 1, "generated world"); }

TEST_F(SoakTest, WorldOfRandomBytesStaysInBoundsThroughRandomInput) {
  ASSERT_TRUE(writeRandomWorld(worldPath, 77));
  window.pushKey(singleKey('L'));
  ASSERT_FALSE(runFrame(*viewer, window, services).ended);
  ASSERT_TRUE(fileHoldsGrid(worldPath, viewer->grid));
  soak(soakFrames(), 2, "random-bytes world");
}
}  // namespace
