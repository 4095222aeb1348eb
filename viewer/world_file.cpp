/*
 * Saves the block grid's raw bytes to a named file and loads them back, through the file calls or,
 * when pageKeepsFiles() holds, through the page's storage. Both public functions choose between
 * the two first, and their helpers turn a failure into one line that report() sends to the
 * diagnostics stream and the caller's FailureLine. A load writes into the live grid, so the byte
 * count decides its result: zero leaves the grid alone, fewer than GridBytes clears the remainder.
 * Only the cells travel; highestPoint is neither written nor restored.
 */
#include "viewer/world_file.h"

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
  // A null target means no target is named in the line. With the name "a.map" linking to
  // "/data/b.map", the line reads: cannot save "a.map" (the file "/data/b.map"). If both are equal
  // the name appears once.
  if (target != nullptr && std::strcmp(target, settings.fileName) != 0) {
    std::snprintf(line.text, sizeof line.text, "%s: cannot %s \"%s\" (the file \"%s\"): %s", settings.voice, verb,
                  settings.fileName, target, detail);
  } else {
    std::snprintf(line.text, sizeof line.text, "%s: cannot %s \"%s\": %s", settings.voice, verb, settings.fileName,
                  detail);
  }
  if (settings.diagnostics != nullptr) std::fprintf(settings.diagnostics, "%s\n", line.text);
  // Written only on failure: a later success leaves the old line here, so a caller that reuses the
  // struct must clear it first.
  if (settings.failure != nullptr) *settings.failure = line;
}

// The words of the step a replace stopped at, between its reserve and its rename.
const char* stepText(const ReplaceReport& replaced) {
  switch (replaced.step) {
    case ReplaceStep::Reserving:
      return "reserving space";
    case ReplaceStep::Writing:
      return "writing";
    case ReplaceStep::OwnerAndMode:
      return "copying the owner and permissions";
    case ReplaceStep::Flushing:
      return "flushing to disk";
    // Reached for the rename, but also for a step without a case in either switch, which would
    // then be worded as a rename.
    default:
      return replaced.oldExisted ? "renaming over the old file" : "renaming into place";
  }
}

void reportFailure(const WorldFileSettings& settings, const ReplaceReport& replaced, int error) {
  const char* target = replaced.target;
  // Added only where the target has not been touched yet. InPlace and SyncingFolder leave it out,
  // because by then the target may be partly overwritten or already replaced.
  const char* outcome = replaced.oldExisted ? "the old file is untouched" : "nothing is saved";
  switch (replaced.step) {
    case ReplaceStep::Following:
      report(settings, "save", nullptr, "cannot follow the name to a file: %s", fileErrorText(error));
      return;
    case ReplaceStep::Locking:
      // Tested before stuck, so a cancelled wait is told as given up even when a program ahead is
      // known.
      if (error == ECANCELED) {
        report(settings, "save", target,
               "given up while waiting for other programs' saves into its folder; nothing is written");
      } else if (replaced.stuck != 0) {
        // Dividing by 1000.0 keeps fractions: a limit of 2500 ms prints as 2.5 s.
        report(settings, "save", target,
               "the save of program %ld ahead of this one has not ended in %g s; nothing is written",
               static_cast<long>(replaced.stuck), settings.lockWait.limitMilliseconds / 1000.0);
      } else {
        report(settings, "save", target,
               "waited %g s for the save lock of its folder without getting it; nothing is written",
               settings.lockWait.limitMilliseconds / 1000.0);
      }
      return;
    case ReplaceStep::OldFile:
      if (error == NotRegularFile) {
        report(settings, "save", target, "%s; nothing is written", fileErrorText(error));
      } else {
        report(settings, "save", target, "it cannot be opened for writing (%s); nothing is written",
               fileErrorText(error));
      }
      return;
    case ReplaceStep::Creating:
      report(settings, "save", target, "cannot create \"%s\" (%s); %s", replaced.temporary, fileErrorText(error),
             outcome);
      return;
    case ReplaceStep::InPlace:
      report(settings, "save", target, "writing over it in place (its folder refuses new files): %s",
             fileErrorText(error));
      return;
    // The new bytes are already in place here, yet the error is nonzero, so saveWorld still
    // returns false.
    case ReplaceStep::SyncingFolder:
      report(settings, "save", target, "the file is replaced but its folder cannot be synced: %s",
             fileErrorText(error));
      return;
    default:
      report(settings, "save", target, "%s (temporary file \"%s\"): %s; %s", stepText(replaced), replaced.temporary,
             fileErrorText(error), outcome);
  }
}

