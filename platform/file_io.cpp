#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

ssize_t systemWrite(void*, int fd, const void* bytes, std::size_t count, off_t offset) {
  return pwrite(fd, bytes, count, offset);
}

ssize_t systemRead(void*, int fd, void* bytes, std::size_t count, off_t offset) {
  return pread(fd, bytes, count, offset);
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
    // A regular file that takes nothing will not take more on the next call either.
    if (moved == 0 || static_cast<std::size_t>(moved) > ask) return EIO;
    at += moved;
    left -= static_cast<std::size_t>(moved);
    offset += moved;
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
