#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

ssize_t systemWrite(void*, int fd, const void* bytes, std::size_t count, off_t offset) {
  return pwrite(fd, bytes, count, offset);
}

ssize_t systemRead(void*, int fd, void* bytes, std::size_t count, off_t offset) {
  return pread(fd, bytes, count, offset);
}

int systemCreate(void*, const char* path, mode_t mode) {
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
}

const char* fileErrorText(int error) {
  switch (error) {
    case NotRegularFile:
      return "it is not a regular file";
    case LinkNotFollowed:
      return "it is a link another user made in a shared sticky folder, which is not followed";
    case NoFifoReader:
      return "it is a FIFO that no program is reading";
    default:
      return std::strerror(error);
  }
}

int openRegularFile(const char* path, int& fd, std::int64_t& size) {
  size = 0;
  fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat info {};
  int error = fstat(fd, &info) != 0 ? errno : !S_ISREG(info.st_mode) ? NotRegularFile : 0;
  if (error == 0) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
  }
  if (error != 0) {
    close(fd);
    fd = -1;
    return error;
  }
  size = static_cast<std::int64_t>(info.st_size);
  return 0;
}

int readRegularFile(const char* path, std::int64_t maxBytes, std::uint8_t*& bytes, std::int64_t& size) {
  bytes = nullptr;
  size = 0;
  int fd = -1;
  std::int64_t length = 0;
  int error = openRegularFile(path, fd, length);
  if (error != 0) return error;
  if (length > maxBytes) {
    error = EFBIG;
  } else if (bytes = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(length) + 1)); bytes == nullptr) {
    error = ENOMEM;
  } else {
    std::size_t got = 0;
    error = readFully(FileCalls{}, fd, bytes, static_cast<std::size_t>(length), 0, got);
    size = static_cast<std::int64_t>(got);
    if (error != 0) {
      std::free(bytes);
      bytes = nullptr;
      size = 0;
    }
  }
  close(fd);
  return error;
}

int writeFully(const FileCalls& calls, int fd, const void* bytes, std::size_t count, std::int64_t offset) {
  const auto* at = static_cast<const std::uint8_t*>(bytes);
  std::size_t left = count;
  while (left > 0) {
    const std::size_t ask = left < FileBlockBytes ? left : FileBlockBytes;
    const ssize_t moved = calls.write(calls.context, fd, at, ask, static_cast<off_t>(offset));
    if (moved < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    // A file, device or pipe that takes nothing will not take more on the next call either.
    if (moved == 0 || static_cast<std::size_t>(moved) > ask) return EIO;
    at += moved;
    left -= static_cast<std::size_t>(moved);
    offset += moved;
  }
  return 0;
}

// Each window is handed to the disk as soon as it is written.
constexpr std::size_t WritebackWindow = 4 * FileBlockBytes;

namespace {
// writeFully from offset 0, handing each window of a few blocks to the disk as soon as it is
// written, so the writeback runs alongside the copying and the closing flush has little left.
int writeStreaming(const FileCalls& calls, int fd, const void* bytes, std::size_t count) {
  const auto* from = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t at = 0; at < count; at += WritebackWindow) {
    const std::size_t n = count - at < WritebackWindow ? count - at : WritebackWindow;
    const int error = writeFully(calls, fd, from + at, n, static_cast<std::int64_t>(at));
    if (error != 0) return error;
#ifndef __EMSCRIPTEN__
    // Emscripten declares it but has no such call; its file systems have no writeback to start.
    sync_file_range(fd, static_cast<off_t>(at), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
#endif
  }
  return 0;
}
}  // namespace

int readFully(const FileCalls& calls, int fd, void* bytes, std::size_t count, std::int64_t offset,
              std::size_t& got) {
  auto* at = static_cast<std::uint8_t*>(bytes);
  got = 0;
  while (got < count) {
    const std::size_t left = count - got;
    const std::size_t ask = left < FileBlockBytes ? left : FileBlockBytes;
    const ssize_t moved = calls.read(calls.context, fd, at + got, ask, static_cast<off_t>(offset));
    if (moved < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    if (moved == 0) break;  // end of the file
    if (static_cast<std::size_t>(moved) > ask) return EIO;
    got += static_cast<std::size_t>(moved);
    offset += moved;
  }
  return 0;
}

void folderOf(const char* path, char (&out)[PathCapacity]) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::strcpy(out, ".");
    return;
  }
  std::size_t length = static_cast<std::size_t>(slash - path);
  if (length == 0) length = 1;  // "/name" lives in "/"
  if (length >= PathCapacity) length = PathCapacity - 1;
  std::memcpy(out, path, length);
  out[length] = '\0';
}

