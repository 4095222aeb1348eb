#include "platform/sprite_blit.h"

#include <algorithm>

#ifdef ISOTERRA_VECTOR_KERNELS
#include <immintrin.h>
#endif
#ifdef ISOTERRA_WASM_KERNELS
#include <wasm_simd128.h>
#endif

namespace {
constexpr int SpanBlock = 8;

constexpr std::size_t WeightedBlockValues = 64;
// Each pixel costs 20 bytes prepared; a picture larger than any sprite stays unprepared.
constexpr std::uint64_t MaxPreparedPixels = std::uint64_t{1} << 24;

bool transparent(std::uint32_t pixel) { return (pixel >> 24) == 0; }

void appendWeightedBlock(std::vector<std::uint16_t>& out, const std::uint32_t* block) {
  // unpacklo/unpackhi of eight pixels yield pixels 0, 1, 4, 5 and 2, 3, 6, 7.
  const int order[8] = {0, 1, 4, 5, 2, 3, 6, 7};
  for (const int i : order) {
    const std::uint32_t alpha = block[i] >> 24;
    for (int shift = 0; shift < 32; shift += 8) {
      out.push_back(static_cast<std::uint16_t>(((block[i] >> shift) & 0xFFu) * alpha));
    }
  }
  for (const int i : order) {
    const std::uint32_t alpha = block[i] >> 24;
    for (int channel = 0; channel < 4; ++channel) out.push_back(static_cast<std::uint16_t>(256 - alpha));
  }
}
}  // namespace

namespace {
// The spans of every row; with `wholeRows` each row is one span of the whole width, its
// transparent pixels included (they blend to the destination unchanged).
void buildSpans(PreparedSprite& sprite, const ImageBuffer* image, bool wholeRows) {
  sprite.rowSpans.clear();
  sprite.spans.clear();
  sprite.pixels.clear();
  sprite.weighted.clear();
  sprite.rowSpans.reserve(static_cast<std::size_t>(sprite.height) + 1);
  std::vector<SpriteSpan> row;
  for (std::int32_t y = 0; y < sprite.height; ++y) {
    const std::uint32_t* src = imageRow(image, y);
    sprite.rowSpans.push_back(static_cast<std::uint32_t>(sprite.spans.size()));
    row.clear();
    if (wholeRows) row.push_back(SpriteSpan{0, sprite.width, 0});
    for (std::int32_t x = 0; !wholeRows && x < sprite.width;) {
      if (transparent(src[x])) {
        ++x;
        continue;
      }
      std::int32_t end = x + 1;
      while (end < sprite.width && !transparent(src[end])) ++end;
      // Widened to whole 8-pixel blocks of the sprite: the scene places every sprite at x
      // positions 8 apart, so the vector loads and stores of overlapping blits then meet
      // the earlier ones at the same addresses and the CPU can forward them.
      const std::int32_t from = x / SpanBlock * SpanBlock;
      const std::int32_t to = std::min(sprite.width, (end + SpanBlock - 1) / SpanBlock * SpanBlock);
      if (!row.empty() && from <= row.back().start + row.back().length) {
        row.back().length = to - row.back().start;
      } else {
        row.push_back(SpriteSpan{from, to - from, 0});
      }
      x = end;
    }
    for (SpriteSpan& span : row) {
      span.pixelOffset = static_cast<std::uint32_t>(sprite.pixels.size());
      span.blockOffset = static_cast<std::uint32_t>(sprite.weighted.size() / WeightedBlockValues);
      sprite.pixels.insert(sprite.pixels.end(), src + span.start, src + span.start + span.length);
      for (std::int32_t block = 0; block + SpanBlock <= span.length; block += SpanBlock) {
        appendWeightedBlock(sprite.weighted, src + span.start + block);
      }
      sprite.spans.push_back(span);
    }
  }
  sprite.rowSpans.push_back(static_cast<std::uint32_t>(sprite.spans.size()));
}
}  // namespace

