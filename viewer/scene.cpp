/*
 * Draws one frame from the viewer's state: the minimap, the camera ring over it, then the block
 * columns in the order of the draw-order table. For a column, a scan picked by kernel turns its
 * kinds and exposed bits into a 64-bit mask, which is cut to the shown levels and walked from the
 * lowest bit up. drawColumnBlocks uses the same walk for a single column at an anchor of the
 * caller's choice. sceneKeyOf gathers the inputs of the picture, so that the frame loop can skip a
 * frame that would look the same.
 */
#include "viewer/scene.h"

#include <algorithm>
#include <iterator>

#include "world/layout.h"

#ifdef ISOTERRA_VECTOR_KERNELS
#include <immintrin.h>
#endif
#ifdef ISOTERRA_WASM_KERNELS
#include <wasm_simd128.h>
#endif

namespace {
constexpr std::uint32_t ViewMarkerColour = 0xFFFF0000u;
constexpr int ViewMarkerRadius = 7;
// Bits 0 to 59, with level L at bit L - 1; level 0 has no bit.
constexpr std::uint64_t AllLevels = (std::uint64_t{1} << MaxLevel) - 1;

std::uint64_t drawnLevelMaskScalar(const std::uint8_t* column) {
  std::uint64_t mask = 0;
  for (int level = 1; level <= MaxLevel; ++level) {
    // An exposed block at level 3 sets bit 2; the vector scans must give the same mask as this
    // loop.
    if ((column[FlagCellBase + level] & 1u) != 0 && column[level] != Air) mask |= std::uint64_t{1} << (level - 1);
  }
  return mask;
}

#ifdef ISOTERRA_VECTOR_KERNELS
// Levels 1..64 in four 16-byte loads each of kinds (cells 1..64) and flags (cells 64..127),
// all inside the column; levels 61..64 are cut off by the mask.
std::uint64_t drawnLevelMaskSse2(const std::uint8_t* column) {
  // The scan compares kinds with zero, so it agrees with the scalar loop only while Air is 0.
  const __m128i zero = _mm_setzero_si128();
  std::uint64_t flags = 0;
  std::uint64_t air = 0;
  for (int part = 0; part < 4; ++part) {
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + FirstFlagCell + 16 * part));
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + 1 + 16 * part));
    // Moves bit 0 of every byte to its bit 7, where movemask reads it.
    flags |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(f, 7))))
             << (16 * part);
    air |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(k, zero))))
           << (16 * part);
  }
  return flags & ~air & AllLevels;
}

// The attribute compiles this one function for AVX2 whatever the build's baseline, so it may run
// only on a processor that has it.
__attribute__((target("avx2"))) std::uint64_t drawnLevelMaskAvx2(const std::uint8_t* column) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i f0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(column + FirstFlagCell));
  const __m256i f1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(column + FirstFlagCell + 32));
  const __m256i k0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(column + 1));
  const __m256i k1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(column + 33));
  // movemask returns a signed int whose bit 31 is set when the last byte matches. The step through
  // uint32_t keeps the sign from spreading over bits 32 to 63.
  const std::uint64_t flags =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(f0, 7))) |
      static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(f1, 7)))) << 32;
  const std::uint64_t air =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(k0, zero))) |
      static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(k1, zero)))) << 32;
  return flags & ~air & AllLevels;
}
#endif

#ifdef ISOTERRA_WASM_KERNELS
// drawnLevelMaskSse2's four loads of kinds and flags; bitmask reads bit 7 as movemask does.
std::uint64_t drawnLevelMaskSimd128(const std::uint8_t* column) {
  const v128_t zero = wasm_i8x16_splat(0);
  std::uint64_t flags = 0;
  std::uint64_t air = 0;
  for (int part = 0; part < 4; ++part) {
    const v128_t f = wasm_v128_load(column + FirstFlagCell + 16 * part);
    const v128_t k = wasm_v128_load(column + 1 + 16 * part);
    flags |= static_cast<std::uint64_t>(wasm_i8x16_bitmask(wasm_i8x16_shl(f, 7))) << (16 * part);
    air |= static_cast<std::uint64_t>(wasm_i8x16_bitmask(wasm_i8x16_eq(k, zero))) << (16 * part);
  }
  return flags & ~air & AllLevels;
}
#endif

