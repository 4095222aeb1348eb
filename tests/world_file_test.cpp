// The world file: save and load round trips, the refusals that keep the world and the old file
// safe, links, the in-place fallback, failing and short transfers, and hostile file contents.
#include "viewer/world_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "png/png_decoder.h"
#include "viewer/scene_cache.h"
#include "mapped_file.h"
#include "png_file.h"
#include "restricted_child.h"
#include "scratch_folder.h"
#include "tool_runner.h"
#include "viewer_rig.h"

namespace {
constexpr std::uint8_t OldByte = 0xAB;
constexpr std::uint64_t RoomNeeded = 2 * GridBytes + (64u << 20);

struct OwnedGrid {
  BlockGrid grid;
  OwnedGrid() { createBlockGrid(grid); }
  ~OwnedGrid() { releaseBlockGrid(grid); }
  OwnedGrid(const OwnedGrid&) = delete;
  OwnedGrid& operator=(const OwnedGrid&) = delete;
};

// Every byte of the grid from a seeded generator, so any misplaced or missing byte shows.
void fillRandom(BlockGrid& grid, std::uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::size_t at = 0;
  for (; at + 8 <= GridBytes; at += 8) {
    const std::uint64_t word = engine();
    std::memcpy(grid.cells + at, &word, 8);
  }
  for (; at < GridBytes; ++at) grid.cells[at] = static_cast<std::uint8_t>(engine());
}

// A few marked cells in an otherwise empty grid: the first and last byte and one per column
// record of the first row, cheap to set and to compare.
void markSparse(BlockGrid& grid, std::uint8_t value) {
  grid.cells[0] = value;
  grid.cells[GridBytes - 1] = value;
  for (int x = 0; x < GridSizeX; x += 97) cellAt(grid, x, x % GridSizeY, 16) = value;
}

bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

ino_t inodeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

mode_t modeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

bool writeFilled(const std::string& path, std::size_t size, std::uint8_t byte) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<std::uint8_t> block(FileBlockBytes, byte);
  bool ok = true;
  for (std::size_t at = 0; ok && at < size; at += block.size()) {
    const std::size_t n = size - at < block.size() ? size - at : block.size();
    ok = writeFully(FileCalls{}, fd, block.data(), n, static_cast<std::int64_t>(at)) == 0;
  }
  return close(fd) == 0 && ok;
}

// The file starts with the whole grid; `size` is its exact expected length.
::testing::AssertionResult fileHoldsGrid(const std::string& path, const BlockGrid& grid, std::size_t size) {
  MappedFile file(path);
  if (file.bytes == nullptr) return ::testing::AssertionFailure() << path << " cannot be mapped";
  if (file.size != size) return ::testing::AssertionFailure() << path << " holds " << file.size << " bytes";
  if (std::memcmp(file.bytes, grid.cells, GridBytes) != 0) {
    return ::testing::AssertionFailure() << path << " differs from the grid";
  }
  return ::testing::AssertionSuccess();
}

// Every byte from `from` to `to` of the file (or of the grid) is `byte`.
bool allBytes(const std::uint8_t* bytes, std::size_t from, std::size_t to, std::uint8_t byte) {
  static std::vector<std::uint8_t> block;
  block.assign(1 << 20, byte);
  for (std::size_t at = from; at < to; at += block.size()) {
    const std::size_t n = to - at < block.size() ? to - at : block.size();
    if (std::memcmp(bytes + at, block.data(), n) != 0) return false;
  }
  return true;
}

::testing::AssertionResult fileFilled(const std::string& path, std::size_t size, std::uint8_t byte) {
  MappedFile file(path);
  if (file.bytes == nullptr) return ::testing::AssertionFailure() << path << " cannot be mapped";
  if (file.size != size) return ::testing::AssertionFailure() << path << " holds " << file.size << " bytes";
  if (!allBytes(file.bytes, 0, size, byte)) return ::testing::AssertionFailure() << path << " was changed";
  return ::testing::AssertionSuccess();
}

std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        names.emplace_back(entry->d_name);
      }
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Diagnostics into a file the test reads back; also works from a forked child.
struct Diagnostics {
  std::FILE* file = std::tmpfile();
  ~Diagnostics() {
    if (file != nullptr) std::fclose(file);
  }
  std::string text() {
    std::fflush(file);
    std::string out;
    std::rewind(file);
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
    return out;
  }
};

int lineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

WorldFileSettings settingsFor(const std::string& fileName, Diagnostics* diagnostics) {
  WorldFileSettings settings;
  settings.fileName = fileName.c_str();
  settings.diagnostics = diagnostics != nullptr ? diagnostics->file : nullptr;
  return settings;
}

// 0 when the call gave the expected answer; the grid must come back unchanged from a refusal.
int expectResult(bool result, bool want) { return result == want ? 0 : 1; }

