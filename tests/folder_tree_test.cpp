// Folder trees by descriptor: what each step finds in the way (links, link loops, files), that
// removal never follows a link out of a tree and names the first entry that stayed, and which
// leftovers of killed runs go.
#include "platform/folder_tree.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "scratch_folder.h"
#include "tool_runner.h"

namespace {
namespace fs = std::filesystem;

// Each test works in a scratch folder opened as the descriptor `fd`. The functions under test get
// names relative to `fd` and answer 0 or an errno value, while the expected state is set up and
// checked separately through std::filesystem paths under `dir`. SetUp also makes "outside" holding
// the single file "keep". The links that makeObstacles plants lead there, so outsideIntact shows
// whether a call went through one of them.
class FolderTree : public testing::Test {
 protected:
  FolderTree() : scratch(1 << 20), dir(scratch.path) {}
  void SetUp() override {
    // The skip returns from SetUp before the folder is opened. TearDown still runs, so closeFolder
    // then gets the -1 that `fd` starts with.
    if (!scratch.ready()) GTEST_SKIP() << scratch.skipReason;
    ASSERT_EQ(openFolder(scratch.path.c_str(), fd), 0);
    fs::create_directory(dir / "outside");
    std::ofstream(dir / "outside" / "keep") << "keep";
  }
  void TearDown() override { closeFolder(fd); }

  // The usual things found where a folder belongs, made under `base`.
  void makeObstacles(const fs::path& base) const {
    // Makes `base` as well when it is missing, so callers may pass a folder that does not exist
    // yet.
    fs::create_directories(base / "folder" / "inner");
    std::ofstream(base / "file") << "x";
    std::ofstream(base / "folder" / "inner" / "file") << "x";
    fs::create_directory_symlink(dir / "outside", base / "link");
    fs::create_symlink(base / "nowhere", base / "dangling");
    // The two links name each other, so resolving either never ends and fails with ELOOP. A link
    // needs no existing target, so loopA can be made before loopB.
    fs::create_symlink(base / "loopB", base / "loopA");
    fs::create_symlink(base / "loopA", base / "loopB");
    fs::create_symlink(base / "self", base / "self");
    // A recursive removal that followed this link would delete outside/keep.
    fs::create_directory_symlink(dir / "outside", base / "folder" / "link");
    // A plain open of a fifo for reading waits for a writer, so a removal that opened every entry
    // this way would hang here. A failed assertion leaves only this helper, not the test that
    // called it.
    ASSERT_EQ(mkfifo((base / "folder" / "fifo").c_str(), 0644), 0);
  }
  // The count catches a file written through a link as well as a lost one. The existence check
  // comes first because the iterator would throw if the folder were gone.
  bool outsideIntact() const {
    return fs::exists(dir / "outside" / "keep") &&
           std::distance(fs::directory_iterator(dir / "outside"), fs::directory_iterator()) == 1;
  }

