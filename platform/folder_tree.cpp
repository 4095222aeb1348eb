/*
 * Builds, checks, swaps and removes folder trees by calls relative to an open folder descriptor,
 * and reports each failure as an errno value. openFolder gives the descriptor that most of the
 * other functions work from. A finished tree built under temporaryTreeName goes to swapInTree,
 * which hands back the place of the old tree, and the caller removes that with removeTree.
 * removeAbandonedTrees later reads the process id back out of such names to find trees whose maker
 * has ended.
 */
#include "platform/folder_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/file_io.h"

namespace {
bool isDotEntry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

}  // namespace

// Names are added after whatever `names` already holds, so callers here pass an empty vector.
int listFolder(int folderFd, std::vector<std::string>& names) {
  // closedir closes the descriptor it was given, so the listing runs on a duplicate and the
  // caller's stays open.
  const int listing = dup(folderFd);
  if (listing < 0) return errno;
  DIR* dir = fdopendir(listing);
  if (dir == nullptr) {
    const int error = errno;
    close(listing);
    return error;
  }
  // From the start, whatever an earlier listing through the same open folder read.
  rewinddir(dir);
  // readdir returns null both at the end and on an error. Only errno tells them apart, and readdir
  // leaves it alone at the end, so it must be zero beforehand.
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    if (!isDotEntry(entry->d_name)) names.emplace_back(entry->d_name);
  }
  const int error = errno;
  closedir(dir);
  return error;
}

namespace {
// The process id in "PID" or "PID-old", 0 when the text is neither.
pid_t pidOfSuffix(const std::string& text) {
  // "4242-old" and "4242" both give 4242. A bare "-old" is not shortened and falls to the digit
  // check.
  std::string digits = text;
  if (digits.size() > 4 && digits.compare(digits.size() - 4, 4, "-old") == 0) digits.resize(digits.size() - 4);
  // Ten digits reach at most 9999999999, which the 64-bit sum holds, and the last line turns down
  // what is beyond a 32-bit id.
  if (digits.empty() || digits.size() > 10) return 0;
  std::int64_t pid = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid <= INT32_MAX ? static_cast<pid_t>(pid) : 0;
}
}  // namespace

int makeFolderIfMissing(const char* path, bool& made) {
  made = mkdir(path, 0777) == 0;
  return made || errno == EEXIST ? 0 : errno;
}

int openFolder(const char* path, int& fd) {
  fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? 0 : errno;
}

int folderIsEmpty(int folderFd, bool& empty) {
  std::vector<std::string> names;
  const int error = listFolder(folderFd, names);
  // Means something only with a 0 result: a listing that failed early also leaves no names.
  empty = names.empty();
  return error;
}

