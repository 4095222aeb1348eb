// What `isoterra-tool map` writes beside its tiles for the page: the page itself, map.json's
// layout, map.js with everything the page's script needs to know, and the scripts that give
// each column's height and top drawn level.
#pragma once
#include <string>
#include <vector>

#include "tools/isoterra_tool_map_pyramid.h"
#include "viewer/viewer.h"

// The page's heights come in squares of columns, loaded as the pointer needs them.
constexpr int HeightChunk = 128;

// index.html, built from tools/map_page/. Everything it loads lies beside it (Leaflet, map.js,
// the tiles and the heights scripts), by <script> and <img>, which file:// pages may load where
// fetch() may not.
extern const char MapPageHtml[];

// map.json: {"tileSize", "deepest", "width", "height", "originX", "originY"}.
std::string layoutJson(const WorldMapLayout& layout, const MapPyramid& pyramid);

// map.js: the layout again, the grid's and the sprites' geometry, the view's shown levels and,
// per zoom, a bit for every tile place telling whether its file was written.
std::string pageDataScript(const Viewer& viewer, const WorldMapLayout& layout, const MapPyramid& pyramid,
                           const std::vector<std::vector<char>>& present);

// heights/X-Y.js, the square (chunkX, chunkY) of HeightChunk x HeightChunk columns: their
// height cells row by row (y, then x), then their top drawn levels, as base64.
std::string heightChunkScript(const Viewer& viewer, int chunkX, int chunkY);