  // Must stay declared before `dir`: members are initialised in declaration order, and `dir`
  // copies its path.
  ScratchFolder scratch;
  fs::path dir;
  int fd = -1;
};

// The three calls run in column order on the same entry, so "missing" goes from ENOENT to made to
// opened. A link answers ELOOP even when its target is a good folder, because none of these steps
// may follow it.
TEST_F(FolderTree, EachStepSaysWhatIsInTheWay) {
  makeObstacles(dir);
  const struct {
    const char* name;
    int entry;  // checkFolderEntry
    int own;    // ownFolder
    int open;   // openFolderAt
  } rows[] = {
      {"folder", 0, 0, 0},
      {"missing", ENOENT, 0, 0},  // ownFolder made it
      {"file", ENOTDIR, ENOTDIR, ENOTDIR},
      {"link", ELOOP, ELOOP, ELOOP},
      {"dangling", ELOOP, ELOOP, ELOOP},
      {"loopA", ELOOP, ELOOP, ELOOP},
      {"self", ELOOP, ELOOP, ELOOP},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(checkFolderEntry(fd, row.name), row.entry);
    EXPECT_EQ(ownFolder(fd, row.name), row.own);
    int opened = -1;
    EXPECT_EQ(openFolderAt(fd, row.name, opened), row.open);
    closeFolder(opened);
  }
  EXPECT_TRUE(fs::is_directory(dir / "missing"));
  // Making a folder through the dangling link would have created its target.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_TRUE(outsideIntact());
  // Unlike ownFolder, makeFolderAt does not accept a folder that is already there.
  EXPECT_EQ(makeFolderAt(fd, "folder"), EEXIST);
}

// The folder a user names is opened through links, as any name a user gives.
TEST_F(FolderTree, TheTopFolderIsMadeOrOpened) {
  makeObstacles(dir);
  // makeFolderIfMissing answers 0 for any name already taken, even by a file or a broken link.
  // Opening is the step that reports those.
  const struct {
    const char* name;
    bool made;
    int open;
  } rows[] = {
      {"new", true, 0},  {"folder", false, 0},      {"link", false, 0},     {"file", false, ENOTDIR},
      {"dangling", false, ENOENT}, {"loopA", false, ELOOP}, {"self", false, ELOOP},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = (dir / row.name).string();
    // Starts as the opposite of the expected value, so a call that never sets it fails the row.
    bool made = !row.made;
    EXPECT_EQ(makeFolderIfMissing(path.c_str(), made), 0);
    EXPECT_EQ(made, row.made);
    int opened = -1;
    EXPECT_EQ(openFolder(path.c_str(), opened), row.open);
    closeFolder(opened);
  }
  bool made = true;
  // Only the last part of a path is made: with the parent "no" missing the call fails and must
  // still set `made` to false.
  EXPECT_EQ(makeFolderIfMissing((dir / "no" / "such").c_str(), made), ENOENT);
  EXPECT_FALSE(made);
}

TEST_F(FolderTree, EmptinessCountsEveryEntryEachTime) {
  int folder = -1;
  ASSERT_EQ(ownFolder(fd, "box"), 0);
  ASSERT_EQ(openFolderAt(fd, "box", folder), 0);
  bool empty = false;
  EXPECT_EQ(folderIsEmpty(folder, empty), 0);
  EXPECT_TRUE(empty);
  std::ofstream(dir / "box" / ".hidden") << "x";
  // Asked twice through the same descriptor: the second listing starts from the top again.
  for (int time = 0; time < 2; ++time) {
    EXPECT_EQ(folderIsEmpty(folder, empty), 0);
    EXPECT_FALSE(empty);
  }
  closeFolder(folder);
}

TEST_F(FolderTree, RemovalNeverFollowsALinkOutOfTheTree) {
  fs::create_directory(dir / "tree");
  makeObstacles(dir / "tree");
  EXPECT_EQ(removeTree(fd, "tree"), 0);
  // symlink_status looks at the name itself. Plain exists would follow a link left here and report
  // a dangling one as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
  EXPECT_TRUE(outsideIntact());
  // A link in the tree's own place goes, not the folder it names; a missing name is done.
  fs::create_directory_symlink(dir / "outside", dir / "tree");
  EXPECT_EQ(removeTree(fd, "tree"), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
  EXPECT_TRUE(outsideIntact());
  EXPECT_EQ(removeTree(fd, "tree"), 0);
  for (const char* loop : {"loopA", "self"}) {
    makeObstacles(dir / "again");
    EXPECT_EQ(removeTree(fd, (std::string("again/") + loop).c_str()), 0) << loop;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "again" / loop))) << loop;
    fs::remove_all(dir / "again");
  }
}

// Run by someone whom permissions apply to: what it may remove goes, the rest stays, and the
// first refusal is the answer.
TEST_F(FolderTree, RemovalGoesOnPastWhatItCannotRemoveAndSaysWhy) {
  const OtherUser other = otherUser();
  if (!other.why.empty()) GTEST_SKIP() << other.why;
  fs::create_directories(dir / "tree" / "locked");
  std::ofstream(dir / "tree" / "loose") << "x";
  std::ofstream(dir / "tree" / "locked" / "kept") << "x";
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir / "tree").c_str(), 0777), 0);
  // Removing an entry needs write permission on its folder, so "kept" cannot go, and neither
  // "locked" nor "tree" can then be emptied. The answer must stay the EACCES from "kept", not a
  // later complaint about a folder that is not empty.
  ASSERT_EQ(chmod((dir / "tree" / "locked").c_str(), 0555), 0);
  // The switch of user happens in a child process, so the test itself keeps its rights. A failed
  // switch answers 255, which does not match EACCES.
  const int removed = runInChild([&] {
    if (other.user != 0 && !becomeUser(other.user, other.group)) return 255;
    return removeTree(fd, "tree");
  });
  EXPECT_EQ(removed, EACCES) << std::strerror(removed);
  EXPECT_FALSE(fs::exists(dir / "tree" / "loose"));
  EXPECT_TRUE(fs::exists(dir / "tree" / "locked" / "kept"));
  // Without write permission here, an ordinary owner could not delete "kept" when clearing up.
  chmod((dir / "tree" / "locked").c_str(), 0755);
}

