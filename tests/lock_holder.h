// Another program holding a folder's save lock: a child process that takes it, says so, and
// keeps it until the test lets go, stops or kills it.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/folder_lock.h"

struct LockHolder {
  pid_t pid = -1;
  bool held = false;  // the child has the lock
  int letGo = -1;     // closing it lets go

  explicit LockHolder(const std::string& path) {
    int ready[2];
    int go[2];
    if (pipe(ready) != 0) return;
    if (pipe(go) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(go[1]);
      FolderLock lock;
      const char answer = lockFolderOf(path.c_str(), LockWait{}, lock) == 0 ? 'y' : 'n';
      (void)!write(ready[1], &answer, 1);
      char byte;
      (void)!read(go[0], &byte, 1);
      unlockFolder(lock);
      _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    char answer = 'n';
    held = pid > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
    letGo = go[1];
  }
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  void release() {
    if (letGo >= 0) close(letGo);
    letGo = -1;
    if (pid > 0) waitpid(pid, nullptr, 0);
    pid = -1;
  }
};
