#include "viewer/world_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace {
// One line: which file, which step, why. The caller's name comes first because that is the
// name the user knows; a link's target follows it when they differ.
__attribute__((format(printf, 4, 5))) void report(const WorldFileSettings& settings, const char* verb,
                                                  const char* target, const char* format, ...) {
  if (settings.diagnostics == nullptr) return;
  char detail[2 * PathCapacity];
  va_list args;
  va_start(args, format);
  std::vsnprintf(detail, sizeof detail, format, args);
  va_end(args);
  if (target != nullptr && std::strcmp(target, settings.fileName) != 0) {
    std::fprintf(settings.diagnostics, "isoterra: cannot %s \"%s\" (the file \"%s\"): %s\n", verb,
                 settings.fileName, target, detail);
  } else {
    std::fprintf(settings.diagnostics, "isoterra: cannot %s \"%s\": %s\n", verb, settings.fileName, detail);
  }
}

// Opened without following a link and only if no file of that name exists, so a stale file or a
// planted link named "<target>.tmp" is replaced, never written through. -1 with errno set.
int createTemporary(const char* path, mode_t mode) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    unlink(path);  // when this fails (a read-only folder, say) the create reports why
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Each window is handed to the disk as soon as it is written, so the writeback runs alongside
// the copying and the closing fsync has little left to wait for.
constexpr std::size_t WritebackWindow = 4 * FileBlockBytes;

int writeStreaming(const FileCalls& calls, int fd, const std::uint8_t* bytes) {
  for (std::size_t at = 0; at < GridBytes; at += WritebackWindow) {
    const std::size_t n = GridBytes - at < WritebackWindow ? GridBytes - at : WritebackWindow;
    const int error = writeFully(calls, fd, bytes + at, n, static_cast<std::int64_t>(at));
    if (error != 0) return error;
    sync_file_range(fd, static_cast<off_t>(at), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
  }
  return 0;
}

// The fallback for a folder where no new file can be made: straight over the file from offset
// 0 and without truncating, so a longer file keeps its tail.
bool saveInPlace(const BlockGrid& grid, const WorldFileSettings& settings, const char* target, int fd) {
  int error = writeFully(settings.calls, fd, grid.cells, GridBytes, 0);
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    report(settings, "save", target, "writing over it in place (no temporary file can be made): %s",
           std::strerror(error));
    return false;
  }
  return true;
}
}  // namespace

bool saveWorld(const BlockGrid& grid, const WorldFileSettings& settings) {
  char target[PathCapacity];
  int error = resolveLinkTarget(settings.fileName, target);
  if (error != 0) {
    report(settings, "save", nullptr, "cannot follow the name to a file: %s", std::strerror(error));
    return false;
  }

  // Tried for real rather than with access(): only the open knows about read-only mounts,
  // ACLs and capabilities. The descriptor serves the in-place fallback.
  const int targetFd = open(target, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat old {};
  if (targetFd < 0) {
    if (errno != ENOENT) {
      report(settings, "save", target, "it cannot be opened for writing (%s); nothing is written",
             std::strerror(errno));
      return false;
    }
  } else if (const bool known = fstat(targetFd, &old) == 0; !known || !S_ISREG(old.st_mode)) {
    const char* why = known ? "it is not a regular file" : std::strerror(errno);
    close(targetFd);
    report(settings, "save", target, "%s; nothing is written", why);
    return false;
  }
  const bool targetExists = targetFd >= 0;

  char temporary[PathCapacity];
  if (std::snprintf(temporary, sizeof temporary, "%s%s", target, TemporarySuffix) >=
      static_cast<int>(sizeof temporary)) {
    if (targetExists) close(targetFd);
    report(settings, "save", target, "%s", std::strerror(ENAMETOOLONG));
    return false;
  }
  // Private until complete; it takes the old file's permissions just before the rename.
  const int fd = createTemporary(temporary, targetExists ? 0600 : 0666);
  if (fd < 0) {
    const int why = errno;
    if (targetExists) return saveInPlace(grid, settings, target, targetFd);
    report(settings, "save", target, "cannot create \"%s\": %s", temporary, std::strerror(why));
    return false;
  }
  if (targetExists) close(targetFd);

  const char* step = "reserving space";
  // A nearly full disk is refused here in milliseconds instead of after most of the write.
  error = posix_fallocate(fd, 0, static_cast<off_t>(GridBytes));
  if (error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) error = 0;
  if (error == 0) {
    step = "writing";
    error = writeStreaming(settings.calls, fd, grid.cells);
  }
  if (error == 0 && targetExists) {
    step = "copying the permissions";
    if (fchmod(fd, old.st_mode & 07777) != 0) error = errno;
  }
  if (error == 0) {
    step = "flushing to disk";
    if (fsync(fd) != 0) error = errno;
  }
  const int closeResult = close(fd);
  if (error == 0 && closeResult != 0) {
    step = "closing";
    error = errno;
  }
  if (error == 0) {
    step = targetExists ? "renaming over the old file" : "renaming into place";
    if (rename(temporary, target) != 0) error = errno;
  }
  if (error != 0) {
    unlink(temporary);
    report(settings, "save", target, "%s (temporary file \"%s\"): %s; %s", step, temporary, std::strerror(error),
           targetExists ? "the old file is untouched" : "nothing is saved");
    return false;
  }
  error = syncFolderOf(target);
  if (error != 0) {
    report(settings, "save", target, "the file is replaced but its folder cannot be synced: %s",
           std::strerror(error));
    return false;
  }
  return true;
}

bool loadWorld(BlockGrid& grid, const WorldFileSettings& settings) {
  // O_NONBLOCK so that a FIFO of that name cannot hang the frame loop; it is refused below.
  const int fd = open(settings.fileName, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    report(settings, "load", nullptr, "%s; the world is unchanged", std::strerror(errno));
    return false;
  }
  struct stat info {};
  if (const bool known = fstat(fd, &info) == 0; !known || !S_ISREG(info.st_mode)) {
    const char* why = known ? "it is not a regular file" : std::strerror(errno);
    close(fd);
    report(settings, "load", nullptr, "%s; the world is unchanged", why);
    return false;
  }
  // Straight into the grid: no byte of the world changes unless the file supplied it, so a
  // file that yields nothing leaves the world as it was without a copy to fall back on.
  std::size_t got = 0;
  const int error = readFully(settings.calls, fd, grid.cells, GridBytes, 0, got);
  close(fd);
  if (got == 0) {
    report(settings, "load", nullptr, "%s; the world is unchanged",
           error != 0 ? std::strerror(error) : "it holds no byte");
    return false;
  }
  if (got < GridBytes) std::memset(grid.cells + got, 0, GridBytes - got);
  if (error != 0) {
    report(settings, "load", nullptr, "reading stopped after %zu bytes (%s); the rest of the world is cleared",
           got, std::strerror(error));
    return false;
  }
  return true;
}