void prepareSprite(PreparedSprite& sprite, const ImageBuffer* image) {
  sprite = PreparedSprite{};
  if (image == nullptr || image->width == 0 || image->height == 0 || image->width > 65536 ||
      image->height > 65536 ||
      static_cast<std::uint64_t>(image->width) * image->height > MaxPreparedPixels) {
    return;
  }
  sprite.source = image;
  sprite.width = static_cast<std::int32_t>(image->width);
  sprite.height = static_cast<std::int32_t>(image->height);
  buildSpans(sprite, image, false);
  // Walking spans costs branches that blending a few see-through blocks does not: a sprite
  // whose spans already hold three quarters of its blocks is blended whole, row by row.
  const std::uint64_t allBlocks = static_cast<std::uint64_t>(sprite.width / SpanBlock) * sprite.height;
  const std::uint64_t spanBlocks = sprite.weighted.size() / WeightedBlockValues;
  if (sprite.width % SpanBlock == 0 && 4 * spanBlocks >= 3 * allBlocks) {
    buildSpans(sprite, image, true);
    sprite.dense = true;
  }
}

namespace {
void blendRowScalar(std::uint32_t* dst, const std::uint32_t* src, int count) {
  for (int i = 0; i < count; ++i) dst[i] = blendPixel(src[i], dst[i]);
}

#ifdef ISOTERRA_VECTOR_KERNELS
// Two pixels widened to 16 bits per channel: (s * A + d * (256 - A)) >> 8 never exceeds
// 255 * 256, so the sum fits an unsigned 16-bit lane, and since the weights add up to 256 it
// is d * 256 + (s - d) * A, whose shift is the floor that blendChannel takes.
inline __m128i blendWide2(__m128i s, __m128i d) {
  const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
  const __m128i inv = _mm_sub_epi16(_mm_set1_epi16(256), a);
  return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(s, a), _mm_mullo_epi16(d, inv)), 8);
}

inline void blend4Sse2(std::uint32_t* dst, const std::uint32_t* src) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
  const __m128i lo = blendWide2(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
  const __m128i hi = blendWide2(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(lo, hi));
}

__attribute__((target("avx2"))) inline __m256i blendWide2x4(__m256i s, __m256i d) {
  const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xFF), 0xFF);
  const __m256i inv = _mm256_sub_epi16(_mm256_set1_epi16(256), a);
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(s, a), _mm256_mullo_epi16(d, inv)), 8);
}

__attribute__((target("avx2"))) inline void blend8Avx2(std::uint32_t* dst, const std::uint32_t* src) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst));
  // unpack and pack both work within 128-bit lanes, so the pixel order comes back unchanged.
  const __m256i lo = blendWide2x4(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(d, zero));
  const __m256i hi = blendWide2x4(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(d, zero));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_packus_epi16(lo, hi));
}

// Eight pixels from their weighted block: (d * (256 - A) + s * A) >> 8 with s * A ready.
__attribute__((target("avx2"))) inline void blend8Weighted(std::uint32_t* dst, const std::uint16_t* weighted) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst));
  const __m256i* w = reinterpret_cast<const __m256i*>(weighted);
  const __m256i lo = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), _mm256_loadu_si256(w + 2)),
                       _mm256_loadu_si256(w)),
      8);
  const __m256i hi = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), _mm256_loadu_si256(w + 3)),
                       _mm256_loadu_si256(w + 1)),
      8);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_packus_epi16(lo, hi));
}

void blendRowSse2(std::uint32_t* dst, const std::uint32_t* src, int count) {
  int i = 0;
  for (; i + 4 <= count; i += 4) blend4Sse2(dst + i, src + i);
  for (; i < count; ++i) dst[i] = blendPixel(src[i], dst[i]);
}

__attribute__((target("avx2"))) void blendRowAvx2(std::uint32_t* dst, const std::uint32_t* src, int count) {
  int i = 0;
  for (; i + 8 <= count; i += 8) blend8Avx2(dst + i, src + i);
  if (i + 4 <= count) {
    blend4Sse2(dst + i, src + i);
    i += 4;
  }
  for (; i < count; ++i) dst[i] = blendPixel(src[i], dst[i]);
}
#endif

#ifdef ISOTERRA_WASM_KERNELS
// blendWide2's sum in WebAssembly's lanes: two pixels, 16 bits a channel.
inline v128_t blendWideSimd128(v128_t s, v128_t d) {
  const v128_t a = wasm_i16x8_shuffle(s, s, 3, 3, 3, 3, 7, 7, 7, 7);
  const v128_t inv = wasm_i16x8_sub(wasm_i16x8_splat(256), a);
  return wasm_u16x8_shr(wasm_i16x8_add(wasm_i16x8_mul(s, a), wasm_i16x8_mul(d, inv)), 8);
}

