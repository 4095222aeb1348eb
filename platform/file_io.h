// Every file the program and its tools read or write goes through here: regular-file reads that
// a FIFO or device cannot hang, whole-block transfers on POSIX descriptors, and the steps of a
// safe replace (exclusive temporary file, reserve, write, owner and mode, flush, rename, folder
// sync) with the one case where writing in place is allowed.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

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

// The reason a reader gives for a name that exists but is not a regular file (a folder, a
// FIFO, a device). Not an errno value, so that the message can say it in words.
constexpr int NotRegularFile = -1;

// strerror(error), or the words for NotRegularFile.
const char* fileErrorText(int error);

// Opens `path` for reading only when it is a regular file. The open does not block, so a FIFO
// or a device cannot hang the caller before fstat has told what it is; the reads that follow
// block as usual. Returns the descriptor with `size` from fstat, or -1 with `error` set (an
// errno or NotRegularFile).
int openRegularFile(const char* path, std::int64_t& size, int& error);

// The whole of the regular file `path` in one malloc'd block (release with std::free), at least
// one byte long even for an empty file; `size` is the bytes read. Null with `error` set: as
// openRegularFile, EFBIG when the file has more than `maxBytes` bytes (decided from its size,
// before anything is allocated), ENOMEM, or the errno of a failing read.
std::uint8_t* readRegularFile(const char* path, std::int64_t maxBytes, std::int64_t& size, int& error);

// Writes all `count` bytes at `offset`, in calls of at most FileBlockBytes, going on after
// short counts and EINTR. Returns 0, or the errno of the call that failed (EIO when a call
// moves nothing).
int writeFully(const FileCalls& calls, int fd, const void* bytes, std::size_t count, std::int64_t offset);

// writeFully from offset 0, handing each window of a few blocks to the disk as soon as it is
// written, so the writeback runs alongside the copying and the closing flush has little left.
int writeStreaming(const FileCalls& calls, int fd, const void* bytes, std::size_t count);

// Reads from `offset` until `count` bytes or the end of the file; `got` is the number read,
// also when a later call fails. Returns 0 or the errno of the failing call.
int readFully(const FileCalls& calls, int fd, void* bytes, std::size_t count, std::int64_t offset,
              std::size_t& got);

constexpr std::size_t PathCapacity = 4096;

// The file `name` finally stands for: symbolic links followed (relative ones from their own
// folder) up to the first name that is not a link or does not exist yet. Returns 0, or
// ELOOP, ENAMETOOLONG or the errno of a failing lstat/readlink other than ENOENT.
int resolveLinkTarget(const char* name, char (&out)[PathCapacity]);

// The folder part of `path` ("." when it has none), for the temporary file and the sync.
void folderOf(const char* path, char (&out)[PathCapacity]);

// A new file at `path`, created through calls.create after removing whatever stale file or
// link holds the name (it is replaced, never written through). The descriptor, or -1 with
// errno set: when the stale name cannot be removed, the errno of that removal (EISDIR for a
// folder in the way, EACCES for a folder that refuses it).
int createReplacingStale(const FileCalls& calls, const char* path, mode_t mode);

// A new file beside `path` under a name of this process's own, "<path>.tmp-PID-N", created
// through calls.create: a file or link already holding such a name is left alone and the next
// N is tried. The descriptor with the name in `temporary`, or -1 with errno set.
int createOwnTemporary(const FileCalls& calls, const char* path, mode_t mode, char (&temporary)[PathCapacity]);

// Whether a failure to create or remove a name in the folder of `path` is the folder refusing
// for permission reasons (EACCES, EPERM, EROFS) while it exists: a read-only folder, the one
// case where a replace may fall back to writing over the old file in place. Every other
// failure (a folder in the way, no space, no inodes, no descriptors) refuses the replace.
bool folderRefusesNewFiles(int error, const char* path);

// Space for `size` bytes, so a nearly full disk is refused in milliseconds instead of after
// most of the write. A file system that cannot reserve counts as done. 0 or errno.
int reserveSpace(int fd, std::int64_t size);

// The old file's owner and group where the process may give them (root may; another user
// only a group of its own), then its permissions. Ownership first, because a chown clears
// the set-id bits. 0, or the errno of a chown refused for another reason than privilege, or
// of the fchmod.
int copyOwnerAndMode(int fd, const struct stat& old);

// fsync, then close; 0 or the errno of the first that failed. The descriptor is closed either way.
int flushAndClose(int fd);

// fsync of the folder holding `path`, so a rename in it survives a crash. Returns 0 or
// errno; a file system that cannot sync folders (EINVAL) counts as done.
int syncFolderOf(const char* path);

// Writes the bytes to `path` through a temporary file of its own beside it (createOwnTemporary),
// reserved, written, given the old file's owner and mode, flushed and renamed into place, then
// syncs the folder: a failed write leaves no partial file. An old regular file the process
// cannot open for writing is refused (EACCES, EROFS, ...) and left as it is; a link or any
// other non-file at `path` is replaced, never written through. 0 or the errno of the step that
// failed.
int writeFileAtomically(const char* path, const void* bytes, std::size_t size);

// An output a user named. A device, FIFO or socket there (a terminal, /dev/null, a pipe) is
// written as it stands, never replaced by a file; a FIFO nobody reads is refused (ENXIO), not
// waited on. A symbolic link keeps working: the file it names is replaced, as the world
// file's is, with that file's owner and mode. Any other name goes through writeFileAtomically.
// 0 or errno.
int writeOutputFile(const char* path, const void* bytes, std::size_t size);

// Opens `path` for an output that is written as it goes (created or emptied; a device or a
// FIFO as it stands), never waiting at the open: a FIFO nobody reads is refused (ENXIO).
// The descriptor, or -1 with errno set.
int openStreamingOutput(const char* path);