using LevelScan = std::uint64_t (*)(const std::uint8_t*);
#if defined(ISOTERRA_VECTOR_KERNELS)
// Indexed by kernel, so the order matters; a null entry is a kernel without a scan of its own.
// Look entries up through kernelEntry, since calling a null one would crash.
constexpr LevelScan LevelScans[] = {drawnLevelMaskScalar, drawnLevelMaskSse2, nullptr, drawnLevelMaskAvx2};
#elif defined(ISOTERRA_WASM_KERNELS)
constexpr LevelScan LevelScans[] = {drawnLevelMaskScalar, nullptr, nullptr, nullptr, drawnLevelMaskSimd128};
#else
constexpr LevelScan LevelScans[] = {drawnLevelMaskScalar};
#endif

// Keeps a position far outside the window far outside it, without int overflow further on.
std::int64_t clampPosition(std::int64_t value) { return std::clamp<std::int64_t>(value, -(1 << 30), 1 << 30); }

// Takes the prepared spans only when they were made from the image now in the slot, compared by
// address. The slot is not range-checked here: callers pass MarkerSlot or a kind that kindHasImage
// accepted.
void drawSlot(Framebuffer& fb, std::int64_t x, std::int64_t y, int slot, const BlockImageTable& images,
              const SceneCache& cache) {
  const ImageBuffer* image = images.slots[slot];
  if (image == nullptr) return;
  const PreparedSprite& sprite = cache.sprites[slot];
  if (sprite.source == image) {
    blitSprite(fb, x, y, sprite, cache.kernel);
  } else {
    blitAlphaScalar(fb, static_cast<int>(clampPosition(x)), static_cast<int>(clampPosition(y)), image);
  }
}

// The levels of the view's shown range as a mask like drawnLevelMask's; 0 when none of
// levels 1..60, the only ones with a flag, lies in it.
std::uint64_t shownLevels(const ViewState& view) {
  const int from = std::max(view.lowestShownLevel, 1);
  const int to = std::min(view.highestShownLevel, MaxLevel);
  if (from > to) return 0;
  // Shown levels 3 to 5: the shift by 55 leaves bits 0 to 4, and removing bits 0 and 1 leaves
  // 11100 in binary, levels 3, 4 and 5. The test above keeps both shifts within 0 to 59.
  return (AllLevels >> (MaxLevel - to)) & ~((std::uint64_t{1} << (from - 1)) - 1);
}

// The blocks of `levels` of one column, lowest first, the anchor of level `lowest` at
// (anchorX, anchorY); with a marker entry, the goblin after each at that entry's unscrolled
// anchor. Shared by the live view and the whole-world map, so both place and blend alike.
inline void drawColumnLevels(Framebuffer& fb, const Viewer& viewer, const std::uint8_t* column, std::uint64_t levels,
                             std::int64_t anchorX, std::int64_t anchorY, int lowest, const DrawOrderEntry* marker) {
  while (levels != 0) {
    const int level = __builtin_ctzll(levels) + 1;
    // Clears the lowest set bit, so the loop runs once per drawn level, and the count of trailing
    // zeros never sees 0, for which it is undefined.
    levels &= levels - 1;
    const std::uint8_t kind = column[level];
    // `lowest` is the view's own value, not raised to 1 as in shownLevels: with -1, level 1 is
    // lifted by two LevelRise.
    const std::int64_t lift = LevelRise * (static_cast<std::int64_t>(level) - lowest);
    if (kindHasImage(viewer.images, kind)) {
      const SpriteOffset offset = spriteOffsetOf(kind);
      drawSlot(fb, anchorX - offset.left, clampPosition(anchorY - lift - offset.up), kind, viewer.images,
               viewer.sceneCache);
    }
    // Outside the image test, so a level whose kind has no image still draws the goblin. Blocks of
    // higher levels come later and may cover it.
    if (marker != nullptr) {
      drawSlot(fb, marker->sx - MarkerShiftLeft, marker->sy - MarkerRaise - lift, MarkerSlot, viewer.images, viewer.sceneCache);
    }
  }
}

