#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/file_io.h"

namespace {
// The turn file: the next ticket at CounterAt, the ticket being served and its program at
// ServingAt. Ticket n is the byte TicketBase + n, write-locked by its save from taking it until
// it lets go, so a save's turn has come when it can read-lock every byte of the tickets before
// its own; the kernel drops a killed save's locks, and the queue moves on.
constexpr off_t CounterAt = 0;
constexpr off_t ServingAt = 8;
constexpr off_t TicketBase = off_t{1} << 20;
constexpr off_t TurnFileBytes = ServingAt + 16;
// Looks at a lock that is out of reach: short beside a save, and each look costs a system call.
constexpr long PollMilliseconds = 2;

// Open-file-description locks, which belong to the open file as flock's do: two saves of one
// process queue like two programs. 0, EAGAIN while another holds a conflicting lock, or errno.
int tryRange(int fd, short type, off_t start, off_t length) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = length;
  while (fcntl(fd, F_OFD_SETLK, &range) != 0) {
    if (errno == EACCES || errno == EAGAIN) return EAGAIN;
    if (errno != EINTR) return errno;
  }
  return 0;
}

std::int64_t steadyMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Tries `attempt` (0, EAGAIN or errno) until it is not EAGAIN, asking the caller between looks.
// `progress` tells what the wait is behind; the limit counts from its last change.
template <typename Attempt, typename Progress>
int waitFor(const LockWait& wait, Attempt attempt, Progress progress) {
  std::int64_t behind = progress();
  std::int64_t since = steadyMilliseconds();
  for (;;) {
    const int error = attempt();
    if (error != EAGAIN) return error;
    const std::int64_t now = progress();
    if (now != behind) {
      behind = now;
      since = steadyMilliseconds();
    } else if (steadyMilliseconds() - since >= wait.limitMilliseconds) {
      return ETIMEDOUT;
    }
    if (wait.keepWaiting != nullptr && !wait.keepWaiting(wait.context)) return ECANCELED;
    const timespec pause{0, PollMilliseconds * 1000000L};
    nanosleep(&pause, nullptr);
  }
}

std::int64_t nothingToWatch() { return 0; }

// Whether `fd` is still the turn file of the folder `folder`: the last save out may have
// removed it between this save's open and its lock.
bool stillNamed(int fd, int folder) {
  struct stat opened {};
  struct stat named {};
  return fstat(fd, &opened) == 0 && opened.st_nlink > 0 &&
         fstatat(folder, TurnFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

struct Serving {
  std::int64_t ticket = -1;
  std::int64_t pid = 0;
};

static_assert(sizeof(Serving) == TurnFileBytes - ServingAt, "the turn file ends with the ticket served");

Serving servingNow(int fd) {
  Serving serving;
  if (pread(fd, &serving, sizeof serving, ServingAt) != static_cast<ssize_t>(sizeof serving)) return Serving{};
  return serving;
}

// A ticket of the turn file into lock.turns and `ticket`. ECANCELED or ETIMEDOUT from the
// wait; any other errno means the folder has no usable turn file.
int takeTicket(FolderLock& lock, const LockWait& wait, std::int64_t& ticket) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd =
        openat(lock.folder, TurnFileName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) return errno;
    struct stat info {};
    int error = fstat(fd, &info) != 0 ? errno : 0;
    // Only a file of the turn file's shape: a file of the user's that happens to have its name
    // is never written.
    if (error == 0 && !(S_ISREG(info.st_mode) && (info.st_size == 0 || info.st_size == ServingAt ||
                                                  info.st_size == TurnFileBytes))) {
      error = EINVAL;
    }
    // The counter is held only while a ticket is taken or the file removed.
    if (error == 0) error = waitFor(wait, [&] { return tryRange(fd, F_WRLCK, CounterAt, 1); }, nothingToWatch);
    if (error == 0 && !stillNamed(fd, lock.folder)) {
      close(fd);
      continue;
    }
    std::int64_t next = 0;
    if (error == 0) {
      const ssize_t got = pread(fd, &next, sizeof next, CounterAt);
      if (got != static_cast<ssize_t>(sizeof next) || next < 0) next = 0;
      const std::int64_t after = next + 1;
      if (pwrite(fd, &after, sizeof after, CounterAt) != static_cast<ssize_t>(sizeof after)) {
        error = errno != 0 ? errno : EIO;
      }
    }
    if (error == 0) error = tryRange(fd, F_WRLCK, TicketBase + next, 1);
    if (error == 0) (void)tryRange(fd, F_UNLCK, CounterAt, 1);
    if (error != 0) {
      // A turn file this save made on a file system without such locks would stay behind. (A
      // wait given up may have found one that another save has only just made.)
      if (error != ECANCELED && error != ETIMEDOUT && fstat(fd, &info) == 0 && info.st_size == 0 &&
          stillNamed(fd, lock.folder)) {
        unlinkat(lock.folder, TurnFileName, 0);
      }
      close(fd);
      return error;
    }
    lock.turns = fd;
    ticket = next;
    return 0;
  }
  return EAGAIN;
}

