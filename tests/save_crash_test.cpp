// The save under hostile conditions, through isoterra-tool on the real code: killed with
// SIGKILL at many moments of a save, two programs saving into one folder at once, and saving
// onto a full file system. Afterwards the world file must be, byte for byte, the old world or
// a whole new one, and no temporary file may outlive the next save.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mapped_file.h"
#include "scratch_folder.h"
#include "tool_runner.h"
#include "world/block_grid.h"

namespace {
using Seconds = std::chrono::duration<double>;
using SteadyClock = std::chrono::steady_clock;

// The old world: bytes no generation run could produce, so a torn file cannot pass for either.
std::uint64_t splitMix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void fillOldWorld(std::vector<std::uint8_t>& block, std::uint64_t& state) {
  for (std::size_t at = 0; at < block.size(); at += 8) {
    const std::uint64_t word = splitMix(state);
    std::memcpy(block.data() + at, &word, 8);
  }
}

constexpr std::size_t StreamBlock = std::size_t{8} << 20;

bool writeOldWorld(const std::string& path, std::uint64_t seed) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<std::uint8_t> block(StreamBlock);
  bool ok = true;
  for (std::size_t at = 0; ok && at < GridBytes; at += block.size()) {
    fillOldWorld(block, seed);
    const std::size_t n = GridBytes - at < block.size() ? GridBytes - at : block.size();
    ok = write(fd, block.data(), n) == static_cast<ssize_t>(n);
  }
  return close(fd) == 0 && ok;
}

bool holdsOldWorld(const std::string& path, std::uint64_t seed) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<std::uint8_t> expected(StreamBlock), got(StreamBlock);
  std::size_t at = 0;
  bool same = true;
  while (same) {
    const ssize_t n = read(fd, got.data(), got.size());
    if (n <= 0) break;
    fillOldWorld(expected, seed);
    same = at + static_cast<std::size_t>(n) <= GridBytes && std::memcmp(got.data(), expected.data(), n) == 0;
    at += static_cast<std::size_t>(n);
  }
  close(fd);
  return same && at == GridBytes;
}

bool sameBytes(const std::string& a, const std::string& b) {
  const MappedFile x(a), y(b);
  return x.bytes != nullptr && y.bytes != nullptr && x.size == y.size && std::memcmp(x.bytes, y.bytes, x.size) == 0;
}

bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

ino_t inodeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out.flush());
}

// Starts the tool in `folder` with standard error added to `log`; -1 when it cannot be started.
pid_t startTool(const std::string& folder, const std::vector<std::string>& args, const std::string& log) {
  ToolRunOptions options(folder, "", log);
  options.appendErr = true;
  return startProcess(args, options);
}

std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

constexpr const char* SaveScript = "gen 71\nframe 0 0 0 53\n";  // Q cuts generation short; S saves
constexpr std::uint64_t OldWorldSeed = 0x5eed;

enum class Outcome { OldWorld, NewWorld, OtherWorld, Missing, Torn };

const char* outcomeName(Outcome o) {
  switch (o) {
    case Outcome::OldWorld: return "the old world";
    case Outcome::NewWorld: return "the new world";
    case Outcome::OtherWorld: return "the other program's world";
    case Outcome::Missing: return "missing";
    case Outcome::Torn: return "torn";
  }
  return "?";
}

// What one run looked like from outside: when the temporary file appeared and went, and how
// the run ended.
struct RunWatch {
  double tmpAppeared = -1;
  double tmpGone = -1;
  double ended = -1;
  int status = 0;
  bool killed = false;
};

class SaveCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!folder.ready()) GTEST_SKIP() << folder.skipReason;
    world = folder.at("TestMap.map");
    temporary = world + ".tmp";
    oldCopy = folder.at("old.world");
    newCopy = folder.at("new.world");
    otherCopy = folder.at("other.world");
    log = folder.at("tool.log");
    ASSERT_TRUE(writeText(folder.at("save.txt"), SaveScript));
    ASSERT_TRUE(writeOldWorld(oldCopy, OldWorldSeed));
  }

  // The old world in place: a hard link to the pristine copy costs nothing, and a save that
  // wrote through it instead of replacing it would change the copy too, which the end checks.
  void putOldWorld() {
    if (inodeOf(world) == inodeOf(oldCopy)) return;
    unlink(world.c_str());
    ASSERT_EQ(link(oldCopy.c_str(), world.c_str()), 0) << std::strerror(errno);
  }

  Outcome outcome() {
    if (!exists(world)) return Outcome::Missing;
    if (sameBytes(world, oldCopy)) return Outcome::OldWorld;
    if (sameBytes(world, newCopy)) return Outcome::NewWorld;
    if (sameBytes(world, otherCopy)) return Outcome::OtherWorld;
    return Outcome::Torn;
  }

  // Runs the save script; with killAfterTmp >= 0 the run gets SIGKILL that many seconds after
  // its temporary file appears, with killAt >= 0 that many seconds after its start.
  RunWatch watchRun(const std::vector<std::string>& extra, double killAfterTmp, double killAt) {
    std::vector<std::string> args = {"run", "--seed", "4242", "--script", "save.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunWatch watch;
    // A stale temporary file from a killed run does not count as this run's until replaced.
    const ino_t stale = exists(temporary) ? inodeOf(temporary) : 0;
    const auto start = SteadyClock::now();
    const pid_t pid = startTool(folder.path, args, log);
    if (pid < 0) return watch;
    double deadline = killAt;
    for (;;) {
      const double now = Seconds(SteadyClock::now() - start).count();
      const bool tmp = exists(temporary) && (stale == 0 || inodeOf(temporary) != stale);
      if (tmp && watch.tmpAppeared < 0) {
        watch.tmpAppeared = now;
        if (killAfterTmp >= 0) deadline = now + killAfterTmp;
      }
      if (!tmp && watch.tmpAppeared >= 0 && watch.tmpGone < 0) watch.tmpGone = now;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        watch.status = status;
        watch.ended = now;
        return watch;
      }
      if (deadline >= 0 && now >= deadline) {
        kill(pid, SIGKILL);
        watch.status = waitStatusOf(pid);
        watch.killed = WIFSIGNALED(watch.status) && WTERMSIG(watch.status) == SIGKILL;
        watch.ended = now;
        return watch;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }

  void checkNextSave() {
    putOldWorld();
    const RunWatch next = watchRun({}, -1, -1);
    EXPECT_TRUE(WIFEXITED(next.status) && WEXITSTATUS(next.status) == 0) << describeStatus(next.status);
    EXPECT_EQ(outcome(), Outcome::NewWorld);
    EXPECT_FALSE(exists(temporary)) << "the save after a killed one left its temporary file";
  }

  // Three references, the file and two temporary files.
  ScratchFolder folder{6 * GridBytes + (64u << 20)};
  std::string world, temporary, oldCopy, newCopy, otherCopy, log;
};

TEST_F(SaveCrashTest, KilledSavesLeaveTheOldOrTheNewWorldAndTheNextSaveCleansUp) {
  // An undisturbed run first: it gives the new world's bytes and how long a save takes.
  putOldWorld();
  const RunWatch calibration = watchRun({"--world", "new.world"}, -1, -1);
  ASSERT_TRUE(WIFEXITED(calibration.status) && WEXITSTATUS(calibration.status) == 0)
      << describeStatus(calibration.status) << "\n" << readWhole(log);
  ASSERT_EQ(outcome(), Outcome::NewWorld);
  ASSERT_FALSE(exists(temporary));
  ASSERT_FALSE(sameBytes(oldCopy, newCopy));
  const double saveSeconds =
      calibration.tmpGone > calibration.tmpAppeared ? calibration.tmpGone - calibration.tmpAppeared : 0.2;
  const double runSeconds = calibration.tmpGone > 0 ? calibration.tmpGone : calibration.ended;

  constexpr int WantedInterruptions = 50;
  constexpr int MostKills = 80;
  std::mt19937_64 rng(20261222);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int kills = 0, interrupted = 0, keptOld = 0, becameNew = 0, killedBeforeSave = 0, finishedFirst = 0;
  int temporariesLeft = 0, nextSavesChecked = 0, lostOrTorn = 0;
  while (interrupted < WantedInterruptions && kills < MostKills) {
    putOldWorld();
    // Mostly a moment inside the save (a little past it too); now and then any moment at all.
    const bool inSave = unit(rng) < 0.9;
    const RunWatch run = inSave ? watchRun({}, unit(rng) * saveSeconds * 1.2, -1)
                                : watchRun({}, -1, unit(rng) * runSeconds * 1.1);
    const Outcome after = outcome();
    if (run.killed) {
      ++kills;
      if (run.tmpAppeared >= 0) ++interrupted;
      else ++killedBeforeSave;
    } else {
      ++finishedFirst;
      EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << describeStatus(run.status);
    }
    if (after == Outcome::OldWorld) ++keptOld;
    if (after == Outcome::NewWorld) ++becameNew;
    if (after != Outcome::OldWorld && after != Outcome::NewWorld) {
      ++lostOrTorn;
      ADD_FAILURE() << "after a run ended by " << describeStatus(run.status) << " the world file is "
                    << outcomeName(after);
      putOldWorld();
    }
    // The next save must replace a stale temporary file and leave none. A whole save costs
    // half a second, so every fifth one is let through; the others start the next killed run
    // with the stale file in the way.
    if (exists(temporary) && temporariesLeft++ % 5 == 0) {
      checkNextSave();
      ++nextSavesChecked;
    }
  }
  if (exists(temporary)) {
    checkNextSave();
    ++nextSavesChecked;
  }
  // Nothing may have written through the hard link into the pristine copy.
  EXPECT_TRUE(holdsOldWorld(oldCopy, OldWorldSeed));
  EXPECT_GE(interrupted, WantedInterruptions);
  EXPECT_EQ(lostOrTorn, 0);
  std::printf("kill -9: %d kills (%d saves interrupted, %d before the save began), %d runs finished first; "
              "afterwards %d times the old world, %d times the new one, %d lost or torn; %d temporary files "
              "left by kills, %d next saves checked; a save took %.3f s of a %.3f s run\n",
              kills, interrupted, killedBeforeSave, finishedFirst, keptOld, becameNew, lostOrTorn,
              temporariesLeft, nextSavesChecked, saveSeconds, runSeconds);
}

// One of two programs saving into one folder: when it starts and when it is killed, in
// seconds from the start of the round (-1: never), and how it ended.
struct Racer {
  std::vector<std::string> args;
  std::string log;
  double startAt = 0;
  double killAt = -1;
  pid_t pid = -1;
  int status = 0;
  bool killed = false;
};

void race(const std::string& folder, std::vector<Racer>& racers) {
  const auto start = SteadyClock::now();
  std::size_t running = racers.size();
  while (running > 0) {
    const double now = Seconds(SteadyClock::now() - start).count();
    for (Racer& r : racers) {
      if (r.pid < 0 && now >= r.startAt) {
        unlink(r.log.c_str());
        r.pid = startTool(folder, r.args, r.log);
        if (r.pid < 0) --running;
        continue;
      }
      if (r.pid <= 0) continue;
      int status = 0;
      if (waitpid(r.pid, &status, WNOHANG) == r.pid) {
        r.status = status;
        r.pid = 0;
        --running;
      } else if (r.killAt >= 0 && now >= r.killAt) {
        kill(r.pid, SIGKILL);
        r.status = waitStatusOf(r.pid);
        r.killed = WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL;
        r.pid = 0;
        --running;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

std::vector<std::string> temporaryNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (std::strstr(entry->d_name, ".tmp") != nullptr) names.emplace_back(entry->d_name);
    }
    closedir(dir);
  }
  return names;
}

// Two programs in one folder press S at nearly the same moment, now and then one of them or
// both killed at a random moment. The name must hold one whole world each time, the old one
// or either program's; a program that was not killed has saved and says nothing about the
// save; a saved file keeps the old one's owner and mode.
TEST_F(SaveCrashTest, TwoProgramsSavingAtOnceLeaveOneWholeWorld) {
  const std::vector<std::string> first = {"run", "--seed", "4242", "--script", "save.txt"};
  const std::vector<std::string> second = {"run", "--seed", "77", "--script", "save.txt"};
  // Each program's world, saved alone.
  putOldWorld();
  const RunWatch calibration = watchRun({"--world", "new.world"}, -1, -1);
  ASSERT_TRUE(WIFEXITED(calibration.status) && WEXITSTATUS(calibration.status) == 0) << readWhole(log);
  std::vector<Racer> other(1);
  other[0].args = second;
  other[0].args.insert(other[0].args.end(), {"--world", "other.world"});
  other[0].log = log;
  race(folder.path, other);
  ASSERT_TRUE(WIFEXITED(other[0].status) && WEXITSTATUS(other[0].status) == 0) << readWhole(log);
  ASSERT_FALSE(sameBytes(newCopy, otherCopy));
  const double saveSeconds =
      calibration.tmpGone > calibration.tmpAppeared ? calibration.tmpGone - calibration.tmpAppeared : 0.2;
  const double runSeconds = calibration.tmpGone > 0 ? calibration.tmpGone : calibration.ended;

  // The old file is another user's where the test may give it away, and of a mode no new file gets.
  const bool giveAway = geteuid() == 0;
  if (giveAway) {
    ASSERT_EQ(chown(oldCopy.c_str(), 65534, 65534), 0) << std::strerror(errno);
  }
  ASSERT_EQ(chmod(oldCopy.c_str(), 0640), 0);

  // Who is killed in each round: none, the first, the second or both.
  const struct {
    bool first, second;
  } kills[] = {{false, false}, {true, false}, {false, true}, {false, false},
               {true, false}, {false, true}, {true, true},  {false, false}};
  std::mt19937_64 rng(20261225);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int counts[5] = {};
  int killed = 0;
  for (const auto& round : kills) {
    putOldWorld();
    std::vector<Racer> racers(2);
    racers[0].args = first;
    racers[1].args = second;
    racers[0].log = folder.at("first.log");
    racers[1].log = folder.at("second.log");
    // The saves overlap: the later start falls within the first one's save.
    racers[unit(rng) < 0.5 ? 0 : 1].startAt = unit(rng) * saveSeconds * 0.8;
    // Anywhere in its save, or while it waits for the other one's.
    for (int i = 0; i < 2; ++i) {
      if (i == 0 ? round.first : round.second) {
        racers[i].killAt = racers[i].startAt + runSeconds - saveSeconds + unit(rng) * 2 * saveSeconds;
      }
    }
    race(folder.path, racers);

    const Outcome after = outcome();
    ++counts[static_cast<int>(after)];
    std::string story = "started at " + std::to_string(racers[0].startAt) + " s and " +
                        std::to_string(racers[1].startAt) + " s, ended by ";
    for (const Racer& r : racers) {
      story += describeStatus(r.status) + (r.killed ? " (killed)" : "") + "; ";
      killed += r.killed ? 1 : 0;
    }
    SCOPED_TRACE(story);
    bool someoneSaved = false;
    for (const Racer& r : racers) {
      if (r.killed) continue;
      const std::string text = readWhole(r.log);
      EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << describeStatus(r.status) << "\n" << text;
      const std::size_t failed = text.find("cannot save");
      EXPECT_EQ(failed, std::string::npos) << text.substr(failed == std::string::npos ? 0 : failed);
      someoneSaved = true;
    }
    EXPECT_TRUE(after == Outcome::OldWorld || after == Outcome::NewWorld || after == Outcome::OtherWorld)
        << "the world file is " << outcomeName(after);
    if (someoneSaved) {
      EXPECT_NE(after, Outcome::OldWorld) << "a program that saved left the old world";
    }
    struct stat info {};
    if ((after == Outcome::NewWorld || after == Outcome::OtherWorld) && stat(world.c_str(), &info) == 0) {
      EXPECT_EQ(info.st_mode & 07777, 0640u);
      EXPECT_EQ(info.st_uid, giveAway ? 65534u : geteuid());
      EXPECT_EQ(info.st_gid, giveAway ? 65534u : getegid());
    }
    if (!round.first && !round.second) {
      EXPECT_TRUE(temporaryNames(folder.path).empty());
    }
    if (after == Outcome::Missing || after == Outcome::Torn) putOldWorld();
  }
  // A stale temporary file of a killed save goes with the next save.
  if (exists(temporary)) checkNextSave();
  EXPECT_TRUE(temporaryNames(folder.path).empty());
  EXPECT_TRUE(holdsOldWorld(oldCopy, OldWorldSeed));
  std::printf("two programs saving at once, %zu rounds, %d programs killed: %d times the old world, %d the first's, "
              "%d the second's, %d missing, %d torn; a save took %.3f s\n",
              std::size(kills), killed, counts[0], counts[1], counts[2], counts[3], counts[4], saveSeconds);
}

// The tmpfs lives in a mount namespace of this test process alone, so nothing outside sees it
// and it goes when the process ends; the tool inherits the namespace.
struct PrivateMount {
  std::string path;
  ~PrivateMount() {
    if (!path.empty()) umount2(path.c_str(), MNT_DETACH);
  }
};

std::uint64_t freeBytes(const std::string& path) {
  struct statvfs fs {};
  return statvfs(path.c_str(), &fs) == 0 ? static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize : 0;
}

TEST_F(SaveCrashTest, FullFileSystemKeepsTheOldWorldAndALaterSaveWorks) {
  if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "cannot make the mounts private: " << std::strerror(errno);
  }
  const std::string small = folder.at("small");
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  // Room for the old world and 16 MiB more: the new world's temporary file cannot fit.
  const std::string tightSize = "size=" + std::to_string(GridBytes + (16u << 20));
  if (mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, tightSize.c_str()) != 0) {
    GTEST_SKIP() << "mounting a tmpfs is refused here: " << std::strerror(errno);
  }
  PrivateMount mounted{small};
  const std::string smallWorld = small + "/TestMap.map";
  ASSERT_TRUE(writeOldWorld(smallWorld, OldWorldSeed));
  const std::uint64_t freeBefore = freeBytes(small);
  ASSERT_LT(freeBefore, GridBytes);

  // A failed save, many frames, a second save, Escape. The titles go through a pipe this test
  // reads only after it has checked the full disk, so the run cannot reach the second save
  // before the file system has been given room.
  constexpr int SpinFrames = 5000;
  ASSERT_TRUE(writeText(folder.at("full.txt"), "gen 71\nframe 700 300 0 53\nframes " + std::to_string(SpinFrames) +
                                                   " 700 300 0\nframe 700 300 0 53\nframe 700 300 0 1b\n"));
  const std::string fifo = folder.at("titles.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int titles = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(titles, 0);
  const pid_t pid = startTool(small,
                              {"run", "--seed", "4242", "--script", folder.at("full.txt"), "--titles", fifo,
                               "--world", newCopy},
                              log);
  ASSERT_GT(pid, 0);

  const auto start = SteadyClock::now();
  bool reported = false;
  while (!reported && Seconds(SteadyClock::now() - start).count() < 300) {
    reported = readWhole(log).find("cannot save") != std::string::npos;
    int status = 0;
    if (!reported && waitpid(pid, &status, WNOHANG) == pid) {
      close(titles);
      FAIL() << "the run ended (" << describeStatus(status) << ") without reporting the failed save:\n"
             << readWhole(log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!reported) kill(pid, SIGKILL);
  ASSERT_TRUE(reported) << readWhole(log);
  EXPECT_TRUE(holdsOldWorld(smallWorld, OldWorldSeed)) << "the full disk changed the old world";
  EXPECT_FALSE(exists(smallWorld + ".tmp")) << "the failed save left its temporary file";
  EXPECT_EQ(freeBytes(small), freeBefore) << "the failed save left space taken";

  // Room for a second world, then let the run go on to its second save and Escape.
  const std::string roomySize = "size=" + std::to_string(3 * GridBytes);
  ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, roomySize.c_str()), 0)
      << std::strerror(errno);
  ASSERT_EQ(fcntl(titles, F_SETFL, 0), 0);
  std::string titleText;
  char buffer[1 << 16];
  for (ssize_t n; (n = read(titles, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    titleText.append(buffer, static_cast<std::size_t>(n));
  }
  close(titles);
  const int status = waitStatusOf(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status) << "\n" << readWhole(log);

  std::size_t statusTitles = 0;
  for (std::size_t at = 0; (at = titleText.find("Mouse (700,300)", at)) != std::string::npos; ++at) ++statusTitles;
  EXPECT_EQ(statusTitles, static_cast<std::size_t>(SpinFrames + 3)) << "the run did not go on frame by frame";
  std::size_t reports = 0;
  const std::string errors = readWhole(log);
  for (std::size_t at = 0; (at = errors.find("cannot save", at)) != std::string::npos; ++at) ++reports;
  EXPECT_EQ(reports, 1u) << errors;
  EXPECT_TRUE(sameBytes(smallWorld, newCopy)) << "the save after the disk got room did not write the world";
  EXPECT_FALSE(exists(smallWorld + ".tmp"));
  std::printf("full disk: %llu bytes free for a %zu-byte world; failed save reported once, old world intact, "
              "%zu frames went on, the save after the remount wrote the new world\n",
              static_cast<unsigned long long>(freeBefore), GridBytes, statusTitles);
}
}  // namespace
