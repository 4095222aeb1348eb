#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
  return error == NotRegularFile ? "it is not a regular file" : std::strerror(error);
}

int openRegularFile(const char* path, std::int64_t& size, int& error) {
  size = 0;
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  struct stat info {};
  error = fstat(fd, &info) != 0 ? errno : !S_ISREG(info.st_mode) ? NotRegularFile : 0;
  if (error == 0) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
  }
  if (error != 0) {
    close(fd);
    return -1;
  }
  size = static_cast<std::int64_t>(info.st_size);
  return fd;
}

std::uint8_t* readRegularFile(const char* path, std::int64_t maxBytes, std::int64_t& size, int& error) {
  size = 0;
  std::int64_t length = 0;
  const int fd = openRegularFile(path, length, error);
  if (fd < 0) return nullptr;
  std::uint8_t* bytes = nullptr;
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
  return bytes;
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

int resolveLinkTarget(const char* name, char (&out)[PathCapacity]) {
  if (std::strlen(name) >= PathCapacity) return ENAMETOOLONG;
  std::strcpy(out, name);
  // The kernel's own limit on links followed in one lookup.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (lstat(out, &info) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(info.st_mode)) return 0;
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

int createReplacingStale(const FileCalls& calls, const char* path, mode_t mode) {
  int removeError = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    removeError = unlink(path) == 0 || errno == ENOENT ? 0 : errno;
    const int fd = calls.create(calls.context, path, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
    // The name is still taken: a folder in the way, or a folder that will not let it go.
    if (removeError != 0) {
      errno = removeError;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

int createOwnTemporary(const FileCalls& calls, const char* path, mode_t mode, char (&temporary)[PathCapacity]) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int length = std::snprintf(temporary, PathCapacity, "%s.tmp-%ld-%d", path, static_cast<long>(getpid()),
                                     attempt);
    if (length < 0 || length >= static_cast<int>(PathCapacity)) {
      errno = ENAMETOOLONG;
      return -1;
    }
    const int fd = calls.create(calls.context, temporary, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool folderRefusesNewFiles(int error, const char* path) {
  if (error != EACCES && error != EPERM && error != EROFS) return false;
  char folder[PathCapacity];
  folderOf(path, folder);
  struct stat info {};
  return stat(folder, &info) == 0 && S_ISDIR(info.st_mode);
}

int reserveSpace(int fd, std::int64_t size) {
  const int error = posix_fallocate(fd, 0, static_cast<off_t>(size));
  return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL ? 0 : error;
}

namespace {
// Refused for want of privilege, or for an id this user namespace does not map: expected and
// harmless, the file is then the caller's own. Any other refusal is a real failure.
bool refusedForPrivilege(int error) { return error == EPERM || error == EINVAL; }
}  // namespace

int copyOwnerAndMode(int fd, const struct stat& old) {
  if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    if (!refusedForPrivilege(errno)) return errno;
    if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0 && !refusedForPrivilege(errno)) return errno;
  }
  return fchmod(fd, old.st_mode & 07777) == 0 ? 0 : errno;
}

int flushAndClose(int fd) {
  int error = fsync(fd) == 0 ? 0 : errno;
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

namespace {
// The regular file a replace takes the owner and mode of, looked at without following a link:
// `exists` stays false for nothing there, or a link, FIFO or device, which is simply replaced.
// An old file that does not open for writing refuses the replace with that errno; the open is
// tried for real rather than with access(), since only it knows about read-only mounts, ACLs
// and capabilities.
int inspectOldFile(const char* path, bool& exists, struct stat& info) {
  exists = false;
  if (lstat(path, &info) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISREG(info.st_mode)) return 0;
  const int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // Gone, or a link put in its place, since the lstat: there is no file to take after.
  if (fd < 0) return errno == ENOENT || errno == ELOOP ? 0 : errno;
  const int error = fstat(fd, &info) != 0 ? errno : 0;
  close(fd);
  exists = error == 0 && S_ISREG(info.st_mode);
  return error;
}
}  // namespace

int writeFileAtomically(const char* path, const void* bytes, std::size_t size) {
  bool replacing = false;
  struct stat old {};
  int error = inspectOldFile(path, replacing, old);
  if (error != 0) return error;
  char temporary[PathCapacity];
  // Private until it has the old file's owner and mode.
  const int fd = createOwnTemporary(FileCalls{}, path, replacing ? 0600 : 0666, temporary);
  if (fd < 0) return errno;
  error = reserveSpace(fd, static_cast<std::int64_t>(size));
  if (error == 0) error = writeStreaming(FileCalls{}, fd, bytes, size);
  if (error == 0 && replacing) error = copyOwnerAndMode(fd, old);
  // Flushed before the rename, so a crash cannot leave an empty file under the final name.
  const int flushed = flushAndClose(fd);
  if (error == 0) error = flushed;
  if (error == 0 && std::rename(temporary, path) != 0) error = errno;
  if (error != 0) {
    unlink(temporary);
    return error;
  }
  return syncFolderOf(path);
}

namespace {
// Non-blocking only for the open; a reader that is slow to drain is waited for.
int openWithoutWaiting(const char* path, int flags) {
  const int fd = open(path, flags | O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  const int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// A device or a pipe has no offsets to write at; writeFully's loop serves it all the same.
ssize_t streamWrite(void*, int fd, const void* bytes, std::size_t count, off_t) { return write(fd, bytes, count); }

int writeToStream(const char* path, const void* bytes, std::size_t size) {
  const int fd = openWithoutWaiting(path, 0);
  if (fd < 0) return errno;
  FileCalls calls;
  calls.write = streamWrite;
  int error = writeFully(calls, fd, bytes, size, 0);
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}
}  // namespace

int writeOutputFile(const char* path, const void* bytes, std::size_t size) {
  struct stat status;
  if (stat(path, &status) == 0) {
    if (S_ISDIR(status.st_mode)) return EISDIR;
    if (!S_ISREG(status.st_mode)) return writeToStream(path, bytes, size);
  }
  char target[PathCapacity];
  const int resolved = resolveLinkTarget(path, target);
  if (resolved != 0) return resolved;
  return writeFileAtomically(target, bytes, size);
}

int openStreamingOutput(const char* path) {
  struct stat status;
  const bool special = stat(path, &status) == 0 && !S_ISREG(status.st_mode);
  return openWithoutWaiting(path, special ? 0 : O_CREAT | O_TRUNC);
}