// In the browser page the world file is kept in the browser's storage, which stores the grid
// whole or not at all; its words say what happened.
bool storeInPage(const BlockGrid& grid, const WorldFileSettings& settings) {
  char words[PageWordsCapacity];
  if (pageStoreFile(settings.fileName, grid.cells, GridBytes, words)) return true;
  // The words go in as an argument, not as the format, so a percent sign in them is printed as it
  // is.
  report(settings, "save", nullptr, "%s", words);
  return false;
}

// Read straight into the grid, as from a file.
bool restoreFromPage(BlockGrid& grid, const WorldFileSettings& settings) {
  char words[PageWordsCapacity];
  std::size_t got = 0;
  const bool whole = pageRestoreFile(settings.fileName, grid.cells, GridBytes, got, words);
  // Tested before whole, because an empty stored file can be restored whole and must still count
  // as a failed load.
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
  ReplaceOptions options;
  options.calls = settings.calls;
  options.lockWait = settings.lockWait;
  // Without following links, a rename onto the name would replace the link itself and leave its
  // target stale.
  options.followLinks = true;
  options.refuseOtherFiles = true;
  options.inPlaceFallback = true;
  ReplaceReport replaced;
  const int error = replaceFile(settings.fileName, grid.cells, GridBytes, options, replaced);
  if (error != 0) {
    reportFailure(settings, replaced, error);
    return false;
  }
  // This errno comes with error 0, so the save succeeded. The warning bypasses report() to keep
  // settings.failure for real failures.
  if (replaced.unsynced != 0 && settings.diagnostics != nullptr) {
    std::fprintf(settings.diagnostics,
                 "%s: saved \"%s\", but its folder cannot be opened to sync it (%s): a crash soon after may lose "
                 "the save\n",
                 settings.voice, settings.fileName, std::strerror(replaced.unsynced));
  }
  return true;
}

bool loadWorld(BlockGrid& grid, const WorldFileSettings& settings) {
  if (pageKeepsFiles()) return restoreFromPage(grid, settings);
  std::int64_t size = 0;
  int fd = -1;
  int error = openRegularFile(settings.fileName, fd, size);
  if (error != 0) {
    report(settings, "load", nullptr, "%s; the world is unchanged", fileErrorText(error));
    return false;
  }
  // Straight into the grid: no byte of the world changes unless the file supplied it, so a
  // file that yields nothing leaves the world as it was without a copy to fall back on.
  std::size_t got = 0;
  // The error is held by value, so the close below may change errno without spoiling the message.
  error = readFully(settings.calls, fd, grid.cells, GridBytes, 0, got);
  close(fd);
  if (got == 0) {
    report(settings, "load", nullptr, "%s; the world is unchanged",
           error != 0 ? std::strerror(error) : "it holds no byte");
    return false;
  }
  // If 258 bytes arrive, columns (0, 0) and (0, 1) are loaded and the rest becomes Air, so no old
  // cells mix with the new. A short file read without error is a success.
  if (got < GridBytes) std::memset(grid.cells + got, 0, GridBytes - got);
  // False here comes with a changed grid, unlike the returns above, so a caller cannot take false
  // to mean the old world is still there.
  if (error != 0) {
    report(settings, "load", nullptr, "reading stopped after %zu bytes (%s); the rest of the world is cleared",
           got, std::strerror(error));
    return false;
  }
  return true;
}
