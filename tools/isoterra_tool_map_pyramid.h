// The tile pyramid of the whole-world map, built on several threads: each thread renders a
// block of deepest tiles, halves them into the levels above and encodes every tile it makes,
// holding only a few tiles at a time; the top levels are then made from the halved pictures.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "png/png_writer.h"
#include "viewer/world_map.h"

constexpr int MapTileSize = 256;
constexpr std::int64_t MapTilePixels = std::int64_t{MapTileSize} * MapTileSize;

struct MapPyramid {
  int deepest = 0;           // the zoom number of the deepest level, one plane pixel per pixel
  std::vector<int> columns;  // tiles across, per zoom 0..deepest
  std::vector<int> rows;     // tiles down
  std::int64_t tileCount = 0;  // every tile position of every level
};

// The levels for the plane: the deepest one covers it with whole tiles, each level above
// halves it, up to zoom 0, one tile.
MapPyramid planPyramid(const WorldMapLayout& layout);

struct MapTile {
  int zoom = 0;
  int x = 0;
  int y = 0;
  const std::uint32_t* pixels = nullptr;  // MapTileSize x MapTileSize, the framebuffer's values
  const std::vector<std::uint8_t>* png = nullptr;  // the encoded tile; empty when not encoding
};

struct PyramidRun {
  int jobs = 1;
  bool encode = true;
  // Called on the worker threads, once for every tile that is not all background; false
  // stops the build.
  std::function<bool(const MapTile&)> takeTile;
  // Further independent work for the same threads, numbered 0..extraTasks - 1; false stops.
  int extraTasks = 0;
  std::function<bool(int)> runExtraTask;
  // Called on the calling thread a few times a second and once at the end with the number
  // of tile positions done, background ones included.
  std::function<void(std::int64_t)> progress;
  // Set by buildPyramid when it stopped for want of memory.
  bool outOfMemory = false;
};

// False when a callback said so; the tiles written until then stay written.
bool buildPyramid(const Viewer& viewer, const WorldMapLayout& layout, const MapPyramid& pyramid, PyramidRun& run);

// The picture as the window shows it (alpha dropped), 8-bit RGB, through the reusable
// encoder of the calling thread.
void encodeMapTile(const std::uint32_t* pixels, PngEncoder& encoder, std::vector<std::uint8_t>& png);

// The quarter of a `size` x `size` picture at (quarterX, quarterY) (0 or 1 each) of `dst`
// becomes `src` halved: each pixel the average of a 2 x 2 block, channel by channel
// (alpha too), rounded to nearest with ties to even. `size` is even.
void halvePicture(const std::uint32_t* src, std::uint32_t* dst, int size, int quarterX, int quarterY);

// True when every pixel is the window's cleared background, BackgroundColour.
bool allBackground(const std::uint32_t* pixels, std::int64_t count);
