// isoterra-tool stats: the figures the status line shows, and how the world's columns and
// cells are spread over heights, block kinds and levels.
#include <cinttypes>
#include <cstring>
#include <string>

#include "tools/isoterra_tool_common.h"
#include "tools/isoterra_tool_options.h"
#include "tools/tool_commands.h"
#include "world/world_stats.h"

namespace {
const char* const StatsUsage =
    "usage: isoterra-tool stats (--seed SEED | --world FILE) [--json]\n"
    "Prints highestPoint, landCount and landPercent as the program computes them (for a\n"
    "file, by the same statistics pass over its grid), hillNumber for a grown world, the\n"
    "number of columns per height and the number of cells per block kind and level\n"
    "(levels 1..61), as text or one JSON object.\n";

constexpr int Levels = MaxLevel + 1;  // 1..61; 61 holds a tree over a column of height 60

// Heights and kinds are single bytes, so 256 entries cover whatever a grid holds, damaged or
// unknown values included, and the indexing needs no range check. The counters take 128 KiB in
// all.
struct Histograms {
  std::uint64_t columnsPerHeight[256] = {};
  std::uint64_t cells[256][Levels + 1] = {};  // [kind][level], level 0 unused
  std::uint64_t kindTotal[256] = {};
};

// Only adds to the counters, so `h` must come in zeroed and be used for one grid. Each column adds
// one to columnsPerHeight and 61 to the cell counts, one per level, so the kind totals sum to 61
// times the number of columns.
void countGrid(const BlockGrid& grid, Histograms& h) {
  for (int x = 0; x < GridSizeX; ++x) {
    for (int y = 0; y < GridSizeY; ++y) {
      const std::uint8_t* column = columnCells(grid, x, y);
      ++h.columnsPerHeight[column[HeightCell]];
      for (int level = 1; level <= Levels; ++level) ++h.cells[column[level]][level];
    }
  }
  for (int kind = 0; kind < 256; ++kind) {
    for (int level = 1; level <= Levels; ++level) h.kindTotal[kind] += h.cells[kind][level];
  }
}

// Null for a byte that is no known kind; kindLabel then makes a label from the number, such as
// "kind200".
const char* kindName(int kind) {
  switch (kind) {
    case Air: return "Air";
    case Tree: return "Tree";
    case SnowyTree: return "SnowyTree";
    case Dirt: return "Dirt";
    case Grass: return "Grass";
    case Water: return "Water";
    case SnowyGrass: return "SnowyGrass";
    case DeepWater: return "DeepWater";
    default: return nullptr;
  }
}

std::string kindLabel(int kind) {
  const char* name = kindName(kind);
  return name != nullptr ? std::string(name) : "kind" + std::to_string(kind);
}

// The largest height that occurs, 0 when nothing was counted. The printers loop up to it
// inclusively: with columns of heights 3 and 7 only, they give eight entries, 0 to 7, the empty
// heights as zeros.
int topHeight(const Histograms& h) {
  int top = 0;
  for (int height = 0; height < 256; ++height) {
    if (h.columnsPerHeight[height] != 0) top = height;
  }
  return top;
}

void printText(const BlockGrid& grid, const WorldStats& stats, bool generated, const Histograms& h) {
  char percent[32];
  formatReal(stats.landPercent, percent);
  std::printf("highestPoint %" PRIu32 "\nlandCount %" PRId32 "\nlandPercent %s\n", grid.highestPoint,
              stats.landCount, percent);
  if (generated) std::printf("hillNumber %" PRId32 "\n", stats.hillNumber);
  std::printf("\ncolumns per height\n");
  for (int height = 0; height <= topHeight(h); ++height) {
    std::printf("%6d %10" PRIu64 "\n", height, h.columnsPerHeight[height]);
  }
  std::printf("\ncells per kind and level\nlevel");
  // The heading, the level rows and the total row skip kinds by the same kindTotal test and use
  // the same width of 11, which keeps the columns in line. Change them together.
  for (int kind = 0; kind < 256; ++kind) {
    if (h.kindTotal[kind] != 0) std::printf(" %11s", kindLabel(kind).c_str());
  }
  std::printf("\n");
  for (int level = 1; level <= Levels; ++level) {
    // Five wide, to match the words "level" and "total" that start the other rows.
    std::printf("%5d", level);
    for (int kind = 0; kind < 256; ++kind) {
      if (h.kindTotal[kind] != 0) std::printf(" %11" PRIu64, h.cells[kind][level]);
    }
    std::printf("\n");
  }
  std::printf("total");
  for (int kind = 0; kind < 256; ++kind) {
    if (h.kindTotal[kind] != 0) std::printf(" %11" PRIu64, h.kindTotal[kind]);
  }
  std::printf("\n");
}

void printJson(const BlockGrid& grid, const WorldStats& stats, bool generated, const Histograms& h) {
  char percent[32];
  formatReal(stats.landPercent, percent);
  std::printf("{\"highestPoint\":%" PRIu32 ",\"landCount\":%" PRId32 ",\"landPercent\":%s", grid.highestPoint,
              stats.landCount, percent);
  // For a world read from a file the key is left out, not written as null, so a reader of the JSON
  // must treat it as optional.
  if (generated) std::printf(",\"hillNumber\":%" PRId32, stats.hillNumber);
  // Index = height, up to the tallest column present.
  std::printf(",\"columnsPerHeight\":[");
  for (int height = 0; height <= topHeight(h); ++height) {
    std::printf("%s%" PRIu64, height == 0 ? "" : ",", h.columnsPerHeight[height]);
  }
  // Only kinds present; perLevel[i] counts level i + 1.
  std::printf("],\"cellsPerKindAndLevel\":[");
  // The comma can't hang on `kind` being 0, as it does on the index in the other lists, because
  // absent kinds are skipped and the first one printed may have any number.
  bool first = true;
  for (int kind = 0; kind < 256; ++kind) {
    if (h.kindTotal[kind] == 0) continue;
    // The label goes in without JSON escaping, which holds because kindLabel yields only letters
    // and digits. A new name in kindName must keep to that.
    std::printf("%s{\"kind\":%d,\"name\":\"%s\",\"total\":%" PRIu64 ",\"perLevel\":[", first ? "" : ",", kind,
                kindLabel(kind).c_str(), h.kindTotal[kind]);
    for (int level = 1; level <= Levels; ++level) std::printf("%s%" PRIu64, level == 1 ? "" : ",", h.cells[kind][level]);
    std::printf("]}");
    first = false;
  }
  std::printf("]}\n");
}
}  // namespace