// Each test gets its own folder with room for two grids, and an empty grid.
class WorldFile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (folder.path.empty()) GTEST_SKIP() << folder.skipReason;
    ASSERT_NE(g.grid.cells, nullptr);
    name = folder.at(WorldFileName);
  }
  // $ISOTERRA_WORLD_TEST_DIR, when set, tries another file system first.
  ScratchFolder folder{RoomNeeded, "ISOTERRA_WORLD_TEST_DIR"};
  OwnedGrid g;
  std::string name;  // TestMap.map in the folder
};

TEST_F(WorldFile, SaveThenLoadRestoresEveryCellAndKeepsTheView) {
  ViewerRig rig;
  ASSERT_TRUE(rig.ready());
  Viewer& v = rig.v();
  v.worldFile.fileName = name.c_str();
  v.grid.highestPoint = 41;
  v.stats.landCount = 1234;
  v.stats.landPercent = 12.5;
  fillRandom(v.grid, 7);
  v.view.camX = 300;
  v.view.camY = 200;

  ASSERT_FALSE(rig.frame(pointerAt(700, 300)).ended);
  ASSERT_FALSE(rig.frame(pointerAt(700, 300), singleKey('s')).ended);
  ASSERT_TRUE(fileHoldsGrid(name, v.grid, GridBytes));
  EXPECT_EQ(folderEntries(folder.path), std::vector<std::string>{WorldFileName});

  // Wreck the world, edit it, then load: every cell is back, flags and edits included.
  zeroBlockGrid(v.grid);
  ASSERT_FALSE(rig.frame(pointerAt(700, 300), singleKey('/')).ended);
  ASSERT_FALSE(rig.frame(pointerAt(700, 300), singleKey('l')).ended);
  EXPECT_TRUE(fileHoldsGrid(name, v.grid, GridBytes));
  EXPECT_EQ(v.view.camX, 300);
  EXPECT_EQ(v.view.camY, 200);
  EXPECT_EQ(v.grid.highestPoint, 41u);
  ASSERT_EQ(rig.titles.size(), 4u);
  for (const std::string& title : rig.titles) EXPECT_EQ(title, rig.titles[0]);
  EXPECT_EQ(rig.titles[0].rfind("Highest Peak =41   Land : 12.5%     Qty of Land: 1234    FPS=0", 0), 0u);
}

TEST_F(WorldFile, SavingTwiceWritesTheSameFile) {
  markSparse(g.grid, 5);
  Diagnostics diagnostics;
  const WorldFileSettings settings = settingsFor(name, &diagnostics);
  ASSERT_TRUE(saveWorld(g.grid, settings));
  ASSERT_TRUE(saveWorld(g.grid, settings));
  EXPECT_TRUE(fileHoldsGrid(name, g.grid, GridBytes));
  EXPECT_EQ(folderEntries(folder.path), std::vector<std::string>{WorldFileName});
  EXPECT_EQ(diagnostics.text(), "");
}

// The atomic save replaces the file, so a longer old file's tail does not survive.
TEST_F(WorldFile, SaveOverALongerFileLeavesExactlyTheGrid) {
  markSparse(g.grid, 6);
  ASSERT_TRUE(writeFilled(name, GridBytes + 4096, OldByte));
  ASSERT_EQ(chmod(name.c_str(), 0640), 0);
  ASSERT_TRUE(saveWorld(g.grid, settingsFor(name, nullptr)));
  EXPECT_TRUE(fileHoldsGrid(name, g.grid, GridBytes));
  EXPECT_EQ(modeOf(name), 0640u);

  // Loading a longer file reads only the grid's worth.
  ASSERT_TRUE(writeFilled(name, GridBytes + 4096, OldByte));
  ASSERT_TRUE(loadWorld(g.grid, settingsFor(name, nullptr)));
  EXPECT_TRUE(allBytes(g.grid.cells, 0, GridBytes, OldByte));
}

