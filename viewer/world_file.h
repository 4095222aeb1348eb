// The world file: the whole grid saved to and loaded from "TestMap.map", as raw bytes in the
// grid's linear order. A save replaces the file atomically; a load never empties the world
// because of a missing or empty file. In the browser page the file is kept in the browser's
// storage instead (platform/page_bridge.h), with the same promises.
#pragma once
#include <cstdio>

#include "platform/file_io.h"
#include "world/block_grid.h"

constexpr const char* WorldFileName = "TestMap.map";

// The line a failed save or load printed, without its line break; empty when none was.
struct FailureLine {
  char text[2 * PathCapacity + 256] = {0};
};

struct WorldFileSettings {
  const char* fileName = WorldFileName;  // relative to the working directory
  FileCalls calls;                       // the raw transfers; tests make one fail
  std::FILE* diagnostics = stderr;       // one line per failed save or load; null for none
  LockWait lockWait;                     // for the saves of other programs ahead of this one
  const char* voice = "isoterra";        // the name that line starts with
  FailureLine* failure = nullptr;        // also gets that line, for a caller that shows it
};

// Saves every byte of the grid to the file `fileName` names (a link's target, also one that
// does not exist yet) by replaceFile, with the in-place fallback of a read-only folder: the
// target is always either the old file or the whole new one, except that a folder refusing
// new files for permission reasons, with the existing target open for writing, has the grid
// written over the target in place, which is not atomic. Something other than a regular file
// at the target refuses the save. The saves of other programs into that folder that asked
// first are waited for (refused when the one ahead does not end within the limit, or when
// lockWait.keepWaiting ends the wait). False, with one line on `diagnostics`, when nothing
// or not all was saved; a folder that cannot be opened to sync the save is told in one line
// and counts as saved.
bool saveWorld(const BlockGrid& grid, const WorldFileSettings& settings);

// Fills the grid from the start of the file and zeroes whatever the file does not cover.
// A file that is missing, unreadable, not a regular file or yields no byte leaves the grid
// unchanged and creates nothing: false, with one line on `diagnostics`. Only the cells
// change; grid.highestPoint stays the generated world's.
bool loadWorld(BlockGrid& grid, const WorldFileSettings& settings);
