// The viewer's state and fixed tables: the view, the sprite table, the draw-order table, the
// frame counter and what the last drawn frame was drawn from, all plain data that the frame
// loop owns.
#pragma once
#include <cstdint>

#include "platform/sprite_blit.h"
#include "png/image_buffer.h"
#include "world/block_grid.h"
#include "world/layout.h"

struct ViewState {
  std::int32_t camX = 0;
  std::int32_t camY = 0;
  std::int32_t scrollX = 0;
  std::int32_t scrollY = 0;
  std::int32_t editLevel = 16;
  std::int32_t brushKind = LowestBrushKind;
  std::int32_t lowestShownLevel = 1;
  std::int32_t highestShownLevel = MaxLevel;
};

constexpr int BlockImageSlots = 100;
constexpr int MarkerSlot = 10;

struct BlockImageTable {
  ImageBuffer* slots[BlockImageSlots] = {};
};

struct DrawOrderEntry {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::int32_t sx = 0;
  std::int32_t sy = 0;
};

constexpr int DrawOrderCapacity = 20001;

struct DrawOrderTable {
  DrawOrderEntry entries[DrawOrderCapacity] = {};
  std::int32_t last = 0;    // drawOrderLast, 8806 once built
  std::int32_t centre = 0;  // drawOrderCentre, 4403 once built
};

struct FrameCounter {
  double fpsDeadline = 0.0;
  std::int32_t fpsFrameCount = 0;
  std::int32_t fpsValue = 0;
};

// Everything drawScene's picture depends on, as it stood when the framebuffer was last drawn.
// The grid, the images and the minimap stand in by an edit count and their addresses: their
// contents change only through commands that count as edits, or not at all once the frame
// loop runs.
struct SceneKey {
  bool drawn = false;  // false until a frame is drawn and again when the framebuffer was drawn on
  const std::uint32_t* pixels = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;
  std::int32_t camX = 0;
  std::int32_t camY = 0;
  std::int32_t scrollX = 0;
  std::int32_t scrollY = 0;
  std::int32_t lowestShownLevel = 0;
  std::int32_t highestShownLevel = 0;
  std::int32_t drawOrderLast = 0;
  std::int32_t drawOrderCentre = 0;
  std::uint64_t gridEdits = 0;
  const ImageBuffer* minimap = nullptr;
  const ImageBuffer* images[BlockImageSlots] = {};
  Kernel kernel = Kernel::Scalar;

  bool operator==(const SceneKey&) const = default;
};
