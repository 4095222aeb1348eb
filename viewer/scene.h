// One frame's picture: the minimap, the camera ring and the block view with the goblin.
#pragma once
#include <cstdint>

#include "platform/framebuffer.h"
#include "viewer/viewer.h"

// Call between beginFrame and endFrame, after the window is cleared. Reads only. Sprites
// are drawn from viewer.sceneCache; a slot whose cache entry was prepared from another image
// address (or never prepared) is drawn straight from the table's image, with the same pixels.
void drawScene(Framebuffer& fb, const Viewer& viewer);

// The inputs drawScene would read now: two equal keys mean the same picture. Whatever
// drawScene comes to read must enter the key too.
SceneKey sceneKeyOf(const Framebuffer& fb, const Viewer& viewer);

// How far a block image is moved from its column's lifted anchor, pixels left and up.
struct SpriteOffset {
  int left = 0;
  int up = 0;
};
constexpr SpriteOffset spriteOffsetOf(std::uint8_t kind) {
  if (kind == Grass) return {0, GrassRaise};
  if (kind == Tree || kind == SnowyTree) return {TreeShiftLeft, TreeRaise};
  return {};
}

// The block view's drawing of column (x, y), inside the grid, without the goblin: its drawn
// levels within the view's shown range, lowest first, with the anchor of level
// lowestShownLevel at (anchorX, anchorY), the same sprites, offsets and blend. Reads only.
void drawColumnBlocks(Framebuffer& fb, const Viewer& viewer, int x, int y, std::int64_t anchorX,
                      std::int64_t anchorY);

// The levels of one column (its 129 cells) that the block view draws: bit L - 1 is set when
// level L (1..60) has its exposed bit set and is not Air. Every kernel gives the same mask.
std::uint64_t drawnLevelMask(const std::uint8_t* column, Kernel kernel);

// The one rule of what the block view draws of a column: the levels drawnLevelMask gives that
// lie in the view's shown range, each with its kind's image where kindHasImage says it has one.
std::uint64_t shownDrawnLevels(const Viewer& viewer, const std::uint8_t* column);
// Kinds of 100 and more have no slot and draw nothing, as an empty slot does.
constexpr bool kindHasImage(const BlockImageTable& images, std::uint8_t kind) {
  return kind < BlockImageSlots && images.slots[kind] != nullptr;
}
