/*
 * Draws into a 32-bit pixel buffer in memory: whole clears, pixels, circle outlines and image
 * copies in both directions, and turns pixels into a canvas's byte order. Coordinates may lie
 * outside the window: plotPixel checks each pixel, the blits share clipImage, and captureRect cuts
 * each row itself. The clear and the canvas conversion take their loop from a table by kernel,
 * with a scalar loop that also finishes what the vector loops leave. Calls that write to the
 * window set `changed` for the backend, while a pixel or image wholly outside leaves it alone.
 */
#include "platform/framebuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/midpoint_circle.h"

#ifdef ISOTERRA_VECTOR_KERNELS
#include <emmintrin.h>
#endif
#ifdef ISOTERRA_WASM_KERNELS
#include <wasm_simd128.h>
#endif

namespace {
void fillPixelsScalar(std::uint32_t* p, std::int64_t n, std::uint32_t colour) {
  for (std::int64_t i = 0; i < n; ++i) p[i] = colour;
}

#ifdef ISOTERRA_VECTOR_KERNELS
// The compiler's cheap vectoriser at -O2 leaves a fill of unknown length as one 4-byte store a
// pixel, about three times slower than whole-vector stores on a window-sized frame.
void fillPixelsSse2(std::uint32_t* p, std::int64_t n, std::uint32_t colour) {
  // Blocks of 16, then of 4, then single pixels: 23 pixels take one pass of 16, one of 4 and 3
  // scalar stores.
  std::int64_t i = 0;
  const __m128i v = _mm_set1_epi32(static_cast<int>(colour));
  for (; i + 16 <= n; i += 16) {
    // Unaligned stores, because a row may begin at any pixel when the stride is not a multiple of
    // four.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 4), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 8), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 12), v);
  }
  for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
  fillPixelsScalar(p + i, n - i, colour);
}
#endif

#ifdef ISOTERRA_WASM_KERNELS
// The same three stages as the SSE2 fill: 39 pixels are two passes of 16, one of 4 and 3 scalar
// stores.
void fillPixelsSimd128(std::uint32_t* p, std::int64_t n, std::uint32_t colour) {
  std::int64_t i = 0;
  const v128_t v = wasm_i32x4_splat(static_cast<int>(colour));
  for (; i + 16 <= n; i += 16) {
    wasm_v128_store(p + i, v);
    wasm_v128_store(p + i + 4, v);
    wasm_v128_store(p + i + 8, v);
    wasm_v128_store(p + i + 12, v);
  }
  for (; i + 4 <= n; i += 4) wasm_v128_store(p + i, v);
  fillPixelsScalar(p + i, n - i, colour);
}
#endif

using FillPixels = void (*)(std::uint32_t*, std::int64_t, std::uint32_t);
#if defined(ISOTERRA_VECTOR_KERNELS)
constexpr FillPixels Fills[] = {fillPixelsScalar, fillPixelsSse2};
#elif defined(ISOTERRA_WASM_KERNELS)
// The null entries put the WebAssembly loop at index 4, the place it also has in
// CanvasConversions, so the two tables must change together.
constexpr FillPixels Fills[] = {fillPixelsScalar, nullptr, nullptr, nullptr, fillPixelsSimd128};
#else
constexpr FillPixels Fills[] = {fillPixelsScalar};
#endif
}  // namespace

void clearWindow(Framebuffer& fb, Kernel kernel) {
  const FillPixels fill = kernelEntry(Fills, kernel);
  // Without a gap between rows the window is one run of pixels and needs one call. Otherwise each
  // row is filled alone, and the pixels between the rows are not touched.
  if (fb.stride == fb.width) {
    fill(fb.pixels, static_cast<std::int64_t>(fb.width) * fb.height, BackgroundColour);
  } else {
    for (int y = 0; y < fb.height; ++y) fill(framebufferRow(fb, y), fb.width, BackgroundColour);
  }
  fb.changed = true;
}

void clearWindow(Framebuffer& fb) { clearWindow(fb, bestKernel()); }

