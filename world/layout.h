// The fixed numbers that the world, the viewer and the tools share, named once: the window,
// the minimap in its corner, where a sprite sits on its anchor and the brush's kinds. Only
// constants, so any module at or above world/ may use it.
#pragma once

// The window, and the headless runner's framebuffer.
constexpr int WindowWidth = 1366;
constexpr int WindowHeight = 700;

// The minimap (the overview while the world is made) fills the window's top-right corner,
// one pixel for every MinimapScale-th column of every MinimapScale-th row.
constexpr int MinimapWidth = 512;
constexpr int MinimapHeight = 256;
constexpr int MinimapLeft = WindowWidth - MinimapWidth;  // 854
constexpr int MinimapScale = 4;
// A left button at x > MinimapHitEdge and y < MinimapHeight jumps the camera to
// ((x - MinimapHitEdge) * 4, y * 4): the edge is one pixel right of the minimap's, so the camera
// lands four columns short of the clicked one; kept on purpose.
constexpr int MinimapHitEdge = WindowWidth - 511;  // 855

// The anchor of the camera's own column in the window, before scrolling; every other column's
// anchor is placed from it.
constexpr int ViewCentreX = 417;
constexpr int ViewCentreY = 452;

// The isometric grid: the anchor of column (x, y) lies ColumnStepX * (x + y) pixels right of
// column (0, 0)'s and ColumnStepY * (y - x) pixels below it.
constexpr int ColumnStepX = 8;
constexpr int ColumnStepY = 4;

// A column's sprites: level L is drawn LevelRise * (L - lowest shown level) pixels above the
// column's anchor; grass sits higher, trees and the goblin marker up and to the left.
constexpr int LevelRise = 8;
constexpr int GrassRaise = 8;
constexpr int TreeShiftLeft = 8;
constexpr int TreeRaise = 16;
constexpr int MarkerShiftLeft = 8;
constexpr int MarkerRaise = 16;
// A block image is a cube this many pixels wide and high from its corner, its top face a
// diamond two column steps wide.
constexpr int BlockCubeSize = 16;

// The kinds the brush cycles through; generation writes fewer.
constexpr int LowestBrushKind = 3;
constexpr int HighestBrushKind = 26;
