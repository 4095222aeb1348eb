// The save lock between real processes: turns in the order asked, a stuck save named, a killed
// one passing its turn on, and no turn file left once nobody saves.
#include "platform/folder_lock.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lock_holder.h"
#include "scratch_folder.h"

namespace {
std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

// One byte from `fd` within a generous time; 0 when none came.
char byteWithin(int fd, int milliseconds) {
  pollfd watch{fd, POLLIN, 0};
  char byte = 0;
  if (poll(&watch, 1, milliseconds) != 1 || read(fd, &byte, 1) != 1) return 0;
  return byte;
}

struct QueueSignal {
  int fd;
  bool said;
};

// A save in a child process: it says 'q' on `queued` once it waits for its turn, writes
// `letter` to `order` once it has the lock, keeps it a moment and lets go. The child first
// closes its copy of the parent's lock, which would otherwise keep that lock alive.
pid_t queuedSave(const std::string& path, char letter, int queued, int order, const FolderLock& parents) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  close(parents.folder);
  close(parents.turns);
  QueueSignal signal{queued, false};
  LockWait wait;
  wait.context = &signal;
  wait.keepWaiting = [](void* context) {
    auto& s = *static_cast<QueueSignal*>(context);
    if (!s.said) s.said = write(s.fd, "q", 1) == 1;
    return true;
  };
  FolderLock lock;
  if (lockFolderOf(path.c_str(), wait, lock) != 0) _exit(1);
  (void)!write(order, &letter, 1);
  usleep(20000);
  unlockFolder(lock);
  _exit(0);
}

// Two programs queue behind a save; when it ends, its program asks again at once, as one that
// saves again and again does. They are served in the order they asked, it last.
TEST(FolderLock, SavesTakeTurnsInTheOrderTheyAsked) {
  ScratchFolder folder(1 << 20);
  ASSERT_TRUE(folder.ready()) << folder.skipReason;
  const std::string path = folder.at("TestMap.map");
  int queued[2];
  int order[2];
  ASSERT_EQ(pipe(queued), 0);
  ASSERT_EQ(pipe(order), 0);
  FolderLock mine;
  ASSERT_EQ(lockFolderOf(path.c_str(), LockWait{}, mine), 0);
  std::vector<pid_t> children;
  for (char letter : {'B', 'C'}) {
    children.push_back(queuedSave(path, letter, queued[1], order[1], mine));
    ASSERT_GT(children.back(), 0);
    ASSERT_EQ(byteWithin(queued[0], 30000), 'q') << letter << " never waited";
  }
  unlockFolder(mine);
  ASSERT_EQ(lockFolderOf(path.c_str(), LockWait{}, mine), 0);
  (void)!write(order[1], "A", 1);
  unlockFolder(mine);
  for (pid_t child : children) {
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  close(order[1]);
  std::string served;
  for (char c; read(order[0], &c, 1) == 1;) served += c;
  close(order[0]);
  close(queued[0]);
  close(queued[1]);
  EXPECT_EQ(served, "BCA");
  EXPECT_EQ(folderEntries(folder.path), std::vector<std::string>{});
}

// A save that never ends (its program stopped) costs a bounded wait, and the refusal names its
// program. Killed, it passes its turn on, and the next save out removes the turn file it left.
TEST(FolderLock, AStuckSaveIsNamedAndAKilledOneLetsTheNextIn) {
  ScratchFolder folder(1 << 20);
  ASSERT_TRUE(folder.ready()) << folder.skipReason;
  const std::string path = folder.at("TestMap.map");
  LockHolder holder(path);
  ASSERT_TRUE(holder.held);
  ASSERT_EQ(kill(holder.pid, SIGSTOP), 0);
  FolderLock lock;
  LockWait wait;
  wait.limitMilliseconds = 100;
  EXPECT_EQ(lockFolderOf(path.c_str(), wait, lock), ETIMEDOUT);
  EXPECT_EQ(lock.stuck, holder.pid);
  EXPECT_LT(lock.folder, 0);
  EXPECT_LT(lock.turns, 0);

  ASSERT_EQ(kill(holder.pid, SIGKILL), 0);
  ASSERT_EQ(waitpid(holder.pid, nullptr, 0), holder.pid);
  holder.pid = -1;
  EXPECT_EQ(folderEntries(folder.path), std::vector<std::string>{TurnFileName});
  wait.limitMilliseconds = 30000;
  ASSERT_EQ(lockFolderOf(path.c_str(), wait, lock), 0);
  EXPECT_EQ(lock.stuck, 0);
  unlockFolder(lock);
  EXPECT_EQ(folderEntries(folder.path), std::vector<std::string>{});
}
// A file of the user's that happens to bear the turn file's name is neither written nor
// removed; the save still gets the folder's lock, without an order.
TEST(FolderLock, AFileOfTheUsersUnderTheTurnFilesNameIsLeftAlone) {
  ScratchFolder folder(1 << 20);
  ASSERT_TRUE(folder.ready()) << folder.skipReason;
  const std::string theirs = folder.at(TurnFileName);
  const std::string text = "notes of mine, not a turn file\n";
  std::ofstream(theirs) << text;
  FolderLock lock;
  ASSERT_EQ(lockFolderOf(folder.at("TestMap.map").c_str(), LockWait{}, lock), 0);
  EXPECT_GE(lock.folder, 0);
  EXPECT_LT(lock.turns, 0);
  unlockFolder(lock);
  std::ifstream in(theirs);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
}
}  // namespace