inline void blend4Simd128(std::uint32_t* dst, const std::uint32_t* src) {
  const v128_t s = wasm_v128_load(src);
  const v128_t d = wasm_v128_load(dst);
  const v128_t lo = blendWideSimd128(wasm_u16x8_extend_low_u8x16(s), wasm_u16x8_extend_low_u8x16(d));
  const v128_t hi = blendWideSimd128(wasm_u16x8_extend_high_u8x16(s), wasm_u16x8_extend_high_u8x16(d));
  wasm_v128_store(dst, wasm_u8x16_narrow_i16x8(lo, hi));
}

// A weighted block holds pixels 0, 1, 4, 5, 2, 3, 6, 7 (the AVX2 lanes' order): as eight
// 128-bit vectors, s * A of pixels 0-1, 4-5, 2-3, 6-7, then 256 - A in the same order.
inline v128_t weightedPairSimd128(v128_t d, const std::uint16_t* sa, const std::uint16_t* inv) {
  return wasm_u16x8_shr(wasm_i16x8_add(wasm_i16x8_mul(d, wasm_v128_load(inv)), wasm_v128_load(sa)), 8);
}

inline void blend8WeightedSimd128(std::uint32_t* dst, const std::uint16_t* w) {
  const v128_t d0 = wasm_v128_load(dst);
  const v128_t d1 = wasm_v128_load(dst + 4);
  const v128_t p01 = weightedPairSimd128(wasm_u16x8_extend_low_u8x16(d0), w, w + 32);
  const v128_t p23 = weightedPairSimd128(wasm_u16x8_extend_high_u8x16(d0), w + 16, w + 48);
  const v128_t p45 = weightedPairSimd128(wasm_u16x8_extend_low_u8x16(d1), w + 8, w + 40);
  const v128_t p67 = weightedPairSimd128(wasm_u16x8_extend_high_u8x16(d1), w + 24, w + 56);
  wasm_v128_store(dst, wasm_u8x16_narrow_i16x8(p01, p23));
  wasm_v128_store(dst + 4, wasm_u8x16_narrow_i16x8(p45, p67));
}

void blendRowSimd128(std::uint32_t* dst, const std::uint32_t* src, int count) {
  int i = 0;
  for (; i + 4 <= count; i += 4) blend4Simd128(dst + i, src + i);
  for (; i < count; ++i) dst[i] = blendPixel(src[i], dst[i]);
}
#endif

using RowBlend = void (*)(std::uint32_t*, const std::uint32_t*, int);
#if defined(ISOTERRA_VECTOR_KERNELS)
constexpr RowBlend BlendRows[] = {blendRowScalar, blendRowSse2, nullptr, blendRowAvx2};
#elif defined(ISOTERRA_WASM_KERNELS)
constexpr RowBlend BlendRows[] = {blendRowScalar, nullptr, nullptr, nullptr, blendRowSimd128};
#else
constexpr RowBlend BlendRows[] = {blendRowScalar};
#endif
}  // namespace

void blendRow(std::uint32_t* dst, const std::uint32_t* src, int count, Kernel kernel) {
  kernelEntry(BlendRows, kernel)(dst, src, count);
}

