// isoterra-tool world-check: whether a file can be a world this program wrote, read once in
// bounded blocks so a file of any size costs a few megabytes of memory.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "platform/file_io.h"
#include "tools/isoterra_tool_common.h"
#include "tools/tool_commands.h"
#include "world/block_grid.h"
#include "world/layout.h"

namespace {
const char* const CheckUsage =
    "usage: isoterra-tool world-check FILE\n"
    "Checks that FILE can be a world this program saved: 270929025 bytes, heights of at most\n"
    "60, block kinds of at most 26, flag bytes 0 or 1, and 0 in every cell the program never\n"
    "writes (62, 63, 124..128, and level 61 unless a snowy tree stands there on a column of\n"
    "height 60). Prints one line per kind of finding with its count and first place (x, y, z).\n"
    "Exit 0: clean; 1: findings or an unreadable file; 2: usage error.\n";

constexpr int LevelAboveTop = MaxLevel + 1;  // 61
// Whole columns per read: about 8 MiB.
constexpr std::size_t BlockColumns = 65536;

enum Finding {
  HeightOver60,
  UnknownKind,
  StrayLevel61,
  BadFlag,
  UnusedCell,
  FindingCount,
};

const char* const FindingNames[FindingCount] = {
    "height-over-60", "unknown-kind", "stray-level-61", "flag-not-0-or-1", "unused-cell-not-0",
};

struct FindingTally {
  std::uint64_t count = 0;
  std::uint64_t firstOffset = 0;
};

struct CheckTally {
  FindingTally findings[FindingCount];
};

void note(CheckTally& tally, Finding finding, std::uint64_t offset) {
  FindingTally& f = tally.findings[finding];
  if (f.count++ == 0) f.firstOffset = offset;
}

// The level-61 cell holds 0, except the snowy tree the fill puts over a snowy surface at
// level 60. Generation never puts a plain tree there (its trees stand on grass below level
// 30) and the brush cannot reach level 61, so any other value is not the program's. The
// rule looks at the height cell only: erasing the surface below leaves the tree in place.
bool level61Allowed(std::uint8_t height, std::uint8_t value) {
  return value == 0 || (value == SnowyTree && height == MaxLevel);
}

// `cells` holds `count` cells of the column that starts at file offset `columnOffset`; count
// is 129 except for the last column of a short file.
void checkColumn(const std::uint8_t* cells, int count, std::uint64_t columnOffset, CheckTally& tally) {
  if (count > 0 && cells[HeightCell] > MaxLevel) note(tally, HeightOver60, columnOffset);
  for (int z = 1; z < count; ++z) {
    const std::uint8_t v = cells[z];
    if (v == 0) continue;
    if (z <= MaxLevel) {
      if (v > HighestBrushKind) note(tally, UnknownKind, columnOffset + z);
    } else if (z == LevelAboveTop) {
      if (!level61Allowed(cells[HeightCell], v)) note(tally, StrayLevel61, columnOffset + z);
    } else if (z >= FirstFlagCell && z <= LastFlagCell) {
      if (v > 1) note(tally, BadFlag, columnOffset + z);
    } else {
      note(tally, UnusedCell, columnOffset + z);
    }
  }
}

void printPlace(std::uint64_t offset) {
  const std::uint64_t column = offset / ColumnCells;
  std::printf("(%" PRIu64 ", %" PRIu64 ", %" PRIu64 ")", column / GridSizeY, column % GridSizeY, offset % ColumnCells);
}
}  // namespace

int worldCheckCommand(int argc, char** argv) {
  if (argc == 2 && isHelpOption(argv[1])) {
    std::fputs(CheckUsage, stdout);
    return 0;
  }
  if (argc != 2) return usageFailure("world-check", "expects exactly one FILE");
  const char* path = argv[1];
  std::int64_t fileSize = 0;
  int fd = -1;
  int why = openRegularFile(path, fd, fileSize);
  if (why != 0) return failure("world-check", std::string("cannot read \"") + path + "\": " + fileErrorText(why));

  // Only the part a world can cover is scanned; bytes past it are reported through the size.
  std::vector<std::uint8_t> block(BlockColumns * ColumnCells);
  CheckTally tally;
  std::uint64_t scanned = 0;
  std::size_t filled = 0;
  bool ended = false;
  while (!ended) {
    const std::uint64_t left = GridBytes - scanned - filled;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size() - filled, left));
    std::size_t n = 0;
    const int error = readFully(FileCalls{}, fd, block.data() + filled, want,
                                static_cast<std::int64_t>(scanned + filled), n);
    if (error != 0) {
      close(fd);
      return failure("world-check", std::string("cannot read \"") + path + "\": " + std::strerror(error));
    }
    filled += n;
    ended = n < want || want == 0;
    // Check whole columns as they arrive; a partial one waits for the rest, unless the file ends.
    std::size_t whole = filled / ColumnCells * ColumnCells;
    if (ended) whole = filled;
    for (std::size_t at = 0; at < whole; at += ColumnCells) {
      const int count = static_cast<int>(std::min<std::size_t>(ColumnCells, whole - at));
      checkColumn(block.data() + at, count, scanned + at, tally);
    }
    std::memmove(block.data(), block.data() + whole, filled - whole);
    scanned += whole;
    filled -= whole;
  }
  close(fd);

  bool clean = true;
  const std::uint64_t size = static_cast<std::uint64_t>(fileSize);
  if (size != GridBytes) {
    std::printf("wrong-size: %" PRIu64 " bytes, a world is %zu\n", size, GridBytes);
    clean = false;
  }
  for (int f = 0; f < FindingCount; ++f) {
    const FindingTally& t = tally.findings[f];
    if (t.count == 0) continue;
    std::printf("%s: %" PRIu64 " first at ", FindingNames[f], t.count);
    printPlace(t.firstOffset);
    std::printf("\n");
    clean = false;
  }
  if (clean) std::printf("%s: a sound world\n", path);
  if (finishOutput("world-check") != 0) return 1;
  return clean ? 0 : 1;
}