void drawBlockView(Framebuffer& fb, const Viewer& viewer) {
  const ViewState& view = viewer.view;
  const DrawOrderTable& order = viewer.drawOrder;
  // Scan and range are looked up once here rather than for each column.
  const LevelScan scan = kernelEntry(LevelScans, viewer.sceneCache.kernel);
  const std::uint64_t shown = shownLevels(view);
  if (shown == 0) return;
  const int last = std::min(order.last, DrawOrderCapacity - 1);

  for (int i = 0; i <= last; ++i) {
    const DrawOrderEntry& entry = order.entries[i];
    // The sum is made in 64 bits so that a camera near the int limits cannot overflow; the
    // narrowing casts below rely on insideGrid having passed.
    const std::int64_t gx = static_cast<std::int64_t>(view.camX) + entry.dx;
    const std::int64_t gy = static_cast<std::int64_t>(view.camY) + entry.dy;
    if (!insideGrid(gx, gy)) continue;
    const std::uint8_t* column = columnCells(viewer.grid, static_cast<int>(gx), static_cast<int>(gy));
    const std::uint64_t levels = scan(column) & shown;
    // Skipping here also leaves out the goblin when the camera's own column has no level to draw.
    if (levels == 0) continue;
    const std::int64_t anchorX = static_cast<std::int64_t>(entry.sx) + view.scrollX;
    const std::int64_t anchorY = static_cast<std::int64_t>(entry.sy) + view.scrollY;
    drawColumnLevels(fb, viewer, column, levels, anchorX, anchorY, view.lowestShownLevel,
                     i == order.centre ? &entry : nullptr);
  }
}
}  // namespace

std::uint64_t drawnLevelMask(const std::uint8_t* column, Kernel kernel) { return kernelEntry(LevelScans, kernel)(column); }

SceneKey sceneKeyOf(const Framebuffer& fb, const Viewer& viewer) {
  SceneKey key;
  // Makes the key differ from a default SceneKey, so the pass after forgetShownScene draws.
  key.drawn = true;
  key.pixels = fb.pixels;
  key.width = fb.width;
  key.height = fb.height;
  key.stride = fb.stride;
  const ViewState& view = viewer.view;
  key.camX = view.camX;
  key.camY = view.camY;
  key.scrollX = view.scrollX;
  key.scrollY = view.scrollY;
  key.lowestShownLevel = view.lowestShownLevel;
  key.highestShownLevel = view.highestShownLevel;
  key.drawOrderLast = viewer.drawOrder.last;
  key.drawOrderCentre = viewer.drawOrder.centre;
  // Stands in for the grid's cells: a change that does not raise the count leaves the key equal
  // and the old picture on the screen.
  key.gridEdits = viewer.gridEdits;
  key.minimap = viewer.minimap;
  std::copy(std::begin(viewer.images.slots), std::end(viewer.images.slots), key.images);
  key.kernel = viewer.sceneCache.kernel;
  return key;
}

void drawColumnBlocks(Framebuffer& fb, const Viewer& viewer, int x, int y, std::int64_t anchorX,
                      std::int64_t anchorY) {
  const std::uint8_t* column = columnCells(viewer.grid, x, y);
  drawColumnLevels(fb, viewer, column, shownDrawnLevels(viewer, column), anchorX, anchorY,
                   viewer.view.lowestShownLevel, nullptr);
}

// drawBlockView applies the same rule with its own looked-up scan and range, so a change here must
// be made there too.
std::uint64_t shownDrawnLevels(const Viewer& viewer, const std::uint8_t* column) {
  return drawnLevelMask(column, viewer.sceneCache.kernel) & shownLevels(viewer.view);
}

void drawScene(Framebuffer& fb, const Viewer& viewer) {
  blitCopy(fb, MinimapLeft, 0, viewer.minimap);
  // Dividing by a double keeps fractions of a minimap pixel: at a scale of 4, camX 6 puts the
  // centre 1.5 pixels in.
  drawCircle(fb, MinimapLeft + viewer.view.camX / double{MinimapScale}, viewer.view.camY / double{MinimapScale},
             ViewMarkerRadius, ViewMarkerColour);
  // Comes last, so blocks that reach the minimap are painted over it and the ring.
  drawBlockView(fb, viewer);
}
