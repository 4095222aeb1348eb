// Every file the program and its tools read or write goes through here: regular-file reads that
// a FIFO or device cannot hang, whole-block transfers on POSIX descriptors, and the one safe
// replace (lock, temporary file, reserve, write, owner and mode, flush, rename, folder sync)
// with the one case where writing in place is allowed.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/folder_lock.h"

// The raw calls, shaped like pwrite, pread and open: the count moved (or the descriptor), or -1
// with errno set. Tests swap them to make a chosen call fail or come back short, and a stream
// output swaps in a write that ignores the offset; the loops below must cope.
ssize_t systemWrite(void* context, int fd, const void* bytes, std::size_t count, off_t offset);
ssize_t systemRead(void* context, int fd, void* bytes, std::size_t count, off_t offset);
// A new file, opened for writing only if no file or link of that name exists.
int systemCreate(void* context, const char* path, mode_t mode);

struct FileCalls {
  ssize_t (*write)(void* context, int fd, const void* bytes, std::size_t count, off_t offset) = systemWrite;
  ssize_t (*read)(void* context, int fd, void* bytes, std::size_t count, off_t offset) = systemRead;
  void* context = nullptr;
  int (*create)(void* context, const char* path, mode_t mode) = systemCreate;
};

// Large enough that the per-call cost vanishes, small enough that a failing disk is noticed
// before the whole block has gone to the page cache.
constexpr std::size_t FileBlockBytes = std::size_t{8} << 20;

// The error convention of every call here but the raw ones above: 0 for done, otherwise an
// errno value or one of the negative codes below, for reasons errno has no words for;
// fileErrorText says either in words.
// A name that exists but is not a regular file (a folder, a FIFO, a device) where one belongs.
constexpr int NotRegularFile = -1;
// A link in a world-writable sticky folder (/tmp) that another user made: followed only where
// the kernel's protection of such folders would follow it, so a root run is not redirected.
constexpr int LinkNotFollowed = -2;
// A FIFO output that no program is reading: refused rather than waited on.
constexpr int NoFifoReader = -3;

const char* fileErrorText(int error);

// Opens `path` for reading only when it is a regular file. The open does not block, so a FIFO
// or a device cannot hang the caller before fstat has told what it is; the reads that follow
// block as usual. 0 with the descriptor in `fd` and `size` from fstat, or the error (`fd` -1).
int openRegularFile(const char* path, int& fd, std::int64_t& size);

// The whole of the regular file `path` in one malloc'd block (release with std::free), at least
// one byte long even for an empty file; `size` is the bytes read. 0, or (with `bytes` null)
// the error: as openRegularFile, EFBIG when the file has more than `maxBytes` bytes (decided
// from its size, before anything is allocated), ENOMEM, or the errno of a failing read.
int readRegularFile(const char* path, std::int64_t maxBytes, std::uint8_t*& bytes, std::int64_t& size);

// Writes all `count` bytes at `offset`, in calls of at most FileBlockBytes, going on after
// short counts and EINTR. Returns 0, or the errno of the call that failed (EIO when a call
// moves nothing).
int writeFully(const FileCalls& calls, int fd, const void* bytes, std::size_t count, std::int64_t offset);

// Reads from `offset` until `count` bytes or the end of the file; `got` is the number read,
// also when a later call fails. Returns 0 or the errno of the failing call.
int readFully(const FileCalls& calls, int fd, void* bytes, std::size_t count, std::int64_t offset,
              std::size_t& got);

constexpr std::size_t PathCapacity = 4096;

// The folder part of `path` ("." when it has none), for the temporary file and the sync.
void folderOf(const char* path, char (&out)[PathCapacity]);

// The one rule for the temporary file of a replace: "<path><suffix>" beside it, the last part
// of `path` cut short where the whole would pass the folder's NAME_MAX, so that any name the
// folder takes can be replaced. 0 or ENAMETOOLONG.
constexpr const char* TemporarySuffix = ".tmp";
int temporaryNameOf(const char* path, const char* suffix, char (&out)[PathCapacity]);

