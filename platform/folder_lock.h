// The save lock of a folder: programs saving into one folder take turns, in the order they
// asked, and a waiting program keeps hearing its caller.
#pragma once
#include <sys/types.h>

// How long a save waits while the save ahead of it does not end, before giving up.
constexpr int SaveLockWaitMilliseconds = 60000;

// The turn file beside the saves: it hands out tickets, and exists only while a save holds or
// waits for the lock (the last one out removes it; one left by a killed save goes with the next).
constexpr const char* TurnFileName = ".isoterra-save-turns";

struct LockWait {
  // Refused once the save being served ahead of this one has not ended in this long.
  int limitMilliseconds = SaveLockWaitMilliseconds;
  // Asked every few milliseconds while the lock is out of reach; false ends the wait. Null
  // waits without asking.
  bool (*keepWaiting)(void* context) = nullptr;
  void* context = nullptr;
};

struct FolderLock {
  int folder = -1;  // the folder, flocked while the lock is held
  int turns = -1;   // the turn file, holding this save's ticket
  // After ETIMEDOUT: the program whose save ahead did not end, 0 when it is not known.
  pid_t stuck = 0;
};

// The advisory lock (flock) of the folder holding `path`, so that programs saving into one
// folder take turns: held from before the temporary file is made until the rename is synced,
// it tells a stale temporary file (its save is gone, and the kernel dropped the lock with it)
// from one being written. The order is kept by a ticket of the turn file, so a program that
// saves again and again goes behind the saves that asked meanwhile; where the turn file cannot
// be had (a read-only folder, a file system without such locks), the flock alone is waited for,
// without an order. 0 with the lock held; ECANCELED when keepWaiting ended the wait; ETIMEDOUT
// when the save ahead did not end within the limit (`stuck` says who); another errno when the
// folder cannot be locked at all (it cannot be opened for reading, or its file system keeps no
// locks). Release with unlockFolder whatever the result.
int lockFolderOf(const char* path, const LockWait& wait, FolderLock& lock);

void unlockFolder(FolderLock& lock);