namespace {
void canvasBytesScalar(std::uint32_t* out, const std::uint32_t* pixels, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t p = pixels[i];
    // Red and blue change places, green stays and the source alpha is dropped: 0x80112233 becomes
    // 0xFF332211, which lies in little-endian memory as 11 22 33 FF.
    out[i] = 0xFF000000u | ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
  }
}

#ifdef ISOTERRA_WASM_KERNELS
// B, G, R, A in memory to R, G, B and an opaque A: one shuffle and one or per four pixels.
void canvasBytesSimd128(std::uint32_t* out, const std::uint32_t* pixels, std::size_t count) {
  const v128_t opaque = wasm_i32x4_splat(static_cast<int>(0xFF000000u));
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const v128_t p = wasm_v128_load(pixels + i);
    // Swaps bytes 0 and 2 of each pixel and leaves the alpha in place, which the following or then
    // raises to 255.
    const v128_t swapped = wasm_i8x16_shuffle(p, p, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    wasm_v128_store(out + i, wasm_v128_or(swapped, opaque));
  }
  // With 10 pixels, two passes convert 8 and the scalar loop the last 2.
  canvasBytesScalar(out + i, pixels + i, count - i);
}
#endif

using CanvasBytes = void (*)(std::uint32_t*, const std::uint32_t*, std::size_t);
#ifdef ISOTERRA_WASM_KERNELS
constexpr CanvasBytes CanvasConversions[] = {canvasBytesScalar, nullptr, nullptr, nullptr, canvasBytesSimd128};
#else
constexpr CanvasBytes CanvasConversions[] = {canvasBytesScalar};
#endif
}  // namespace

void canvasBytes(std::uint32_t* out, const std::uint32_t* pixels, std::size_t count, Kernel kernel) {
  kernelEntry(CanvasConversions, kernel)(out, pixels, count);
}

void plotPixel(Framebuffer& fb, int x, int y, std::uint32_t colour) {
  if (x < 0 || y < 0 || x >= fb.width || y >= fb.height) return;
  framebufferRow(fb, y)[x] = colour;
  fb.changed = true;
}

// 2.5 becomes 3 and -2.5 becomes -3. The rounded value must fit an int.
int roundHalfAwayFromZero(double value) { return static_cast<int>(std::round(value)); }

void drawCircle(Framebuffer& fb, double centreX, double centreY, int radius, std::uint32_t colour) {
  const int cx = roundHalfAwayFromZero(centreX);
  const int cy = roundHalfAwayFromZero(centreY);
  // Each step gives eight mirrored points. Radius 3 visits (0, 3), (1, 3) and (2, 2), which makes
  // 16 different pixels: points on an axis or a diagonal coincide in pairs, and plotting them
  // twice changes nothing because the colour replaces the pixel.
  walkCircleOctant(radius, [&](int px, int py) {
    plotPixel(fb, cx + px, cy + py, colour);
    plotPixel(fb, cx - px, cy + py, colour);
    plotPixel(fb, cx + px, cy - py, colour);
    plotPixel(fb, cx - px, cy - py, colour);
    plotPixel(fb, cx + py, cy + px, colour);
    plotPixel(fb, cx - py, cy + px, colour);
    plotPixel(fb, cx + py, cy - px, colour);
    plotPixel(fb, cx - py, cy - px, colour);
  });
}

ImageBuffer* createImage(int width, int height, std::uint32_t fill) {
  if (width <= 0 || height <= 0 || width > 65536 || height > 65536) return nullptr;
  ImageBuffer* image = allocateImage(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 16);
  if (image == nullptr) return nullptr;
  // Filled row by row because the pitch can exceed the row: 5 pixels take 20 bytes of a 32-byte
  // pitch, and the padding is not filled.
  for (int y = 0; y < height; ++y) {
    std::uint32_t* row = imageRow(image, y);
    std::fill(row, row + width, fill);
  }
  return image;
}