// Whether a refused chown is for want of privilege, or for an id this user namespace does not
// map: expected and harmless, the file is then the caller's own. Any other refusal is a real
// failure.
bool ownerRefusedForPrivilege(int error);

// How a replace treats what it finds; the defaults are those of a tool's output.
struct ReplaceOptions {
  FileCalls calls;
  LockWait lockWait;  // for the saves into the folder that asked first
  // Follow a link at the name (resolveLinkTarget) and replace its target; otherwise the link
  // itself is replaced.
  bool followLinks = false;
  // Something other than a regular file at the name (a link not followed, a FIFO, a device)
  // refuses the replace with NotRegularFile; otherwise it is replaced, never written through.
  bool refuseOtherFiles = false;
  // When the folder refuses new files for permission reasons (a read-only folder) and the old
  // file opens for writing, write over it from offset 0 without truncating: not atomic, the
  // one case where a crash part-way tears the file.
  bool inPlaceFallback = false;
};

// The steps of a replace, in order; a failure names the one it stopped at.
enum class ReplaceStep { Following, Locking, OldFile, Creating, Reserving, Writing, OwnerAndMode, Flushing, Renaming,
                         InPlace, SyncingFolder };

struct ReplaceReport {
  ReplaceStep step = ReplaceStep::Following;
  bool oldExisted = false;   // a regular file was there, and is replaced (or untouched on failure)
  bool inPlace = false;      // written over the old file in place
  int unsynced = 0;          // done, but the folder could not be opened to sync it: the errno why
  pid_t stuck = 0;           // refused at Locking with ETIMEDOUT: the program whose save did not end, if known
  char target[PathCapacity] = {};     // the file replaced, a followed link's target
  char temporary[PathCapacity] = {};  // the temporary file, once it is named
};

// The safe replace of every file the program and its tools write. Under the folder's lock
// (lockFolderOf; refused with ECANCELED or ETIMEDOUT from the wait): the old file looked at, a temporary
// file (temporaryNameOf) made private, reserved, written, given the old file's owner and mode
// (never its set-user-ID or set-group-ID bit, as the kernel drops those when content changes),
// flushed and renamed over the old file, then the folder synced; the name is always the old
// file or the whole new one. The temporary file is held by a flock until the rename, so one
// found unheld is stale, the leftover of a save that is gone, and is replaced; where the
// folder itself cannot be locked this alone keeps two saves apart, and a temporary file held
// by another save sends this one to a name of its own ("<path>.tmp-PID-N"). An old regular file
// that does not open for writing is refused with that errno and left as it is. 0, or the
// error of `report.step`; a folder that cannot be opened for the sync is no failure (the file
// is in place) and is told in report.unsynced.
int replaceFile(const char* path, const void* bytes, std::size_t size, const ReplaceOptions& options,
                ReplaceReport& report);

// An output a user named. One of this process's descriptors (/dev/stdout, /dev/fd/N) is written
// through that descriptor as the shell opened it, at its offset or appending, never replaced.
// A device, FIFO or socket (a terminal, /dev/null, a pipe) is written as it stands, never
// replaced by a file; a FIFO nobody reads is refused (NoFifoReader), not waited on. A symbolic
// link keeps working: the file it names is replaced, with that file's owner and mode. Any other
// name is replaced by replaceFile. 0 or the error, with the report's unsynced as there.
int writeOutputFile(const char* path, const void* bytes, std::size_t size, ReplaceReport& report);

// Opens `path` for an output that is written as it goes (created or emptied; a device or a
// FIFO as it stands; one of this process's descriptors as the shell opened it), never waiting
// at the open: a FIFO nobody reads is refused (NoFifoReader). 0 with `fd` set, or the error.
int openStreamingOutput(const char* path, int& fd);