TEST_F(WorldFile, ShortFileFillsTheStartAndZeroesTheRest) {
  const struct {
    const char* name;
    std::size_t size;
  } rows[] = {{"the 1025 columns of x = 0", 132225}, {"one byte", 1}, {"all but one byte", GridBytes - 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(writeFilled(name, row.size, OldByte));
    markSparse(g.grid, 9);
    ASSERT_TRUE(loadWorld(g.grid, settingsFor(name, nullptr)));
    EXPECT_TRUE(allBytes(g.grid.cells, 0, row.size, OldByte));
    EXPECT_TRUE(allBytes(g.grid.cells, row.size, GridBytes, 0));
  }
  EXPECT_EQ(cellOffset(1, 0, HeightCell), 132225u);
}

// Each refusal leaves every cell as it was, creates nothing and says so in one line.
TEST_F(WorldFile, LoadRefusalsKeepTheWorld) {
  markSparse(g.grid, 3);
  const struct {
    const char* name;
    std::function<bool()> make;
    bool restricted;
  } rows[] = {
      {"missing", [] { return true; }, false},
      {"empty", [&] { return writeFilled(name, 0, 0); }, false},
      {"a folder", [&] { return mkdir(name.c_str(), 0755) == 0; }, false},
      {"a FIFO, which must not block", [&] { return mkfifo(name.c_str(), 0644) == 0; }, false},
      {"unreadable", [&] { return writeFilled(name, 1000, OldByte) && chmod(name.c_str(), 0) == 0; }, true},
      {"a dangling link", [&] { return symlink("nowhere.map", name.c_str()) == 0; }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(row.make());
    const std::vector<std::string> before = folderEntries(folder.path);
    Diagnostics diagnostics;
    const WorldFileSettings settings = settingsFor(name, &diagnostics);
    const int code = runRestricted(
        [&] {
          if (loadWorld(g.grid, settings)) return 1;
          OwnedGrid expected;
          markSparse(expected.grid, 3);
          return std::memcmp(expected.grid.cells, g.grid.cells, GridBytes) == 0 ? 0 : 2;
        },
        row.restricted);
    if (code == ChildCannotDrop) GTEST_SKIP() << "cannot drop the permission override in a child";
    EXPECT_EQ(code, 0) << "1: load reported success, 2: the grid changed";
    EXPECT_EQ(folderEntries(folder.path), before);
    const std::string text = diagnostics.text();
    EXPECT_EQ(lineCount(text), 1) << text;
    EXPECT_NE(text.find(name), std::string::npos) << text;
    nftw(name.c_str(), [](const char* p, const struct stat*, int t, struct FTW*) { return t == FTW_DP ? rmdir(p) : unlink(p); },
         4, FTW_DEPTH | FTW_PHYS);
  }
}

TEST_F(WorldFile, TransferSeamCopesWithShortCallsAndEintr) {
  markSparse(g.grid, 11);

  struct Flaky {
    int calls = 0;
  } flaky;
  WorldFileSettings settings = settingsFor(name, nullptr);
  settings.calls.context = &flaky;
  // Every third call is interrupted and the others move at most a third of what they are asked.
  settings.calls.write = [](void* context, int fd, const void* bytes, std::size_t count, off_t offset) -> ssize_t {
    if (++static_cast<Flaky*>(context)->calls % 3 == 0) {
      errno = EINTR;
      return -1;
    }
    return pwrite(fd, bytes, count / 3 + 1, offset);
  };
  settings.calls.read = [](void* context, int fd, void* bytes, std::size_t count, off_t offset) -> ssize_t {
    if (++static_cast<Flaky*>(context)->calls % 3 == 0) {
      errno = EINTR;
      return -1;
    }
    return pread(fd, bytes, count / 3 + 1, offset);
  };
  ASSERT_TRUE(saveWorld(g.grid, settings));
  EXPECT_TRUE(fileHoldsGrid(name, g.grid, GridBytes));
  EXPECT_GT(flaky.calls, 3 * static_cast<int>(GridBytes / FileBlockBytes));
  zeroBlockGrid(g.grid);
  ASSERT_TRUE(loadWorld(g.grid, settings));
  EXPECT_TRUE(fileHoldsGrid(name, g.grid, GridBytes));
}

struct FailingCalls {
  int failAt;      // the call, counting from 1, that fails
  int error;
  int calls = 0;
};

ssize_t failingWrite(void* context, int fd, const void* bytes, std::size_t count, off_t offset) {
  auto* f = static_cast<FailingCalls*>(context);
  if (++f->calls == f->failAt) {
    errno = f->error;
    return -1;
  }
  return pwrite(fd, bytes, count, offset);
}

ssize_t failingRead(void* context, int fd, void* bytes, std::size_t count, off_t offset) {
  auto* f = static_cast<FailingCalls*>(context);
  if (++f->calls == f->failAt) {
    errno = f->error;
    return -1;
  }
  return pread(fd, bytes, count, offset);
}

// A write that fails part-way, and a file-size limit that refuses the save outright: the old
// file stays byte for byte and no temporary file is left.
TEST_F(WorldFile, FailedSaveLeavesTheOldFile) {
  markSparse(g.grid, 12);
  const struct {
    const char* name;
    int failAt;
    int error;
    bool sizeLimit;
  } rows[] = {
      {"the first write fails", 1, EIO, false},
      {"a write part-way fails", 7, ENOSPC, false},
      {"the last write fails", static_cast<int>(GridBytes / FileBlockBytes) + 1, EDQUOT, false},
      {"a file-size limit", 0, 0, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(writeFilled(name, GridBytes, OldByte));
    Diagnostics diagnostics;
    FailingCalls failing{row.failAt, row.error};
    WorldFileSettings settings = settingsFor(name, &diagnostics);
    settings.calls = FileCalls{failingWrite, systemRead, &failing};
    const int code = runRestricted(
        [&] {
          if (row.sizeLimit) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{64u << 20, 64u << 20};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
          }
          return expectResult(saveWorld(g.grid, settings), false);
        },
        false);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(fileFilled(name, GridBytes, OldByte));
    EXPECT_EQ(folderEntries(folder.path), std::vector<std::string>{WorldFileName});
    const std::string text = diagnostics.text();
    EXPECT_EQ(lineCount(text), 1) << text;
    EXPECT_NE(text.find(name), std::string::npos) << text;
  }
}

// A read failing on the first call yields no byte and keeps the world; one failing later has
// already filled the start, so the rest is cleared and the failure reported.
TEST_F(WorldFile, FailedReadIsReported) {
  ASSERT_TRUE(writeFilled(name, GridBytes, OldByte));
  const struct {
    const char* name;
    int failAt;
    std::size_t filled;  // bytes of the file that reach the grid
    bool keepsWorld;
  } rows[] = {{"first read", 1, 0, true}, {"third read", 3, 2 * FileBlockBytes, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    markSparse(g.grid, 4);
    Diagnostics diagnostics;
    FailingCalls failing{row.failAt, EIO};
    WorldFileSettings settings = settingsFor(name, &diagnostics);
    settings.calls = FileCalls{systemWrite, failingRead, &failing};
    EXPECT_FALSE(loadWorld(g.grid, settings));
    if (row.keepsWorld) {
      EXPECT_EQ(g.grid.cells[0], 4);
      EXPECT_EQ(g.grid.cells[GridBytes - 1], 4);
    } else {
      EXPECT_TRUE(allBytes(g.grid.cells, 0, row.filled, OldByte));
      EXPECT_TRUE(allBytes(g.grid.cells, row.filled, GridBytes, 0));
    }
    EXPECT_EQ(lineCount(diagnostics.text()), 1);
  }
}

TEST_F(WorldFile, SaveRefusalsWriteNothing) {
  markSparse(g.grid, 13);
  const std::string sub = folder.at("locked");
  const std::string subName = sub + "/" + WorldFileName;
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);

  // A read-only file opens only for reading, so nothing is written.
  ASSERT_TRUE(writeFilled(name, 1000, OldByte));
  ASSERT_EQ(chmod(name.c_str(), 0444), 0);
  Diagnostics diagnostics;
  const WorldFileSettings settings = settingsFor(name, &diagnostics);
  int code = runRestricted([&] { return expectResult(saveWorld(g.grid, settings), false); });
  if (code == ChildCannotDrop) GTEST_SKIP() << "cannot drop the permission override in a child";
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(fileFilled(name, 1000, OldByte));
  EXPECT_EQ(modeOf(name), 0444u);
  EXPECT_EQ(lineCount(diagnostics.text()), 1);

  // A read-only folder without the file: no temporary file and nothing to write over.
  ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
  const WorldFileSettings inLocked = settingsFor(subName, nullptr);
  code = runRestricted([&] { return expectResult(saveWorld(g.grid, inLocked), false); });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(folderEntries(sub).empty());

  // A folder in the way is not a file to replace.
  ASSERT_EQ(chmod(name.c_str(), 0644), 0);
  ASSERT_EQ(unlink(name.c_str()), 0);
  ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
  EXPECT_FALSE(saveWorld(g.grid, settingsFor(name, nullptr)));
  EXPECT_TRUE(folderEntries(name).empty());
}

// With no room for a temporary file, an existing writable file is written over from offset 0,
// without truncating: the same file, its tail kept.
TEST_F(WorldFile, ReadOnlyFolderFallsBackToWritingInPlace) {
  markSparse(g.grid, 14);
  const std::string sub = folder.at("locked");
  const std::string locked = sub + "/" + WorldFileName;
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  ASSERT_TRUE(writeFilled(locked, GridBytes + 100, OldByte));
  ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
  const ino_t inode = inodeOf(locked);
  Diagnostics diagnostics;
  const WorldFileSettings settings = settingsFor(locked, &diagnostics);
  const int code = runRestricted([&] { return expectResult(saveWorld(g.grid, settings), true); });
  if (code == ChildCannotDrop) GTEST_SKIP() << "cannot drop the permission override in a child";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(inodeOf(locked), inode);
  MappedFile file(locked);
  ASSERT_NE(file.bytes, nullptr);
  ASSERT_EQ(file.size, GridBytes + 100);
  EXPECT_EQ(std::memcmp(file.bytes, g.grid.cells, GridBytes), 0);
  EXPECT_TRUE(allBytes(file.bytes, GridBytes, GridBytes + 100, OldByte));
  EXPECT_EQ(folderEntries(sub), std::vector<std::string>{WorldFileName});
  EXPECT_EQ(diagnostics.text(), "");
}

struct RefusedCreate {
  int error;
};

int refusingCreate(void* context, const char*, mode_t) {
  errno = static_cast<RefusedCreate*>(context)->error;
  return -1;
}

// Only a folder that refuses new files for permission reasons lets the save write in place;
// every other failure to make the temporary file refuses the save, so the old world stays
// whole (writing over it would tear it if the write failed or the process died part-way).
TEST_F(WorldFile, OtherTemporaryFileFailuresRefuseTheSave) {
  markSparse(g.grid, 17);
  const std::string temporary = name + TemporarySuffix;
  const struct {
    const char* name;
    int createError;  // 0: the real create, with a folder in the way
  } rows[] = {
      {"a folder with a file in it holds the temporary name", 0},
      {"no space or no inodes left", ENOSPC},
      {"over the disk quota", EDQUOT},
      {"out of file descriptors", EMFILE},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(writeFilled(name, 1000, OldByte));
    RefusedCreate refused{row.createError};
    Diagnostics diagnostics;
    WorldFileSettings settings = settingsFor(name, &diagnostics);
    if (row.createError != 0) {
      settings.calls.create = refusingCreate;
      settings.calls.context = &refused;
    } else {
      ASSERT_EQ(mkdir(temporary.c_str(), 0755), 0);
      ASSERT_TRUE(writeFilled(temporary + "/x", 10, OldByte));
    }
    EXPECT_FALSE(saveWorld(g.grid, settings));
    EXPECT_TRUE(fileFilled(name, 1000, OldByte));
    const std::string text = diagnostics.text();
    EXPECT_EQ(lineCount(text), 1) << text;
    EXPECT_NE(text.find(name), std::string::npos) << text;
    EXPECT_NE(text.find(std::strerror(row.createError != 0 ? row.createError : EISDIR)), std::string::npos) << text;
    EXPECT_NE(text.find("the old file is untouched"), std::string::npos) << text;
    if (row.createError == 0) {
      EXPECT_EQ(folderEntries(temporary), std::vector<std::string>{"x"});
      ASSERT_EQ(unlink((temporary + "/x").c_str()), 0);
      ASSERT_EQ(rmdir(temporary.c_str()), 0);
    }
  }
}

// The same on a real file system out of inodes: a tmpfs of a few inodes, mounted in a private
// mount namespace of a child (so nothing outlives it), where the old code wrote over the old
// world in place.
TEST_F(WorldFile, OutOfInodesOnARealFileSystemRefusesTheSave) {
  markSparse(g.grid, 19);
  const std::string mountPoint = folder.at("small");
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  const std::string inSmall = mountPoint + "/" + WorldFileName;
  Diagnostics diagnostics;
  const WorldFileSettings settings = settingsFor(inSmall, &diagnostics);
  const int code = runRestricted(
      [&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=4m,nr_inodes=4") != 0)
          return ChildCannotDrop;
        if (!writeFilled(inSmall, 1000, OldByte)) return 3;
        for (int i = 0;; ++i) {
          const std::string filler = mountPoint + "/f" + std::to_string(i);
          const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
          if (fd < 0) break;
          close(fd);
        }
        if (saveWorld(g.grid, settings)) return 1;
        return fileFilled(inSmall, 1000, OldByte) ? 0 : 2;
      },
      false);
  if (code == ChildCannotDrop) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  EXPECT_EQ(code, 0) << "1: the save reported success, 2: the old file changed";
  const std::string text = diagnostics.text();
  EXPECT_EQ(lineCount(text), 1) << text;
  EXPECT_NE(text.find(std::strerror(ENOSPC)), std::string::npos) << text;
}

// Run by root over another user's private file, the new file is still that user's: the owner
// and group are given to it before the rename, then the permissions.
TEST_F(WorldFile, SaveKeepsTheOldFilesOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  markSparse(g.grid, 18);
  ASSERT_TRUE(writeFilled(name, 1000, OldByte));
  ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(name.c_str(), 0600), 0);
  ASSERT_TRUE(saveWorld(g.grid, settingsFor(name, nullptr)));
  struct stat info {};
  ASSERT_EQ(stat(name.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_TRUE(fileHoldsGrid(name, g.grid, GridBytes));
}

// The save writes the file a link names and keeps the link, also when that file is new.
TEST_F(WorldFile, SaveThroughALinkWritesItsTarget) {
  markSparse(g.grid, 15);
  const std::string maps = folder.at("maps");
  ASSERT_EQ(mkdir(maps.c_str(), 0755), 0);
  const struct {
    const char* name;
    const char* link;     // what TestMap.map holds
    const char* second;   // a link in maps/ to the real file, or null
    const char* target;   // where the grid must land
    bool targetExists;
  } rows[] = {
      {"relative link to an existing file", "maps/real.map", nullptr, "maps/real.map", true},
      {"link to a file that does not exist yet", "maps/new.map", nullptr, "maps/new.map", false},
      {"a chain, relative to each link's folder", "maps/hop.map", "real.map", "maps/real.map", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string target = folder.at(row.target);
    unlink(name.c_str());
    unlink(target.c_str());
    unlink(folder.at("maps/hop.map").c_str());
    if (row.targetExists) {
      ASSERT_TRUE(writeFilled(target, 1000, OldByte));
      ASSERT_EQ(chmod(target.c_str(), 0604), 0);
    }
    ASSERT_EQ(symlink(row.link, name.c_str()), 0);
    if (row.second != nullptr) {
      ASSERT_EQ(symlink(row.second, folder.at("maps/hop.map").c_str()), 0);
    }

    ASSERT_TRUE(saveWorld(g.grid, settingsFor(name, nullptr)));
    EXPECT_TRUE(fileHoldsGrid(target, g.grid, GridBytes));
    if (row.targetExists) {
      EXPECT_EQ(modeOf(target), 0604u);
    }
    char held[PathCapacity] = {};
    ASSERT_GT(readlink(name.c_str(), held, sizeof held - 1), 0);
    EXPECT_STREQ(held, row.link);
    EXPECT_FALSE(exists(target + TemporarySuffix));
    EXPECT_FALSE(exists(name + TemporarySuffix));

    zeroBlockGrid(g.grid);
    ASSERT_TRUE(loadWorld(g.grid, settingsFor(name, nullptr)));
    EXPECT_TRUE(fileHoldsGrid(target, g.grid, GridBytes));
  }
}

// A stale "<target>.tmp" is replaced, never written through: a link there leaves its file alone.
TEST_F(WorldFile, StaleTemporaryNameIsReplaced) {
  markSparse(g.grid, 16);
  const std::string temporary = name + TemporarySuffix;
  const std::string victim = folder.at("victim");

  ASSERT_TRUE(writeFilled(victim, 5000, OldByte));
  ASSERT_EQ(symlink("victim", temporary.c_str()), 0);
  ASSERT_TRUE(saveWorld(g.grid, settingsFor(name, nullptr)));
  EXPECT_TRUE(fileFilled(victim, 5000, OldByte));
  EXPECT_TRUE(fileHoldsGrid(name, g.grid, GridBytes));
  EXPECT_FALSE(exists(temporary));

  ASSERT_TRUE(writeFilled(temporary, GridBytes + 10, OldByte));
  ASSERT_TRUE(saveWorld(g.grid, settingsFor(name, nullptr)));
  EXPECT_TRUE(fileHoldsGrid(name, g.grid, GridBytes));
  EXPECT_EQ(folderEntries(folder.path), (std::vector<std::string>{WorldFileName, "victim"}));
}

// The folder's save lock as another program holding it would: its own open file description.
struct HeldFolderLock {
  int fd = -1;
  explicit HeldFolderLock(const std::string& folder) {
    fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_EX) != 0) release();
  }
  ~HeldFolderLock() { release(); }
  void release() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  HeldFolderLock(const HeldFolderLock&) = delete;
  HeldFolderLock& operator=(const HeldFolderLock&) = delete;
};

// While another program's save holds the folder's lock, a save waits and leaves that save's
// temporary file alone: it is being written. Once the other save has renamed its file into
// place and let go, this one replaces that file, with the owner and mode it left.
TEST_F(WorldFile, SaveWaitsForAnotherProgramsSaveAndLeavesItsTemporaryFile) {
  markSparse(g.grid, 20);
  ASSERT_TRUE(writeFilled(name, 1000, OldByte));
  const std::string temporary = name + TemporarySuffix;
  HeldFolderLock other(folder.path);
  ASSERT_GE(other.fd, 0) << std::strerror(errno);
  ASSERT_TRUE(writeFilled(temporary, 2000, OldByte + 1));
  ASSERT_EQ(chmod(temporary.c_str(), 0604), 0);
  const ino_t live = inodeOf(temporary);

  Diagnostics diagnostics;
  const WorldFileSettings settings = settingsFor(name, &diagnostics);
  std::atomic<bool> done{false};
  bool saved = false;
  std::thread saver([&] {
    saved = saveWorld(g.grid, settings);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done) << "the save did not wait for the lock";
  EXPECT_EQ(inodeOf(temporary), live) << "the save replaced a live temporary file";
  EXPECT_TRUE(fileFilled(temporary, 2000, OldByte + 1));
  EXPECT_TRUE(fileFilled(name, 1000, OldByte));

  ASSERT_EQ(rename(temporary.c_str(), name.c_str()), 0);
  other.release();
  saver.join();
  EXPECT_TRUE(saved);
  EXPECT_TRUE(fileHoldsGrid(name, g.grid, GridBytes));
  EXPECT_EQ(modeOf(name), 0604u);
  EXPECT_EQ(folderEntries(folder.path), std::vector<std::string>{WorldFileName});
  EXPECT_EQ(diagnostics.text(), "");
}

// A lock that is never let go costs a bounded wait: the save is refused in one line that says
// why, and nothing is written or created.
TEST_F(WorldFile, SaveGivesUpOnALockHeldTooLong) {
  markSparse(g.grid, 21);
  ASSERT_TRUE(writeFilled(name, 1000, OldByte));
  HeldFolderLock other(folder.path);
  ASSERT_GE(other.fd, 0) << std::strerror(errno);
  Diagnostics diagnostics;
  WorldFileSettings settings = settingsFor(name, &diagnostics);
  settings.lockWait.limitMilliseconds = 50;
  EXPECT_FALSE(saveWorld(g.grid, settings));
  EXPECT_TRUE(fileFilled(name, 1000, OldByte));
  EXPECT_EQ(folderEntries(folder.path), std::vector<std::string>{WorldFileName});
  const std::string text = diagnostics.text();
  EXPECT_EQ(text, "isoterra: cannot save \"" + name +
                      "\": waited 0.05 s for the save lock of its folder without getting it; nothing is written\n");
}

// A folder the user may write but not read (0300) can be neither locked nor synced. The
// temporary file's own lock tells a stale one, which is reused, so killed saves leave nothing
// that the next save does not clear, from one held by a save under way, which is left alone
// (this save then takes a name of its own and removes it). The save succeeds and says that
// its folder could not be synced.
TEST_F(WorldFile, UnreadableFolderSavesAndSaysItCannotSync) {
  markSparse(g.grid, 22);
  const std::string sub = folder.at("unreadable");
  const std::string inSub = sub + "/" + WorldFileName;
  const std::string temporary = inSub + TemporarySuffix;
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  ASSERT_TRUE(writeFilled(inSub, 1000, OldByte));
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "a temporary file held by a save under way" : "a stale temporary file");
    ASSERT_TRUE(writeFilled(temporary, 2000, OldByte + 1));
    const int other = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    if (held) {
      ASSERT_EQ(flock(other, LOCK_EX), 0);
    }
    ASSERT_EQ(chmod(sub.c_str(), 0300), 0);
    Diagnostics diagnostics;
    const WorldFileSettings settings = settingsFor(inSub, &diagnostics);
    const int code = runRestricted([&] {
      FolderLock lock;
      if (lockFolderOf(inSub.c_str(), LockWait{}, lock) != EACCES) return 3;
      return expectResult(saveWorld(g.grid, settings), true);
    });
    close(other);
    // Readable again, so that the folder can be looked at and removed without root's override.
    ASSERT_EQ(chmod(sub.c_str(), 0755), 0);
    if (code == ChildCannotDrop) GTEST_SKIP() << "cannot drop the permission override in a child";
    EXPECT_EQ(code, 0) << "1: the save reported failure, 3: the folder could be locked after all";
    EXPECT_TRUE(fileHoldsGrid(inSub, g.grid, GridBytes));
    EXPECT_EQ(fileFilled(temporary, 2000, OldByte + 1), held);
    std::vector<std::string> left = {WorldFileName};
    if (held) left.push_back(std::string(WorldFileName) + TemporarySuffix);
    EXPECT_EQ(folderEntries(sub), left);
    EXPECT_EQ(diagnostics.text(), "isoterra: saved \"" + inSub +
                                      "\", but its folder cannot be opened to sync it (Permission denied): a crash "
                                      "soon after may lose the save\n");
    unlink(temporary.c_str());
  }
}

void loadSprites(Viewer& viewer) {
  for (const SpriteFile& sprite : SpriteFiles) {
    const std::string path = std::string(ISOTERRA_SOURCE_DIR) + "/assets/" + sprite.path;
    viewer.images.slots[sprite.slot] = loadPngImage(path.c_str());
  }
  prepareSceneCache(viewer.sceneCache, viewer.images);
}

// Bytes nobody checked: heights past 60, kinds without an image or of 100 and more, flags
// everywhere. Frames over them, at the grid's corners and with the camera jumped off the
// grid, must stay inside the grid and the image table (the sanitizer build watches).
TEST_F(WorldFile, RandomBytesLoadAndDraw) {
  ViewerRig rig;
  ASSERT_TRUE(rig.ready());
  Viewer& v = rig.v();
  loadSprites(v);
  v.worldFile.fileName = name.c_str();
  fillRandom(v.grid, 99);
  ASSERT_TRUE(saveWorld(v.grid, v.worldFile));
  zeroBlockGrid(v.grid);
  ASSERT_FALSE(rig.frame(pointerAt(700, 300), singleKey('L')).ended);
  ASSERT_TRUE(fileHoldsGrid(name, v.grid, GridBytes));

  const struct {
    std::int32_t camX, camY;
  } cameras[] = {{0, 0}, {2048, 1024}, {2048, 0}, {0, 1024}, {1024, 512}};
  for (const auto& camera : cameras) {
    SCOPED_TRACE(testing::Message() << camera.camX << "," << camera.camY);
    v.view.camX = camera.camX;
    v.view.camY = camera.camY;
    ASSERT_FALSE(rig.frame(pointerAt(2048, 1024), singleKey('/')).ended);
    ASSERT_FALSE(rig.frame(noPointer(), singleKey(' ')).ended);
  }
  // A pointer far beyond the window drags the camera off the grid; the next frame draws there.
  ASSERT_FALSE(rig.frame(pointerAt(1000000, -1000000, 1), extendedKey('M')).ended);
  EXPECT_EQ(v.view.camX, 3996580);
  EXPECT_EQ(v.view.camY, -4000000);
  ASSERT_FALSE(rig.frame(pointerAt(5, 5)).ended);
}

// The runner as outside tests drive it: move, scroll, edit, save, edit again, load, quit.
TEST_F(WorldFile, ScriptedRunSavesEditsAndLoadsThemBack) {
  const std::string script = folder.at("edit.script");
  {
    std::ofstream out(script);
    out << "# move, scroll, place two blocks, save\n"
           "frame 700 300 0 ff4d\n"
           "frame 700 300 0 67\n"
           "frame 700 300 0 2f\n"
           "frame 701 300 0 2e\n"
           "frame 701 300 0 2f\n"
           "frame 20 30 0 53\n"
           "# erase one, place another, then load: both undone\n"
           "frame 700 300 0 20\n"
           "frame 702 300 0 2f\n"
           "frame 2049 0 0 2f\n"
           "frames 2 -1 -1 -1 6c\n"
           "frame 0 0 0 71\n"
           "frame 0 0 0 1b\n"
           "frame 0 0 0 53\n";
  }
  const ToolResult ran = runToolProcess({"run", "--seed", "5", "--script", "edit.script", "--titles", "titles.txt",
                                         "--world", "end.world"},
                                        {folder.path, "", folder.at("err.txt")});
  ASSERT_EQ(ran.exitCode, 0) << ran.err;

  const std::string saved = folder.at(WorldFileName);
  MappedFile file(saved);
  MappedFile end(folder.at("end.world"));
  ASSERT_NE(file.bytes, nullptr);
  ASSERT_NE(end.bytes, nullptr);
  ASSERT_EQ(file.size, GridBytes);
  ASSERT_EQ(end.size, GridBytes);
  EXPECT_EQ(std::memcmp(file.bytes, end.bytes, GridBytes), 0);
  EXPECT_EQ(end.bytes[cellOffset(700, 300, 16)], Dirt);
  EXPECT_EQ(end.bytes[cellOffset(701, 300, 16)], Grass);
  EXPECT_FALSE(exists(saved + TemporarySuffix));

  // After the generation run's progress titles, one title per frame, the Escape frame's
  // included (its title is set before the key is read); the frame after it never runs.
  std::vector<std::string> titles;
  std::stringstream lines(readWhole(folder.at("titles.txt")));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Highest Peak =", 0) == 0) titles.push_back(line);
  }
  ASSERT_EQ(titles.size(), 13u);
  const std::string expectedMouse[] = {"(700,300)  Buttons:    ", "(700,300)  Buttons:    ",
                                       "(700,300)  Buttons:    ", "(701,300)  Buttons:    ",
                                       "(701,300)  Buttons:    ", "(20,30)  Buttons:    ",
                                       "(700,300)  Buttons:    ", "(702,300)  Buttons:    ",
                                       "(2049,0)  Buttons:    ", "(-1,-1)  Buttons: LRM   ",
                                       "(-1,-1)  Buttons: LRM   ", "(0,0)  Buttons:    ", "(0,0)  Buttons:    "};
  const std::string statistics = titles[0].substr(0, titles[0].find("    FPS="));
  for (std::size_t i = 0; i < titles.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(titles[i].rfind(statistics + "    FPS=0     Mouse ", 0), 0u) << titles[i];
    EXPECT_NE(titles[i].find(expectedMouse[i]), std::string::npos) << titles[i];
  }
}
}  // namespace