// This save's turn: every save with an earlier ticket has let go.
int waitForTurn(FolderLock& lock, const LockWait& wait, std::int64_t ticket) {
  if (ticket > 0) {
    const int error = waitFor(
        wait, [&] { return tryRange(lock.turns, F_RDLCK, TicketBase, ticket); },
        [&] { return servingNow(lock.turns).ticket; });
    if (error == ETIMEDOUT) {
      const Serving serving = servingNow(lock.turns);
      if (serving.ticket >= 0 && serving.ticket < ticket) lock.stuck = static_cast<pid_t>(serving.pid);
    }
    if (error != 0) return error;
    // Its own ticket's lock keeps the later ones waiting.
    (void)tryRange(lock.turns, F_UNLCK, TicketBase, ticket);
  }
  const Serving serving{ticket, static_cast<std::int64_t>(getpid())};
  (void)!pwrite(lock.turns, &serving, sizeof serving, ServingAt);
  return 0;
}
}  // namespace

int lockFolderOf(const char* path, const LockWait& wait, FolderLock& lock) {
  unlockFolder(lock);
  lock.stuck = 0;
  char folder[PathCapacity];
  folderOf(path, folder);
  lock.folder = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock.folder < 0) return errno;
  std::int64_t ticket = 0;
  int error = takeTicket(lock, wait, ticket);
  if (error == 0) error = waitForTurn(lock, wait, ticket);
  // Without a turn file, the flock alone, in no order. With one, only the save being served
  // asks for the flock, unless a program that takes no tickets holds it.
  if (error != 0 && error != ECANCELED && error != ETIMEDOUT) {
    if (lock.turns >= 0) close(lock.turns);
    lock.turns = -1;
    error = 0;
  }
  if (error == 0) {
    error = waitFor(
        wait,
        [&] {
          if (flock(lock.folder, LOCK_EX | LOCK_NB) == 0) return 0;
          return errno == EWOULDBLOCK || errno == EINTR ? EAGAIN : errno;
        },
        nothingToWatch);
  }
  if (error != 0) {
    const pid_t stuck = lock.stuck;
    unlockFolder(lock);
    lock.stuck = stuck;
  }
  return error;
}

void unlockFolder(FolderLock& lock) {
  // The flock first: the next save in turn then takes it at its first look.
  if (lock.folder >= 0) (void)flock(lock.folder, LOCK_UN);
  if (lock.turns < 0) {
    if (lock.folder >= 0) close(lock.folder);
    lock.folder = -1;
    return;
  }
  // The last one out removes the turn file. A save that opened it meanwhile finds it gone once
  // it holds the counter, and makes a new one. The counter is only tried: a save taking a
  // ticket now needs the file anyway.
  struct flock others {};
  others.l_type = F_WRLCK;
  others.l_whence = SEEK_SET;
  others.l_start = TicketBase;
  others.l_len = 0;
  if (tryRange(lock.turns, F_WRLCK, CounterAt, 1) == 0 && fcntl(lock.turns, F_OFD_GETLK, &others) == 0 &&
      others.l_type == F_UNLCK && stillNamed(lock.turns, lock.folder)) {
    unlinkat(lock.folder, TurnFileName, 0);
  }
  close(lock.turns);
  lock.turns = -1;
  close(lock.folder);
  lock.folder = -1;
}
