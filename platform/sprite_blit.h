// The fast alpha blit: a sprite prepared once into rows of spans that hold its non-transparent
// pixels, blended with SSE2 or AVX2, pixel for pixel the same as blitAlphaScalar.
#pragma once
#include <cstdint>
#include <vector>

#include "cpu/kernel.h"
#include "platform/framebuffer.h"
#include "png/image_buffer.h"

// One stretch of a row in sprite coordinates. Alpha-0 pixels blend to the destination
// unchanged, so a span may take in transparent pixels: spans cover whole 8-pixel blocks of
// the row (the last one cut at the sprite's width) that hold a visible pixel, or the whole
// row in a dense sprite, so each is whole vectors at block-aligned places, with the same
// picture.
struct SpriteSpan {
  std::int32_t start = 0;
  std::int32_t length = 0;
  std::uint32_t pixelOffset = 0;  // first pixel of the span in PreparedSprite::pixels
  std::uint32_t blockOffset = 0;  // first whole 8-pixel block of the span in PreparedSprite::weighted
};

struct PreparedSprite {
  const ImageBuffer* source = nullptr;  // the image it was prepared from, not owned
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> rowSpans;  // height + 1 indices into spans: row r is [r], [r + 1])
  std::vector<SpriteSpan> spans;
  std::vector<std::uint32_t> pixels;  // the spans' source pixels, one after the other
  // For each whole 8-pixel block of a span, 64 values in the AVX2 kernel's lane order:
  // s * A per channel of pixels 0, 1, 4, 5, then of 2, 3, 6, 7, then 256 - A likewise. Half
  // the blend is thereby done once, at load.
  std::vector<std::uint16_t> weighted;
  // Every row is one span of the whole width, a multiple of 8: the weighted blocks then run
  // row after row with no gaps, and an uncut blit needs no span walk at all.
  bool dense = false;
};

// Builds the spans of `image`. A null image, or one of more than 2^24 pixels, gives an empty
// sprite that draws nothing and keeps no source (callers then blit the image itself).
void prepareSprite(PreparedSprite& sprite, const ImageBuffer* image);
inline bool spriteEmpty(const PreparedSprite& sprite) { return sprite.width <= 0 || sprite.height <= 0; }

// Draws the sprite with its top-left corner at (x, y), clipped to the window: the same pixels
// as blitAlphaScalar of the image it was prepared from, under every kernel (as kernelEntry
// picks; Sse41 blends as Sse2).
void blitSprite(Framebuffer& fb, std::int64_t x, std::int64_t y, const PreparedSprite& sprite, Kernel kernel);

// A row blend, `count` pixels: dst = (src * A + dst * (256 - A)) >> 8 on every channel, A the
// source alpha; equal to blendPixel for every input, under every kernel (Sse41 blends as Sse2).
void blendRow(std::uint32_t* dst, const std::uint32_t* src, int count, Kernel kernel);