void captureRect(const Framebuffer& fb, int x1, int y1, int x2, int y2, ImageBuffer* image) {
  // A null image or reversed corners leave everything as it was, the header included.
  if (image == nullptr || x2 < x1 || y2 < y1) return;
  const int width = x2 - x1 + 1;
  const int height = y2 - y1 + 1;
  // Written before any row is copied, and also when the rectangle lies wholly outside the window.
  setImageHeader(*image, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                 static_cast<std::uint32_t>(alignedPitch(width, 16)));
  for (int y = y1; y <= y2; ++y) {
    if (y < 0 || y >= fb.height) continue;
    const int from = std::max(x1, 0);
    const int to = std::min(x2, fb.width - 1);
    if (from > to) continue;
    const std::uint32_t* src = fb.pixels + static_cast<std::int64_t>(y) * fb.stride;
    // The source is cut to the window and the target shifted by as much: with x1 = -3 and x2 = 5,
    // columns 0 to 5 go to image columns 3 to 8.
    std::memcpy(imageRow(image, y - y1) + (from - x1), src + from, sizeof(std::uint32_t) * (to - from + 1));
  }
}

namespace {
// The part of an image placed at (x, y) that lies inside the window, in image coordinates.
struct ClipBox {
  int left, top, right, bottom;  // right and bottom exclusive
};

// In a window 100 wide, an image 10 wide at x = -3 keeps columns 3 to 9, and at x = 95 columns 0
// to 4. When the result is false the box may be inverted and must not be used.
bool clipImage(const Framebuffer& fb, int x, int y, const ImageBuffer* image, ClipBox& box) {
  if (image == nullptr) return false;
  const std::int64_t w = image->width;
  const std::int64_t h = image->height;
  // Widened before the minus sign, since the smallest int has no positive counterpart in 32 bits.
  box.left = static_cast<int>(std::max<std::int64_t>(0, -static_cast<std::int64_t>(x)));
  box.top = static_cast<int>(std::max<std::int64_t>(0, -static_cast<std::int64_t>(y)));
  box.right = static_cast<int>(std::min<std::int64_t>(w, static_cast<std::int64_t>(fb.width) - x));
  box.bottom = static_cast<int>(std::min<std::int64_t>(h, static_cast<std::int64_t>(fb.height) - y));
  return box.left < box.right && box.top < box.bottom;
}
}  // namespace

void blitCopy(Framebuffer& fb, int x, int y, const ImageBuffer* image) {
  ClipBox box{};
  if (!clipImage(fb, x, y, image, box)) return;
  for (int row = box.top; row < box.bottom; ++row) {
    const std::uint32_t* src = imageRow(image, row);
    // x + box.left is never negative: at x = -3 the box starts at 3, so the row is written from
    // window column 0.
    std::uint32_t* dst = framebufferRow(fb, y + row) + (x + box.left);
    std::memcpy(dst, src + box.left, sizeof(std::uint32_t) * (box.right - box.left));
  }
  fb.changed = true;
}

void blitAlphaScalar(Framebuffer& fb, int x, int y, const ImageBuffer* image) {
  ClipBox box{};
  if (!clipImage(fb, x, y, image, box)) return;
  for (int row = box.top; row < box.bottom; ++row) {
    const std::uint32_t* src = imageRow(image, row);
    std::uint32_t* dst = framebufferRow(fb, y + row) + (x + box.left);
    for (int col = box.left; col < box.right; ++col) {
      // A channel of 200 over 100 with alpha 128 gives 150. Dividing by 256 and rounding down
      // makes alpha 255 give 199 there, while 100 over 200 reaches 100. The window's own alpha is
      // blended by the same rule.
      dst[col - box.left] = blendPixel(src[col], dst[col - box.left]);
    }
  }
  fb.changed = true;
}

std::uint32_t* allocateFramebuffer(Framebuffer& fb, int width, int height) {
  const std::size_t bytes = sizeof(std::uint32_t) * static_cast<std::size_t>(width) * height;
  // aligned_alloc wants a multiple of the alignment: 5 x 5 pixels are 100 bytes and become 128.
  // The cast makes the product 64-bit where size_t is, before it could overflow an int.
  auto* pixels = static_cast<std::uint32_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
  if (pixels == nullptr) return nullptr;
  std::memset(pixels, 0, bytes);
  fb.pixels = pixels;
  fb.width = width;
  fb.height = height;
  fb.stride = width;
  return pixels;
}