namespace {
// N when `path` is a name of this process's descriptor N, -1 otherwise. The kernel's links
// there name the file the descriptor had when it was opened (and "... (deleted)" after), so
// only the descriptor itself reaches the file the shell set up.
int descriptorNamed(const char* path) {
  const char* const standard[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
  for (int n = 0; n < 3; ++n) {
    if (std::strcmp(path, standard[n]) == 0) return n;
  }
  char own[64];
  std::snprintf(own, sizeof own, "/proc/%ld/fd/", static_cast<long>(getpid()));
  const char* const folders[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/", own};
  for (const char* folder : folders) {
    const std::size_t length = std::strlen(folder);
    if (std::strncmp(path, folder, length) != 0) continue;
    const char* digits = path + length;
    if (*digits == '\0') return -1;
    long n = 0;
    for (const char* at = digits; *at != '\0'; ++at) {
      if (*at < '0' || *at > '9' || n > INT_MAX / 10) return -1;
      n = n * 10 + (*at - '0');
    }
    return n <= INT_MAX ? static_cast<int>(n) : -1;
  }
  return -1;
}

// The rule of the kernel's fs.protected_symlinks: in a world-writable sticky folder, a link
// is followed only by its owner or when the folder's owner made it.
bool mayFollow(const char* link, const struct stat& info) {
  char folder[PathCapacity];
  folderOf(link, folder);
  struct stat holder {};
  if (stat(folder, &holder) != 0) return false;
  const bool shared = (holder.st_mode & S_ISVTX) != 0 && (holder.st_mode & S_IWOTH) != 0;
  return !shared || info.st_uid == geteuid() || info.st_uid == holder.st_uid;
}

// The file `name` finally stands for: symbolic links followed (relative ones from their own
// folder) up to the first name that is not a link or does not exist yet. A link in a
// world-writable sticky folder is followed only when its owner is this process's user or the
// folder's (LinkNotFollowed otherwise), as the kernel follows it there. With `descriptor`,
// a name of one of this process's open descriptors met on the way ("/dev/stdout",
// "/dev/fd/N", "/proc/self/fd/N") ends the walk with N there; otherwise `descriptor` is -1.
// 0, or LinkNotFollowed, ELOOP, ENAMETOOLONG or the errno of a failing lstat/readlink other
// than ENOENT.
int resolveLinkTarget(const char* name, char (&out)[PathCapacity], int* descriptor = nullptr) {
  if (descriptor != nullptr) *descriptor = -1;
  if (std::strlen(name) >= PathCapacity) return ENAMETOOLONG;
  std::strcpy(out, name);
  // The kernel's own limit on links followed in one lookup.
  for (int hops = 0; hops < 40; ++hops) {
    if (descriptor != nullptr && (*descriptor = descriptorNamed(out)) >= 0) return 0;
    struct stat info;
    if (lstat(out, &info) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(info.st_mode)) return 0;
    if (!mayFollow(out, info)) return LinkNotFollowed;
    char link[PathCapacity];
    const ssize_t n = readlink(out, link, sizeof link - 1);
    if (n < 0) return errno;
    if (n == 0) return ENOENT;
    link[n] = '\0';
    if (link[0] == '/') {
      std::memcpy(out, link, static_cast<std::size_t>(n) + 1);
      continue;
    }
    char folder[PathCapacity];
    folderOf(out, folder);
    const std::size_t folderLength = std::strlen(folder);
    if (folderLength + 1 + static_cast<std::size_t>(n) >= PathCapacity) return ENAMETOOLONG;
    std::memcpy(out, folder, folderLength);
    out[folderLength] = '/';
    std::memcpy(out + folderLength + 1, link, static_cast<std::size_t>(n) + 1);
  }
  return ELOOP;
}
}  // namespace

int temporaryNameOf(const char* path, const char* suffix, char (&out)[PathCapacity]) {
  char folder[PathCapacity];
  folderOf(path, folder);
  const long limit = pathconf(folder, _PC_NAME_MAX);
  const std::size_t nameMax = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
  const char* slash = std::strrchr(path, '/');
  const std::size_t folderPart = slash == nullptr ? 0 : static_cast<std::size_t>(slash + 1 - path);
  const std::size_t suffixLength = std::strlen(suffix);
  std::size_t kept = std::strlen(path) - folderPart;
  if (suffixLength >= nameMax) return ENAMETOOLONG;
  if (kept + suffixLength > nameMax) kept = nameMax - suffixLength;
  if (folderPart + kept + suffixLength >= PathCapacity) return ENAMETOOLONG;
  std::memcpy(out, path, folderPart + kept);
  std::memcpy(out + folderPart + kept, suffix, suffixLength + 1);
  return 0;
}

namespace {
// fsync of the folder holding `path`, so a rename in it survives a crash. Returns 0 or
// errno; a file system that cannot sync folders (EINVAL) counts as done.
int syncFolderOf(const char* path) {
  char folder[PathCapacity];
  folderOf(path, folder);
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int result = 0;
  if (fsync(fd) != 0 && errno != EINVAL) result = errno;
  close(fd);
  return result;
}
}  // namespace

bool ownerRefusedForPrivilege(int error) { return error == EPERM || error == EINVAL; }

namespace {
// fsync, then close; 0 or the error of the first that failed. The descriptor is closed either way.
int flushAndClose(int fd) {
  int error = fsync(fd) == 0 ? 0 : errno;
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

bool namesFile(const char* path, int fd) {
  struct stat named {}, opened {};
  return lstat(path, &named) == 0 && fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

// Frees the temporary name: 0 when nothing holds it any more, EBUSY when a save under way may
// (it holds the file's flock, or without the folder's lock nothing can tell), otherwise the
// errno of the removal (EISDIR for a folder in the way, EACCES for a folder that refuses it).
// A regular file is removed only while this process holds its flock, so a save's file is
// never taken from under it; anything else there is no save's and goes under the folder's lock.
int freeTemporaryName(const char* temporary, bool folderLocked) {
  struct stat info {};
  if (lstat(temporary, &info) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISREG(info.st_mode)) {
    const int fd = open(temporary, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return 0;
      if (!folderLocked) return EBUSY;
    } else {
      const bool stale = flock(fd, LOCK_EX | LOCK_NB) == 0 || (folderLocked && errno != EWOULDBLOCK);
      const bool named = stale && namesFile(temporary, fd);
      int error = !stale ? EBUSY : named && unlink(temporary) != 0 && errno != ENOENT ? errno : 0;
      close(fd);
      return error;
    }
  } else if (!folderLocked) {
    return EBUSY;
  }
  return unlink(temporary) == 0 || errno == ENOENT ? 0 : errno;
}

// A name of this process's own, "<path>.tmp-PID-N", created exclusively: a file or link
// already holding one is left alone and the next N is tried.
int createOwnTemporary(const FileCalls& calls, const char* path, mode_t mode, char (&temporary)[PathCapacity]) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "%s-%ld-%d", TemporarySuffix, static_cast<long>(getpid()), attempt);
    if (const int error = temporaryNameOf(path, suffix, temporary); error != 0) {
      errno = error;
      return -1;
    }
    const int fd = calls.create(calls.context, temporary, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The temporary file of a replace, under the one name rule, with `hold` a second descriptor
// keeping its flock until the rename (-1 where the file system keeps no locks). -1 with errno set.
int createTemporary(const FileCalls& calls, const char* path, mode_t mode, bool folderLocked,
                    char (&temporary)[PathCapacity], int& hold) {
  hold = -1;
  if (const int error = temporaryNameOf(path, TemporarySuffix, temporary); error != 0) {
    errno = error;
    return -1;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int freed = freeTemporaryName(temporary, folderLocked);
    if (freed == EBUSY) break;
    if (freed != 0) {
      errno = freed;
      return -1;
    }
    const int fd = calls.create(calls.context, temporary, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    // Until the flock is held another save may take the new file for a stale one (and remove it).
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    const int lockError = locked ? 0 : errno;
    const bool ours = namesFile(temporary, fd);
    if (ours && (locked || (folderLocked && lockError != EWOULDBLOCK))) {
      if (locked) hold = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (!locked || hold >= 0) return fd;
    }
    if (ours && lockError != EWOULDBLOCK) unlink(temporary);
    close(fd);
    // No locks here at all: only a name of its own keeps two saves apart.
    if (ours && !locked && lockError != EWOULDBLOCK) break;
  }
  return createOwnTemporary(calls, path, mode, temporary);
}

// The file being replaced, looked at without following a link. Open for writing (tried for
// real rather than with access(): only the open knows about read-only mounts, ACLs and
// capabilities), which the in-place fallback uses.
struct OldFile {
  bool exists = false;
  int fd = -1;
  struct stat info {};
};

void closeOldFile(OldFile& old) {
  if (old.fd >= 0) close(old.fd);
  old.fd = -1;
}

int openOldFile(const char* target, const ReplaceOptions& options, OldFile& old) {
  const int otherFile = options.refuseOtherFiles ? NotRegularFile : 0;
  struct stat seen {};
  if (lstat(target, &seen) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISREG(seen.st_mode)) return otherFile;
  old.fd = open(target, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // Gone, or a link put in its place, since the lstat.
  if (old.fd < 0) return errno == ENOENT ? 0 : errno == ELOOP ? otherFile : errno;
  const int error = fstat(old.fd, &old.info) != 0 ? errno : !S_ISREG(old.info.st_mode) ? otherFile : 0;
  old.exists = error == 0 && S_ISREG(old.info.st_mode);
  if (!old.exists) closeOldFile(old);
  return error;
}

// Whether a failure to create or remove a name in the folder of `path` is the folder refusing
// for permission reasons while it exists: a read-only folder. Every other failure (a folder
// in the way, no space, no inodes, no descriptors) refuses the replace.
bool folderRefusesNewFiles(int error, const char* path) {
  if (error != EACCES && error != EPERM && error != EROFS) return false;
  char folder[PathCapacity];
  folderOf(path, folder);
  struct stat info {};
  return stat(folder, &info) == 0 && S_ISDIR(info.st_mode);
}

// A file system that cannot reserve counts as done.
int reserveSpace(int fd, std::int64_t size) {
  const int error = posix_fallocate(fd, 0, static_cast<off_t>(size));
  return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL ? 0 : error;
}

// Ownership first, because a chown clears the set-id bits; the mode never brings them back.
int copyOwnerAndMode(int fd, const struct stat& old) {
  if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    if (!ownerRefusedForPrivilege(errno)) return errno;
    if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0 && !ownerRefusedForPrivilege(errno)) return errno;
  }
  return fchmod(fd, old.st_mode & 01777) == 0 ? 0 : errno;
}

// Reserve, write, owner and mode, flush: the temporary file complete on disk and closed.
int fillTemporary(const FileCalls& calls, int fd, const void* bytes, std::size_t size, const OldFile& old,
                  ReplaceReport& report) {
  report.step = ReplaceStep::Reserving;
  int error = reserveSpace(fd, static_cast<std::int64_t>(size));
  if (error == 0) {
    report.step = ReplaceStep::Writing;
    error = writeStreaming(calls, fd, bytes, size);
  }
  if (error == 0 && old.exists) {
    report.step = ReplaceStep::OwnerAndMode;
    error = copyOwnerAndMode(fd, old.info);
  }
  if (error != 0) {
    close(fd);
    return error;
  }
  // Flushed before the rename, so a crash cannot leave an empty file under the final name.
  report.step = ReplaceStep::Flushing;
  return flushAndClose(fd);
}

int replaceUnderLock(const void* bytes, std::size_t size, const ReplaceOptions& options, ReplaceReport& report,
                     bool locked) {
  const char* target = report.target;
  report.step = ReplaceStep::OldFile;
  OldFile old;
  int error = openOldFile(target, options, old);
  if (error != 0) return error;
  report.oldExisted = old.exists;
  report.step = ReplaceStep::Creating;
  int hold = -1;
  // Private until complete; it takes the old file's owner and permissions before the rename.
  const int fd = createTemporary(options.calls, target, old.exists ? 0600 : 0666, locked, report.temporary, hold);
  if (fd < 0) {
    error = errno;
    if (options.inPlaceFallback && old.exists && folderRefusesNewFiles(error, report.temporary)) {
      report.step = ReplaceStep::InPlace;
      report.inPlace = true;
      error = writeFully(options.calls, old.fd, bytes, size, 0);
      const int flushed = flushAndClose(old.fd);
      return error != 0 ? error : flushed;
    }
    closeOldFile(old);
    return error;
  }
  closeOldFile(old);
  error = fillTemporary(options.calls, fd, bytes, size, old, report);
  if (error == 0) {
    report.step = ReplaceStep::Renaming;
    if (std::rename(report.temporary, target) != 0) error = errno;
  }
  // Removed, like renamed, before the flock goes: then the name is no longer this save's.
  if (error != 0) unlink(report.temporary);
  if (hold >= 0) close(hold);
  if (error != 0) return error;
  report.step = ReplaceStep::SyncingFolder;
  error = syncFolderOf(target);
  // A folder the user may write but not read cannot be opened for the sync: the file is in
  // place all the same, and the caller says so.
  if (error == EACCES || error == EPERM) {
    report.unsynced = error;
    return 0;
  }
  return error;
}
}  // namespace

int replaceFile(const char* path, const void* bytes, std::size_t size, const ReplaceOptions& options,
                ReplaceReport& report) {
  report.step = ReplaceStep::Following;
  report.oldExisted = report.inPlace = false;
  report.unsynced = 0;
  report.temporary[0] = '\0';
  if (options.followLinks) {
    if (const int error = resolveLinkTarget(path, report.target); error != 0) return error;
  } else if (path != report.target) {
    if (std::strlen(path) >= PathCapacity) return ENAMETOOLONG;
    std::strcpy(report.target, path);
  }
  // Another program saving into the same folder finishes first; the old file is looked at only
  // then, as that save left it.
  report.step = ReplaceStep::Locking;
  report.stuck = 0;
  FolderLock lock;
  const int locking = lockFolderOf(report.target, options.lockWait, lock);
  if (locking == ECANCELED || locking == ETIMEDOUT) {
    report.stuck = lock.stuck;
    return locking;
  }
  const int error = replaceUnderLock(bytes, size, options, report, lock.folder >= 0);
  unlockFolder(lock);
  return error;
}

namespace {
// Non-blocking only for the open; a reader that is slow to drain is waited for.
int openWithoutWaiting(const char* path, int flags, int& fd) {
  fd = open(path, flags | O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    struct stat info {};
    return errno == ENXIO && stat(path, &info) == 0 && S_ISFIFO(info.st_mode) ? NoFifoReader : errno;
  }
  const int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    const int error = errno;
    close(fd);
    fd = -1;
    return error;
  }
  return 0;
}

// A device or a pipe has no offsets to write at, nor has a descriptor the shell set up at its
// own; writeFully's loop serves them all the same.
ssize_t streamWrite(void*, int fd, const void* bytes, std::size_t count, off_t) { return write(fd, bytes, count); }

int writeAsStream(int fd, const void* bytes, std::size_t size) {
  FileCalls calls;
  calls.write = streamWrite;
  return writeFully(calls, fd, bytes, size, 0);
}

// EBADF for a descriptor that is not open for writing, before anything is written.
int checkWritable(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  return (flags & O_ACCMODE) == O_RDONLY ? EBADF : 0;
}

int writeToDescriptor(int fd, const void* bytes, std::size_t size) {
  if (const int error = checkWritable(fd); error != 0) return error;
  // What the program printed first comes first.
  if (fd == STDOUT_FILENO) std::fflush(stdout);
  return writeAsStream(fd, bytes, size);
}

int writeToStream(const char* path, const void* bytes, std::size_t size) {
  int fd = -1;
  if (const int error = openWithoutWaiting(path, 0, fd); error != 0) return error;
  int error = writeAsStream(fd, bytes, size);
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}
}  // namespace

int writeOutputFile(const char* path, const void* bytes, std::size_t size, ReplaceReport& report) {
  report.unsynced = 0;
  char target[PathCapacity];
  int descriptor = -1;
  if (const int error = resolveLinkTarget(path, target, &descriptor); error != 0) return error;
  if (descriptor >= 0) return writeToDescriptor(descriptor, bytes, size);
  struct stat status;
  if (stat(target, &status) == 0) {
    if (S_ISDIR(status.st_mode)) return EISDIR;
    if (!S_ISREG(status.st_mode)) return writeToStream(target, bytes, size);
  }
  return replaceFile(target, bytes, size, ReplaceOptions{}, report);
}

int openStreamingOutput(const char* path, int& fd) {
  fd = -1;
  char target[PathCapacity];
  int descriptor = -1;
  if (const int error = resolveLinkTarget(path, target, &descriptor); error != 0) return error;
  if (descriptor >= 0) {
    if (const int error = checkWritable(descriptor); error != 0) return error;
    // A copy of its own to close; it shares the shell's offset and appending.
    fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    return fd >= 0 ? 0 : errno;
  }
  struct stat status;
  const bool special = stat(target, &status) == 0 && !S_ISREG(status.st_mode);
  return openWithoutWaiting(target, special ? 0 : O_CREAT | O_TRUNC, fd);
}
