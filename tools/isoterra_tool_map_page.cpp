/*
 * Turns the finished map's data into text that a web page can load. The plane's layout becomes a
 * JSON object, which the page's main script embeds beside the grid's geometry and one bitmap of
 * tiles per zoom. Column heights and top drawn levels go into separate scripts, one per square of
 * columns. Both kinds of script carry their bytes as base64, whose alphabet needs no escaping
 * inside a quoted string.
 */
#include "tools/isoterra_tool_map_page.h"

#include <algorithm>
#include <cstdint>

#include "viewer/scene.h"
#include "world/layout.h"

namespace {
const char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  // The exact final length, as a started group of three still gives four characters: 4 bytes give
  // 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t b0 = bytes[i];
    const std::uint32_t b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    const std::uint32_t b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
    const std::uint32_t triple = (b0 << 16) | (b1 << 8) | b2;
    out += Base64Digits[(triple >> 18) & 63];
    out += Base64Digits[(triple >> 12) & 63];
    // Missing bytes count as zero in the triple, and '=' marks them: the single byte 0xFF gives
    // "/w==".
    out += i + 1 < bytes.size() ? Base64Digits[(triple >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? Base64Digits[triple & 63] : '=';
  }
  return out;
}

// The highest level the map draws with an image in column (x, y), 0 for none: the page's
// pointer finds the column whose stack of blocks it is over.
int topDrawnLevel(const Viewer& viewer, int x, int y) {
  const std::uint8_t* column = columnCells(viewer.grid, x, y);
  std::uint64_t levels = shownDrawnLevels(viewer, column);
  while (levels != 0) {
    // Bit 0 stands for level 1, so levels = 0b101 gives 3 first, then 1. The loop condition keeps
    // zero away from __builtin_clzll, whose result is undefined for it.
    const int level = 64 - __builtin_clzll(levels);
    levels &= ~(std::uint64_t{1} << (level - 1));
    if (kindHasImage(viewer.images, column[level])) return level;
  }
  return 0;
}
}  // namespace

std::string layoutJson(const WorldMapLayout& layout, const MapPyramid& pyramid) {
  return "{\"tileSize\": " + std::to_string(MapTileSize) + ", \"deepest\": " + std::to_string(pyramid.deepest) +
         ", \"width\": " + std::to_string(layout.width) + ", \"height\": " + std::to_string(layout.height) +
         ", \"originX\": " + std::to_string(layout.originX) + ", \"originY\": " + std::to_string(layout.originY) + "}";
}

std::string pageDataScript(const Viewer& viewer, const WorldMapLayout& layout, const MapPyramid& pyramid,
                           const std::vector<std::vector<char>>& present) {
  std::string levels;
  for (int zoom = 0; zoom <= pyramid.deepest; ++zoom) {
    // Rounded up to whole bytes; `present` must have an entry for every zoom up to the deepest.
    std::vector<std::uint8_t> bits((present[zoom].size() + 7) / 8, 0);
    for (std::size_t i = 0; i < present[zoom].size(); ++i) {
      // Lowest bit first: tile 10 sets the value 4 in byte 1.
      if (present[zoom][i] != 0) bits[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    }
    levels += std::string(zoom == 0 ? "" : ",\n    ") + "{\"columns\": " + std::to_string(pyramid.columns[zoom]) +
              ", \"rows\": " + std::to_string(pyramid.rows[zoom]) + ", \"tiles\": \"" + base64(bits) + "\"}";
  }
  // Level 0 means "none" in the heights scripts, so the range given to the page starts at 1 or
  // above.
  const int lowest = std::max(viewer.view.lowestShownLevel, 1);
  const int highest = std::min(viewer.view.highestShownLevel, MaxLevel);
  return "var isoterraMap = {\n  \"layout\": " + layoutJson(layout, pyramid) +
         ",\n  \"gridWidth\": " + std::to_string(GridSizeX) + ", \"gridHeight\": " + std::to_string(GridSizeY) +
         ", \"heightChunk\": " + std::to_string(HeightChunk) + ",\n  \"columnStepX\": " +
         std::to_string(ColumnStepX) + ", \"columnStepY\": " + std::to_string(ColumnStepY) +
         ", \"levelRise\": " + std::to_string(LevelRise) + ", \"cubeSize\": " + std::to_string(BlockCubeSize) +
         ",\n  \"lowestLevel\": " + std::to_string(lowest) + ", \"highestLevel\": " + std::to_string(highest) +
         ",\n  \"levels\": [\n    " + levels + "]\n};\n";
}

std::string heightChunkScript(const Viewer& viewer, int chunkX, int chunkY) {
  std::vector<std::uint8_t> bytes(2 * HeightChunk * HeightChunk, 0);
  for (int j = 0; j < HeightChunk; ++j) {
    for (int i = 0; i < HeightChunk; ++i) {
      const int x = chunkX * HeightChunk + i, y = chunkY * HeightChunk + j;
      // A square may reach past the grid's edge; its columns there keep 0 in both halves, so every
      // script has the same length.
      if (!insideGrid(x, y)) continue;
      bytes[j * HeightChunk + i] = heightAt(viewer.grid, x, y);
      // The second half repeats the order of the first: column i = 1, j = 2 has its height at 257
      // and its level at 16384 + 257. A level is at most 64, so it fits a byte.
      bytes[HeightChunk * HeightChunk + j * HeightChunk + i] = static_cast<std::uint8_t>(topDrawnLevel(viewer, x, y));
    }
  }
  // The script is a call, so the page must have defined isoterraHeights before it loads; the chunk
  // numbers tell it which square arrived.
  return "isoterraHeights(" + std::to_string(chunkX) + ", " + std::to_string(chunkY) + ", \"" + base64(bytes) +
         "\");\n";
}
