// Trees of folders and files written inside one folder the caller holds open, by descriptor
// and never through a symbolic link: making and checking folders, writing new files, removing
// a tree, removing what a killed run left, and swapping a finished tree in whole.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Every function returns 0 or an errno. Where a folder of the tree belongs, a symbolic link is
// ELOOP and any other entry that is not a folder ENOTDIR, so a caller can say which is in the way.

// Makes the folder `path` when nothing has that name; `made` tells whether this call made it.
// An existing name of any kind is 0 with `made` false (openFolder then tells what it is).
int makeFolderIfMissing(const char* path, bool& made);

// Opens the folder `path`, following links as any name a user gives: ENOENT for a link that
// leads nowhere, ENOTDIR for a file.
int openFolder(const char* path, int& fd);

// The names in the folder but "." and "..", in the folder's order. Reads from a descriptor of
// its own, so `folderFd` keeps its place.
int listFolder(int folderFd, std::vector<std::string>& names);

// Whether the folder holds anything but "." and "..". Reads from a descriptor of its own, so
// `folderFd` keeps its place.
int folderIsEmpty(int folderFd, bool& empty);

// What `name` in the folder is: 0 for a folder, ENOENT when missing, ELOOP or ENOTDIR.
int checkFolderEntry(int parentFd, const char* name);

// A new folder `name` in the parent; EEXIST when the name is taken.
int makeFolderAt(int parentFd, const char* name);

// The folder `name` in the parent, made when missing; ELOOP or ENOTDIR when something else
// is in the way.
int ownFolder(int parentFd, const char* name);

// Opens the folder `name` of the parent without following a link there (ELOOP).
int openFolderAt(int parentFd, const char* name, int& fd);

// Removes `name` from the parent, and everything in it when it is a folder, never following a
// link (a link is removed, not what it names). Goes on past entries it cannot remove; 0 when
// the name is gone or was never there, else the errno of the first entry that stayed.
int removeTree(int parentFd, const char* name);

// The name this process builds the tree `final` under: "final.tmp-PID".
std::string temporaryTreeName(const char* final);

// Removes what runs that no longer run left under temporaryTreeName of each of the `count`
// names of `finals` (with "-old" while swapping). 0, or the errno of the first such tree that
// stayed, with its name in `left`.
int removeAbandonedTrees(int folderFd, const char* const* finals, int count, std::string& left);

// Writes the whole file `name` (a path within the folder), which must not exist yet, not even
// as a link (EEXIST), so nothing is ever written over or through.
int writeNewFile(int folderFd, const char* name, const void* bytes, std::size_t size);

// Swaps the entries `a` and `b` of the folder in one step: the one call a platform without it
// answers with ENOSYS, as a file system without it answers EINVAL.
int exchangeEntries(int folderFd, const char* a, const char* b);

// Puts the finished tree `temporary` under `final` in one step: exchanged with the old tree
// there, whose owner and mode it takes first, or renamed when there is none. Without the exchange the old tree is moved aside first
// (for a moment there is none) and moved back when the rename fails. On success `oldTree`
// names where the old tree now is, for the caller to remove, or is empty when there was none.
int swapInTree(int folderFd, const char* temporary, const char* final, std::string& oldTree);

// Every file written on the folder's file system reaches the disk (syncfs).
int flushFileSystem(int folderFd);

// The folder's own entries reach the disk; a file system that cannot sync folders (EINVAL)
// counts as done.
int syncFolder(int folderFd);

void closeFolder(int fd);