TEST_F(FolderTree, OnlyTheTreesOfRunsThatEndedAreAbandoned) {
  const pid_t gone = endedProcessId();
  ASSERT_GT(gone, 0);
  const std::string dead = std::to_string(gone), alive = std::to_string(getpid());
  // A name goes only if it is a listed final name, ".tmp-", the number of an ended process and
  // optionally "-old", with nothing after it. 99999999999 does not fit a 32-bit process id, whose
  // largest value is 2147483647.
  const struct {
    std::string name;
    bool goes;
  } rows[] = {
      {"tiles.tmp-" + dead, true},          {"heights.tmp-" + dead + "-old", true},
      {"tiles.tmp-" + alive, false},        {"heights.tmp-" + alive + "-old", false},
      {"tiles.tmp-" + dead + "x", false},   {"tiles.tmp-", false},
      {"tiles.tmp-0", false},               {"tiles.tmp-99999999999", false},
      {"other.tmp-" + dead, false},         {"tiles.tmp-" + dead + "-older", false},
  };
  for (const auto& row : rows) {
    fs::create_directories(dir / row.name / "7");
    std::ofstream(dir / row.name / "7" / "1.png") << "half";
  }
  // A link under an abandoned name goes itself; what it names stays.
  fs::create_directory_symlink(dir / "outside", dir / ("heights.tmp-" + dead));
  const char* const finals[] = {"tiles", "heights"};
  // Filled beforehand so that the empty result proves the call cleared it.
  std::string left = "stale";
  EXPECT_EQ(removeAbandonedTrees(fd, finals, 2, left), 0);
  EXPECT_EQ(left, "");
  for (const auto& row : rows) EXPECT_EQ(fs::exists(dir / row.name), !row.goes) << row.name;
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / ("heights.tmp-" + dead))));
  EXPECT_TRUE(outsideIntact());
  EXPECT_EQ(temporaryTreeName("tiles"), "tiles.tmp-" + alive);
}

TEST_F(FolderTree, NewFilesAreNeverWrittenOverOrThroughAnything) {
  makeObstacles(dir);
  EXPECT_EQ(writeNewFile(fd, "folder/new", "abc", 3), 0);
  std::ifstream in(dir / "folder" / "new");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abc");
  // The last name is the file written above, so a second write to the same name must be refused
  // too.
  for (const char* taken : {"file", "folder", "link", "dangling", "loopA", "self", "folder/new"}) {
    EXPECT_NE(writeNewFile(fd, taken, "x", 1), 0) << taken;
  }
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_TRUE(outsideIntact());
}

TEST_F(FolderTree, SwappingPutsTheNewTreeInPlaceAndHandsBackTheOld) {
  fs::create_directories(dir / "new.tmp" / "a");
  std::string old = "stale";
  // With no "tree" yet there is nothing to hand back, so `old` must come back empty.
  EXPECT_EQ(swapInTree(fd, "new.tmp", "tree", old), 0);
  EXPECT_EQ(old, "");
  EXPECT_TRUE(fs::exists(dir / "tree" / "a"));
  fs::create_directories(dir / "new.tmp" / "b");
  EXPECT_EQ(swapInTree(fd, "new.tmp", "tree", old), 0);
  EXPECT_TRUE(fs::exists(dir / "tree" / "b"));
  ASSERT_FALSE(old.empty());
  // `old` is a name relative to the same descriptor, and removing that tree is left to the caller.
  EXPECT_TRUE(fs::exists(dir / old / "a"));
  EXPECT_EQ(removeTree(fd, old.c_str()), 0);
  // Something else where the tree belongs stays as it is, and so does the new tree.
  makeObstacles(dir / "ways");
  fs::create_directories(dir / "ways" / "new.tmp" / "c");
  int ways = -1;
  ASSERT_EQ(openFolderAt(fd, "ways", ways), 0);
  for (const auto& [name, error] : {std::pair{"link", ELOOP}, {"loopA", ELOOP}, {"file", ENOTDIR}}) {
    EXPECT_EQ(swapInTree(ways, "new.tmp", name, old), error) << name;
    EXPECT_TRUE(fs::exists(dir / "ways" / "new.tmp" / "c")) << name;
  }
  closeFolder(ways);
  EXPECT_TRUE(outsideIntact());
  // Must come after the last outsideIntact check, since "keep" now lies under "tree".
  EXPECT_EQ(exchangeEntries(fd, "tree", "outside"), 0);
  EXPECT_TRUE(fs::exists(dir / "tree" / "keep"));
}
}  // namespace