namespace {
// The rows and columns of the sprite, placed at (x, y), that land in the window; worked out
// once per blit. Columns are in sprite coordinates, ends exclusive.
struct BlitClip {
  std::int32_t rowBegin, rowEnd, columnBegin, columnEnd;
  bool wholeWidth;  // no span needs cutting
  // Index of the window pixel under the sprite's (0, 0), kept as a number: cut off at the top
  // or left it lies before the window, where no pointer may point.
  std::int64_t origin;
};

bool clipSprite(const Framebuffer& fb, std::int64_t x, std::int64_t y, const PreparedSprite& sprite, BlitClip& clip) {
  if (spriteEmpty(sprite)) return false;
  const std::int64_t rowBegin = std::max<std::int64_t>(0, -y);
  const std::int64_t rowEnd = std::min<std::int64_t>(sprite.height, fb.height - y);
  const std::int64_t columnBegin = std::max<std::int64_t>(0, -x);
  const std::int64_t columnEnd = std::min<std::int64_t>(sprite.width, fb.width - x);
  if (rowBegin >= rowEnd || columnBegin >= columnEnd) return false;
  clip.rowBegin = static_cast<std::int32_t>(rowBegin);
  clip.rowEnd = static_cast<std::int32_t>(rowEnd);
  clip.columnBegin = static_cast<std::int32_t>(columnBegin);
  clip.columnEnd = static_cast<std::int32_t>(columnEnd);
  clip.wholeWidth = columnBegin == 0 && columnEnd == sprite.width;
  // x and y are now within the window's reach, so the address arithmetic stays in range.
  clip.origin = y * fb.stride + x;
  return true;
}

// The span walk, written once for the kernels that need no target attribute.
template <void (*BlendRow)(std::uint32_t*, const std::uint32_t*, int)>
void blitSpans(Framebuffer& fb, const BlitClip& clip, const PreparedSprite& sprite) {
  const SpriteSpan* spans = sprite.spans.data();
  const std::uint32_t* pixels = sprite.pixels.data();
  for (std::int32_t r = clip.rowBegin; r < clip.rowEnd; ++r) {
    const std::int64_t rowAt = clip.origin + static_cast<std::int64_t>(r) * fb.stride;
    for (std::uint32_t i = sprite.rowSpans[r]; i < sprite.rowSpans[r + 1]; ++i) {
      const SpriteSpan& span = spans[i];
      std::int32_t from = span.start;
      std::int32_t to = span.start + span.length;
      if (!clip.wholeWidth) {
        from = std::max(from, clip.columnBegin);
        to = std::min(to, clip.columnEnd);
        if (from >= to) continue;
      }
      BlendRow(fb.pixels + (rowAt + from), pixels + span.pixelOffset + (from - span.start), to - from);
    }
  }
}

#if defined(ISOTERRA_VECTOR_KERNELS) || defined(ISOTERRA_WASM_KERNELS)
// The walks of an uncut blit over weighted blocks, written once for the kernels that have a
// weighted blend of eight pixels; `Ahead` readies the destination rows first.
using WeightedBlend = void (*)(std::uint32_t*, const std::uint16_t*);
using RowsAhead = void (*)(const Framebuffer&, const BlitClip&, std::int32_t);

// A dense sprite, uncut at the sides: its weighted blocks are read straight through.
template <WeightedBlend Blend8, RowsAhead Ahead>
inline void blitDenseWeighted(Framebuffer& fb, const BlitClip& clip, const PreparedSprite& sprite) {
  const std::int32_t blocks = sprite.width / SpanBlock;
  const std::uint16_t* block =
      sprite.weighted.data() + static_cast<std::size_t>(clip.rowBegin) * blocks * WeightedBlockValues;
  std::uint32_t* const window = fb.pixels;
  const std::int64_t stride = fb.stride;
  Ahead(fb, clip, sprite.width);
  for (std::int32_t r = clip.rowBegin; r < clip.rowEnd; ++r) {
    std::uint32_t* dst = window + (clip.origin + static_cast<std::int64_t>(r) * stride);
    if (blocks == 2) {
      Blend8(dst, block);
      Blend8(dst + SpanBlock, block + WeightedBlockValues);
      block += 2 * WeightedBlockValues;
      continue;
    }
    for (std::int32_t b = 0; b < blocks; ++b, block += WeightedBlockValues) Blend8(dst + b * SpanBlock, block);
  }
}

// Uncut spans start on a block, so their whole blocks are the weighted ones; the rest of a
// span takes the row blend. The vector stores may alias anything, so everything read from
// the sprite is held in locals first.
template <WeightedBlend Blend8, void (*BlendRow)(std::uint32_t*, const std::uint32_t*, int), RowsAhead Ahead>
inline void blitWeightedSpans(Framebuffer& fb, const BlitClip& clip, const PreparedSprite& sprite) {
  const SpriteSpan* spans = sprite.spans.data();
  const std::uint32_t* pixels = sprite.pixels.data();
  const std::uint16_t* weighted = sprite.weighted.data();
  const std::uint32_t* rowSpans = sprite.rowSpans.data();
  std::uint32_t* const window = fb.pixels;
  const std::int64_t stride = fb.stride;
  Ahead(fb, clip, sprite.width);
  for (std::int32_t r = clip.rowBegin; r < clip.rowEnd; ++r) {
    // Uncut columns mean x >= 0, so every row start lies inside the window.
    std::uint32_t* dst = window + (clip.origin + static_cast<std::int64_t>(r) * stride);
    const std::uint32_t end = rowSpans[r + 1];
    for (std::uint32_t i = rowSpans[r]; i < end; ++i) {
      const SpriteSpan span = spans[i];
      std::uint32_t* out = dst + span.start;
      const std::uint16_t* block = weighted + static_cast<std::size_t>(span.blockOffset) * WeightedBlockValues;
      std::int32_t done = 0;
      for (; done + SpanBlock <= span.length; done += SpanBlock, block += WeightedBlockValues) {
        Blend8(out + done, block);
      }
      if (done < span.length) BlendRow(out + done, pixels + span.pixelOffset + done, span.length - done);
    }
  }
}

// A cut blit walks its spans with the row blend alone; an uncut one takes the weighted walks.
template <WeightedBlend Blend8, void (*BlendRow)(std::uint32_t*, const std::uint32_t*, int), RowsAhead Ahead>
inline void blitWithWeights(Framebuffer& fb, const BlitClip& clip, const PreparedSprite& sprite) {
  if (!clip.wholeWidth) {
    blitSpans<BlendRow>(fb, clip, sprite);
  } else if (sprite.dense) {
    blitDenseWeighted<Blend8, Ahead>(fb, clip, sprite);
  } else {
    blitWeightedSpans<Blend8, BlendRow, Ahead>(fb, clip, sprite);
  }
}
#endif

#ifdef ISOTERRA_VECTOR_KERNELS
// The blends wait on their destination pixels; asking for every row at once overlaps the
// cache misses instead of taking them one row at a time. Only for uncut blits (x >= 0).
inline void prefetchDestination(const Framebuffer& fb, const BlitClip& clip, std::int32_t width) {
  for (std::int32_t r = clip.rowBegin; r < clip.rowEnd; ++r) {
    const std::uint32_t* first = fb.pixels + (clip.origin + static_cast<std::int64_t>(r) * fb.stride);
    _mm_prefetch(reinterpret_cast<const char*>(first), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(first + width - 1), _MM_HINT_T0);
  }
}

// flatten puts the row blend inside the walk's loop, where a plain call would stay a call.
__attribute__((flatten)) void blitSpansSse2(Framebuffer& fb, const BlitClip& clip, const PreparedSprite& sprite) {
  blitSpans<blendRowSse2>(fb, clip, sprite);
}

// flatten inlines the walks and, inside them, the AVX2 blends, which a template alone cannot
// take on since its own target is the default one.
__attribute__((target("avx2"), flatten)) void blitSpansAvx2(Framebuffer& fb, const BlitClip& clip,
                                                            const PreparedSprite& sprite) {
  blitWithWeights<blend8Weighted, blendRowAvx2, prefetchDestination>(fb, clip, sprite);
}
#endif

#ifdef ISOTERRA_WASM_KERNELS
// WebAssembly has no prefetch.
inline void noRowsAhead(const Framebuffer&, const BlitClip&, std::int32_t) {}

void blitSpansSimd128(Framebuffer& fb, const BlitClip& clip, const PreparedSprite& sprite) {
  blitWithWeights<blend8WeightedSimd128, blendRowSimd128, noRowsAhead>(fb, clip, sprite);
}
#endif

using BlitSpans = void (*)(Framebuffer&, const BlitClip&, const PreparedSprite&);
#if defined(ISOTERRA_VECTOR_KERNELS)
constexpr BlitSpans Blits[] = {blitSpans<blendRowScalar>, blitSpansSse2, nullptr, blitSpansAvx2};
#elif defined(ISOTERRA_WASM_KERNELS)
constexpr BlitSpans Blits[] = {blitSpans<blendRowScalar>, nullptr, nullptr, nullptr, blitSpansSimd128};
#else
constexpr BlitSpans Blits[] = {blitSpans<blendRowScalar>};
#endif
}  // namespace

void blitSprite(Framebuffer& fb, std::int64_t x, std::int64_t y, const PreparedSprite& sprite, Kernel kernel) {
  BlitClip clip{};
  if (!clipSprite(fb, x, y, sprite, clip)) return;
  fb.changed = true;
  kernelEntry(Blits, kernel)(fb, clip, sprite);
}