int checkFolderEntry(int parentFd, const char* name) {
  struct stat info;
  // Looks at the entry itself, so a link is ELOOP even when it leads to a folder.
  if (fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return 0;
  return S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR;
}

int makeFolderAt(int parentFd, const char* name) { return mkdirat(parentFd, name, 0777) == 0 ? 0 : errno; }

int ownFolder(int parentFd, const char* name) {
  // Making first and looking only after EEXIST leaves no gap in which another program could take
  // the name between a check and the making.
  const int made = makeFolderAt(parentFd, name);
  return made == 0 || made != EEXIST ? made : checkFolderEntry(parentFd, name);
}

int openFolderAt(int parentFd, const char* name, int& fd) {
  fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return 0;
  // Linux answers ENOTDIR for a link here too: say which it is.
  const int error = errno;
  const int entry = error == ENOTDIR ? checkFolderEntry(parentFd, name) : 0;
  return entry != 0 ? entry : error;
}

// Opening decides the way: a folder that opens is emptied and then removed, and anything else is
// unlinked. The recursion holds one open descriptor for each level of depth.
int removeTree(int parentFd, const char* name) {
  int fd = -1;
  if (const int openError = openFolderAt(parentFd, name, fd); openError != 0) {
    if (unlinkat(parentFd, name, 0) == 0 || errno == ENOENT) return 0;
    const int unlinkError = errno;
    // Not a folder (a file, a link, a link loop): unlink's reason is the one.
    if (openError == ENOTDIR || openError == ELOOP || (unlinkError != EISDIR && unlinkError != EPERM)) {
      return unlinkError;
    }
    // A folder that cannot be read may still be empty.
    return unlinkat(parentFd, name, AT_REMOVEDIR) == 0 ? 0 : openError;
  }
  std::vector<std::string> entries;
  int first = listFolder(fd, entries);
  for (const std::string& entry : entries) {
    int error = 0;
    // Unlinking first removes files and links in one call. A folder refuses with EISDIR or EPERM
    // and is then descended into; a file refusing with EPERM comes back from removeTree with that
    // same error.
    if (unlinkat(fd, entry.c_str(), 0) != 0) {
      error = errno == EISDIR || errno == EPERM ? removeTree(fd, entry.c_str()) : errno == ENOENT ? 0 : errno;
    }
    if (first == 0) first = error;
  }
  close(fd);
  // When an entry stayed, this fails as not empty, but `first` already holds the reason of that
  // entry and is kept.
  if (unlinkat(parentFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT && first == 0) first = errno;
  return first;
}

std::string temporaryTreeName(const char* final) { return std::string(final) + ".tmp-" + std::to_string(getpid()); }

int removeAbandonedTrees(int folderFd, const char* const* finals, int count, std::string& left) {
  left.clear();
  std::vector<std::string> names;
  if (const int error = listFolder(folderFd, names); error != 0) return error;
  int first = 0;
  for (const std::string& name : names) {
    for (int i = 0; i < count; ++i) {
      const std::string prefix = std::string(finals[i]) + ".tmp-";
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      const pid_t pid = pidOfSuffix(name.substr(prefix.size()));
      // Signal 0 sends nothing and only asks whether the process exists. Only ESRCH proves it
      // gone: EPERM means it runs under another user, and this process's own tree is spared
      // because the call succeeds. Ids of 0 or below are skipped since kill would take them as
      // process groups.
      if (pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH) continue;
      const int error = removeTree(folderFd, name.c_str());
      if (error != 0 && first == 0) {
        first = error;
        left = name;
      }
    }
  }
  return first;
}

int writeNewFile(int folderFd, const char* name, const void* bytes, std::size_t size) {
  const int fd = openat(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int error = writeFully(FileCalls{}, fd, bytes, size, 0);
  // close can be the first to report a failed write, so its error counts unless an earlier one is
  // known. After an error the partly written file stays under its name.
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

int exchangeEntries(int folderFd, const char* a, const char* b) {
#ifdef __EMSCRIPTEN__
  // No exchange there: the caller moves the old entry aside first.
  (void)folderFd, (void)a, (void)b;
  return ENOSYS;
#else
  return renameat2(folderFd, a, folderFd, b, RENAME_EXCHANGE) == 0 ? 0 : errno;
#endif
}

int swapInTree(int folderFd, const char* temporary, const char* final, std::string& oldTree) {
  oldTree.clear();
  const int existing = checkFolderEntry(folderFd, final);
  // With nothing to replace, a plain rename does it, and `oldTree` stays empty.
  if (existing == ENOENT) return renameat(folderFd, temporary, folderFd, final) == 0 ? 0 : errno;
  if (existing != 0) return existing;
  // The old tree's owner (where the process may give it) and mode, as a replaced file keeps its
  // old file's; a set-group-ID bit stays, since on a folder it only hands its group down.
  struct stat old {};
  if (fstatat(folderFd, final, &old, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (fchownat(folderFd, temporary, old.st_uid, old.st_gid, AT_SYMLINK_NOFOLLOW) != 0) {
    if (!ownerRefusedForPrivilege(errno)) return errno;
    const gid_t group = old.st_gid;
    // A user id of -1 leaves the user as it is, so a process that may not give files away can
    // still pass on the group. If that is refused for privilege too, the tree keeps its own group.
    if (fchownat(folderFd, temporary, static_cast<uid_t>(-1), group, AT_SYMLINK_NOFOLLOW) != 0 &&
        !ownerRefusedForPrivilege(errno)) {
      return errno;
    }
  }
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
  if (fchmodat(folderFd, temporary, old.st_mode & 07777, 0) != 0) return errno;
  const int exchanged = exchangeEntries(folderFd, temporary, final);
  if (exchanged == 0) {
    // After the exchange the temporary name holds the old tree.
    oldTree = temporary;
    return 0;
  }
  // Only the two answers that mean there is no exchange lead to the two renames; after another
  // error both trees are still where they were.
  if (exchanged != EINVAL && exchanged != ENOSYS) return exchanged;
  // pidOfSuffix accepts this ending, so the name still tells which process made it.
  const std::string aside = std::string(temporary) + "-old";
  if (renameat(folderFd, final, folderFd, aside.c_str()) != 0) return errno;
  if (renameat(folderFd, temporary, folderFd, final) != 0) {
    // Saved before the rename back, which may overwrite errno.
    const int error = errno;
    renameat(folderFd, aside.c_str(), folderFd, final);
    return error;
  }
  oldTree = aside;
  return 0;
}

int flushFileSystem(int folderFd) { return syncfs(folderFd) == 0 ? 0 : errno; }

int syncFolder(int folderFd) { return fsync(folderFd) == 0 || errno == EINVAL ? 0 : errno; }

void closeFolder(int fd) {
  // openFolder and openFolderAt leave -1 after a failure, which may be passed here.
  if (fd >= 0) close(fd);
}