int statsCommand(int argc, char** argv) {
  const ToolUsage usage{"stats", StatsUsage};
  WorldSource source;
  bool json = false;
  const ToolOption options[] = {worldSeedOption(source), worldFileOption(source), flagOption("--json", json)};
  // The code is 0 after --help and 2 after a usage error, and becomes the command's result as it
  // stands.
  if (const int code = readToolOptions(usage, argc, argv, options); code != OptionsRead) return code;
  // Checked after the reading, since no single option can tell that both are absent.
  if (!hasWorldSource(source)) return toolUsageError(usage, NoWorldSourceError);

  ToolWorld world;
  std::string error;
  if (!openToolWorld(source, world, error)) return failure("stats", error);
  // References into the viewer that `world` holds, so what computeWorldStats writes below is what
  // the printers read.
  BlockGrid& grid = world.viewer->grid;
  WorldStats& stats = world.viewer->stats;
  // make_unique value-initialises the struct, which gives countGrid its zeroed counters, and keeps
  // the 128 KiB off the stack.
  auto h = std::make_unique<Histograms>();
  countGrid(grid, *h);
  // A generated world keeps the figures its run computed; a file gets the same pass now. The
  // pass also resets the file's flags in memory, which is why the counts come first.
  if (!world.generated) computeWorldStats(grid, stats);
  if (json) printJson(grid, stats, world.generated, *h);
  else printText(grid, stats, world.generated, *h);
  return finishOutput("stats");
}
