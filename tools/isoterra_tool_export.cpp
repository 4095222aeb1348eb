// isoterra-tool export: the whole world as one picture, one pixel per column, either as a
// map in the overview's colours or as a 16-bit heightmap.
#include <cerrno>
#include <cstring>
#include <vector>

#include "png/png_writer.h"
#include "tools/isoterra_tool_common.h"
#include "tools/isoterra_tool_options.h"
#include "tools/tool_commands.h"
#include "world/world_generation.h"

namespace {
const char* const ExportUsage =
    "usage: isoterra-tool export (--seed SEED | --world FILE) (--map OUT.png | --heightmap OUT.png [--stretch])\n"
    "Writes the whole world, one pixel per column (2049 x 1025, x to the right, y down).\n"
    "  --map        8-bit RGB: each column in the overview's colour for its topmost block;\n"
    "               water by its depth in the overview's blues, a snowy surface white\n"
    "  --heightmap  16-bit grey: the height cell of each column times 257, so a reader\n"
    "               that keeps 8 bits sees the height itself (at most 60 of 255: dark)\n"
    "  --stretch    with --heightmap: heights 0..60 spread over the whole 0..65535, each\n"
    "               height h as h * 65535 / 60 rounded; a height above 60 gives 65535\n"
    "The world is grown from SEED as `run` grows it, or read from a world file.\n";

// White is no overview colour, so snow stands out from every height's colour.
constexpr std::uint32_t SnowColour = 0xFFFFFFFF;

// The colour of a column in the map: its topmost drawn block (levels 60 down to 1; trees are
// thin sprites over a surface, so they are looked through) in the overview's colour for
// that level. Water is coloured by its depth: the overview colour of a floor at 15 minus the
// number of water levels, which for every generated sea column is exactly its overview
// pixel, since the fill lowers a sea floor by one and fills water up to level 14. A snowy
// surface is white. A column with no block shows the colour of height 0.
std::uint32_t mapColour(const std::uint8_t* column) {
  int level = MaxLevel;
  while (level >= 1 && seeThrough(column[level])) --level;
  if (level < 1) return previewColour(0);
  const std::uint8_t kind = column[level];
  if (kind == Water || kind == DeepWater) {
    int depth = 0;
    while (level - depth >= 1 && (column[level - depth] == Water || column[level - depth] == DeepWater)) ++depth;
    return previewColour(depth < SeaLevel ? SeaLevel - depth : 0);
  }
  if (kind == SnowyGrass) return SnowColour;
  return previewColour(level);
}

std::vector<std::uint32_t> renderMap(const BlockGrid& grid) {
  std::vector<std::uint32_t> pixels(GridColumns);
  for (int x = 0; x < GridSizeX; ++x) {
    for (int y = 0; y < GridSizeY; ++y) {
      pixels[static_cast<std::size_t>(y) * GridSizeX + x] = mapColour(columnCells(grid, x, y));
    }
  }
  return pixels;
}

// The plain scale keeps the height readable in the top byte; the stretched one is for looking
// at, since no generated height goes past 60.
std::uint16_t heightmapValue(int height, bool stretch) {
  if (!stretch) return static_cast<std::uint16_t>(height * 257);
  if (height >= MaxLevel) return 65535;
  return static_cast<std::uint16_t>((height * 65535 + MaxLevel / 2) / MaxLevel);
}

std::vector<std::uint16_t> renderHeightmap(const BlockGrid& grid, bool stretch) {
  std::vector<std::uint16_t> values(GridColumns);
  for (int x = 0; x < GridSizeX; ++x) {
    for (int y = 0; y < GridSizeY; ++y) {
      values[static_cast<std::size_t>(y) * GridSizeX + x] = heightmapValue(heightAt(grid, x, y), stretch);
    }
  }
  return values;
}
}  // namespace

int exportCommand(int argc, char** argv) {
  const ToolUsage usage{"export", ExportUsage};
  WorldSource source;
  const char* mapOut = nullptr;
  const char* heightmapOut = nullptr;
  bool stretch = false;
  const ToolOption options[] = {worldSeedOption(source), worldFileOption(source), onceOption("--map", mapOut),
                                onceOption("--heightmap", heightmapOut), flagOption("--stretch", stretch)};
  if (const int code = readToolOptions(usage, argc, argv, options); code != OptionsRead) return code;
  if (!hasWorldSource(source)) return toolUsageError(usage, NoWorldSourceError);
  if ((mapOut == nullptr) == (heightmapOut == nullptr)) return toolUsageError(usage, "give one of --map and --heightmap");
  if (stretch && heightmapOut == nullptr) return toolUsageError(usage, "--stretch goes with --heightmap");

  ToolWorld world;
  std::string error;
  if (!openToolWorld(source, world, error)) return failure("export", error);
  const BlockGrid& grid = world.viewer->grid;
  std::vector<std::uint8_t> png;
  if (mapOut != nullptr) {
    png = encodePngArgb(renderMap(grid).data(), GridSizeX, GridSizeY, GridSizeX, false);
  } else {
    png = encodePngGrey16(renderHeightmap(grid, stretch).data(), GridSizeX, GridSizeY, GridSizeX);
  }
  const char* out = mapOut != nullptr ? mapOut : heightmapOut;
  if (png.empty()) return failure("export", std::string("cannot write \"") + out + "\": " + std::strerror(ENOMEM));
  return writeToolOutput("export", out, png.data(), png.size()) ? 0 : 1;
}
