#include "viewer/world_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "platform/page_bridge.h"

namespace {
// One line: which file, which step, why. The caller's name comes first because that is the
// name the user knows; a link's target follows it when they differ.
__attribute__((format(printf, 4, 5))) void report(const WorldFileSettings& settings, const char* verb,
                                                  const char* target, const char* format, ...) {
  if (settings.diagnostics == nullptr && settings.failure == nullptr) return;
  char detail[2 * PathCapacity];
  va_list args;
  va_start(args, format);
  std::vsnprintf(detail, sizeof detail, format, args);
  va_end(args);
  FailureLine line;
  if (target != nullptr && std::strcmp(target, settings.fileName) != 0) {
    std::snprintf(line.text, sizeof line.text, "%s: cannot %s \"%s\" (the file \"%s\"): %s", settings.voice, verb,
                  settings.fileName, target, detail);
  } else {
    std::snprintf(line.text, sizeof line.text, "%s: cannot %s \"%s\": %s", settings.voice, verb, settings.fileName,
                  detail);
  }
  if (settings.diagnostics != nullptr) std::fprintf(settings.diagnostics, "%s\n", line.text);
  if (settings.failure != nullptr) *settings.failure = line;
}

// The fallback for a read-only folder: straight over the file from offset 0 and without
// truncating, so a longer file keeps its tail. Not atomic: a crash part-way tears the world.
bool saveInPlace(const BlockGrid& grid, const WorldFileSettings& settings, const char* target, int fd) {
  int error = writeFully(settings.calls, fd, grid.cells, GridBytes, 0);
  const int flushed = flushAndClose(fd);
  if (error == 0) error = flushed;
  if (error != 0) {
    report(settings, "save", target, "writing over it in place (its folder refuses new files): %s",
           std::strerror(error));
    return false;
  }
  return true;
}

// The file being replaced: open for writing (tried for real rather than with access(): only
// the open knows about read-only mounts, ACLs and capabilities), or absent. The descriptor
// serves the in-place fallback.
struct OldFile {
  bool exists = false;
  int fd = -1;  // open while the in-place fallback may need it
  struct stat info {};
};

void closeOldFile(OldFile& old) {
  if (old.fd >= 0) close(old.fd);
  old.fd = -1;
}

bool openOldFile(const WorldFileSettings& settings, const char* target, OldFile& old) {
  old.fd = open(target, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  old.exists = old.fd >= 0;
  if (old.fd < 0) {
    if (errno == ENOENT) return true;
    report(settings, "save", target, "it cannot be opened for writing (%s); nothing is written", std::strerror(errno));
    return false;
  }
  const int error = fstat(old.fd, &old.info) != 0 ? errno : !S_ISREG(old.info.st_mode) ? NotRegularFile : 0;
  if (error == 0) return true;
  closeOldFile(old);
  report(settings, "save", target, "%s; nothing is written", fileErrorText(error));
  return false;
}

// Reserve, write, owner and mode, flush: the temporary file complete on disk, or the name of
// the step that failed and its errno.
int fillTemporary(const BlockGrid& grid, const WorldFileSettings& settings, int fd, const OldFile& old,
                  const char*& step) {
  step = "reserving space";
  int error = reserveSpace(fd, static_cast<std::int64_t>(GridBytes));
  if (error == 0) {
    step = "writing";
    error = writeStreaming(settings.calls, fd, grid.cells, GridBytes);
  }
  if (error == 0 && old.exists) {
    step = "copying the owner and permissions";
    error = copyOwnerAndMode(fd, old.info);
  }
  if (error != 0) {
    close(fd);
    return error;
  }
  step = "flushing to disk";
  return flushAndClose(fd);
}

// The temporary file could not be made: in a read-only folder the old file is written over
// in place, otherwise the save is refused and the old file stays whole.
bool saveWithoutTemporary(const BlockGrid& grid, const WorldFileSettings& settings, const char* target,
                          const char* temporary, OldFile& old, int why) {
  if (old.exists && folderRefusesNewFiles(why, temporary)) return saveInPlace(grid, settings, target, old.fd);
  closeOldFile(old);
  report(settings, "save", target, "cannot create \"%s\" (%s); %s", temporary, std::strerror(why),
         old.exists ? "the old file is untouched" : "nothing is saved");
  return false;
}

// The save proper, once the folder's lock is held (`locked`) or known to be out of reach.
bool replaceWorld(const BlockGrid& grid, const WorldFileSettings& settings, const char* target, bool locked) {
  OldFile old;
  if (!openOldFile(settings, target, old)) return false;
  char temporary[PathCapacity];
  // Private until complete; it takes the old file's owner and permissions before the rename.
  const mode_t mode = old.exists ? 0600 : 0666;
  int fd = -1;
  if (!locked) {
    // Another program may be writing "<target>.tmp" unseen: a name of this save's own.
    fd = createOwnTemporary(settings.calls, target, mode, temporary);
  } else if (std::snprintf(temporary, sizeof temporary, "%s%s", target, TemporarySuffix) >=
             static_cast<int>(sizeof temporary)) {
    errno = ENAMETOOLONG;
  } else {
    // Under the lock, a file of that name is stale: the save that made it is gone.
    fd = createReplacingStale(settings.calls, temporary, mode);
  }
  if (fd < 0) return saveWithoutTemporary(grid, settings, target, temporary, old, errno);
  closeOldFile(old);

  const char* step = nullptr;
  int error = fillTemporary(grid, settings, fd, old, step);
  if (error == 0) {
    step = old.exists ? "renaming over the old file" : "renaming into place";
    if (rename(temporary, target) != 0) error = errno;
  }
  if (error != 0) {
    unlink(temporary);
    report(settings, "save", target, "%s (temporary file \"%s\"): %s; %s", step, temporary, std::strerror(error),
           old.exists ? "the old file is untouched" : "nothing is saved");
    return false;
  }
  error = syncFolderOf(target);
  if (error != 0) {
    report(settings, "save", target, "the file is replaced but its folder cannot be synced: %s", std::strerror(error));
    return false;
  }
  return true;
}
// In the browser page the world file is kept in the browser's storage, which stores the grid
// whole or not at all; its words say what happened.
bool storeInPage(const BlockGrid& grid, const WorldFileSettings& settings) {
  char words[PageWordsCapacity];
  if (pageStoreFile(settings.fileName, grid.cells, GridBytes, words)) return true;
  report(settings, "save", nullptr, "%s", words);
  return false;
}

// Read straight into the grid, as from a file.
bool restoreFromPage(BlockGrid& grid, const WorldFileSettings& settings) {
  char words[PageWordsCapacity];
  std::size_t got = 0;
  const bool whole = pageRestoreFile(settings.fileName, grid.cells, GridBytes, got, words);
  if (got == 0) {
    report(settings, "load", nullptr, "%s; the world is unchanged", whole ? "it holds no byte" : words);
    return false;
  }
  if (got < GridBytes) std::memset(grid.cells + got, 0, GridBytes - got);
  if (!whole) {
    report(settings, "load", nullptr, "reading stopped after %zu bytes (%s); the rest of the world is cleared", got,
           words);
    return false;
  }
  return true;
}
}  // namespace

bool saveWorld(const BlockGrid& grid, const WorldFileSettings& settings) {
  if (pageKeepsFiles()) return storeInPage(grid, settings);
  char target[PathCapacity];
  const int linkError = resolveLinkTarget(settings.fileName, target);
  if (linkError != 0) {
    report(settings, "save", nullptr, "cannot follow the name to a file: %s", std::strerror(linkError));
    return false;
  }
  // The saves of other programs that asked first finish first; the old file is looked at only
  // then, as they left it.
  FolderLock lock;
  const int locked = lockFolderOf(target, settings.lockWait, lock);
  const double limit = settings.lockWait.limitMilliseconds / 1000.0;
  if (locked == ECANCELED) {
    report(settings, "save", target,
           "given up while waiting for other programs' saves into its folder; nothing is written");
    return false;
  }
  if (locked == ETIMEDOUT && lock.stuck != 0) {
    report(settings, "save", target,
           "the save of program %ld ahead of this one has not ended in %g s; nothing is written",
           static_cast<long>(lock.stuck), limit);
    return false;
  }
  if (locked == ETIMEDOUT) {
    report(settings, "save", target,
           "waited %g s for the save lock of its folder without getting it; nothing is written", limit);
    return false;
  }
  const bool saved = replaceWorld(grid, settings, target, locked == 0);
  unlockFolder(lock);
  return saved;
}

bool loadWorld(BlockGrid& grid, const WorldFileSettings& settings) {
  if (pageKeepsFiles()) return restoreFromPage(grid, settings);
  std::int64_t size = 0;
  int error = 0;
  const int fd = openRegularFile(settings.fileName, size, error);
  if (fd < 0) {
    report(settings, "load", nullptr, "%s; the world is unchanged", fileErrorText(error));
    return false;
  }
  // Straight into the grid: no byte of the world changes unless the file supplied it, so a
  // file that yields nothing leaves the world as it was without a copy to fall back on.
  std::size_t got = 0;
  error = readFully(settings.calls, fd, grid.cells, GridBytes, 0, got);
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
