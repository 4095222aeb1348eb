// Whole-block file transfer on POSIX descriptors, and the path helpers a safe replace needs:
// symbolic-link resolution and the folder sync that makes a rename durable.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// The raw transfer calls, shaped like pwrite and pread: the count moved, or -1 with errno set.
// Tests swap them to make a chosen call fail or come back short; the loops below must cope.
ssize_t systemWrite(void* context, int fd, const void* bytes, std::size_t count, off_t offset);
ssize_t systemRead(void* context, int fd, void* bytes, std::size_t count, off_t offset);

struct FileCalls {
  ssize_t (*write)(void* context, int fd, const void* bytes, std::size_t count, off_t offset) = systemWrite;
  ssize_t (*read)(void* context, int fd, void* bytes, std::size_t count, off_t offset) = systemRead;
  void* context = nullptr;
};

// Large enough that the per-call cost vanishes, small enough that a failing disk is noticed
// before the whole block has gone to the page cache.
constexpr std::size_t FileBlockBytes = std::size_t{8} << 20;

// Writes all `count` bytes at `offset`, in calls of at most FileBlockBytes, going on after
// short counts and EINTR. Returns 0, or the errno of the call that failed (EIO when a call
// moves nothing).
int writeFully(const FileCalls& calls, int fd, const void* bytes, std::size_t count, std::int64_t offset);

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

// fsync of the folder holding `path`, so a rename in it survives a crash. Returns 0 or
// errno; a file system that cannot sync folders (EINVAL) counts as done.
int syncFolderOf(const char* path);
