// The window's 32-bit software framebuffer and every drawing operation on it, shared by all
// window backends so that each gives the same pixels.
#pragma once
#include <cstdint>

#include "cpu/kernel.h"
#include "png/image_buffer.h"

constexpr std::uint32_t BackgroundColour = 0xFF000000u;

struct Framebuffer {
  std::uint32_t* pixels = nullptr;  // row y starts at pixels + y * stride
  int width = 0;
  int height = 0;
  int stride = 0;        // pixels from one row to the next
  bool changed = false;  // drawn on since the backend last showed it
};

inline std::uint32_t* framebufferRow(Framebuffer& fb, int y) {
  return fb.pixels + static_cast<std::int64_t>(y) * fb.stride;
}

// A backend's own pixels: width x height of 0 (black, as a screen the program has not drawn
// on, and repeatable), rows packed, 64-byte aligned, `fb` set to view them. Null, `fb`
// untouched, without memory; the caller frees the pixels with std::free.
std::uint32_t* allocateFramebuffer(Framebuffer& fb, int width, int height);

// Every pixel becomes BackgroundColour; the first with bestKernel(), the second with the
// given one (Scalar, SSE2 stores under any x86 one, or WebAssembly's), the same pixels either way.
void clearWindow(Framebuffer& fb);
void clearWindow(Framebuffer& fb, Kernel kernel);

// `count` 0xAARRGGBB pixels to a canvas's R, G, B, A bytes, every one opaque, as the desktop
// shows them; the same bytes under every kernel.
void canvasBytes(std::uint32_t* out, const std::uint32_t* pixels, std::size_t count, Kernel kernel);
void plotPixel(Framebuffer& fb, int x, int y, std::uint32_t colour);

// Midpoint circle outline around the centre rounded half away from zero; clipped.
void drawCircle(Framebuffer& fb, double centreX, double centreY, int radius, std::uint32_t colour);

// Rounds half away from zero, as the circle's centre is rounded.
int roundHalfAwayFromZero(double value);

// A platform image: pitch = width x 4 rounded up to 16, every pixel `fill`. Null when the
// size is not positive or too large.
ImageBuffer* createImage(int width, int height, std::uint32_t fill);

// Copies the rectangle (x1, y1)-(x2, y2), corners inclusive, into `image` and rewrites its
// header from the rectangle. The image must have room for the rectangle; pixels outside the
// window are left as the image held them.
void captureRect(const Framebuffer& fb, int x1, int y1, int x2, int y2, ImageBuffer* image);

// Every image pixel, alpha included, replaces the window pixel. Null draws nothing.
void blitCopy(Framebuffer& fb, int x, int y, const ImageBuffer* image);

// The reference alpha blit: each of the four channels becomes
// dst + floor((src - dst) * A / 256), with A the source alpha. Null draws nothing.
void blitAlphaScalar(Framebuffer& fb, int x, int y, const ImageBuffer* image);

// One channel of the blend rule; the arithmetic shift is the floor for negative differences.
inline std::uint32_t blendChannel(std::uint32_t src, std::uint32_t dst, std::uint32_t alpha) {
  const int diff = static_cast<int>(src) - static_cast<int>(dst);
  return static_cast<std::uint32_t>(static_cast<int>(dst) + ((diff * static_cast<int>(alpha)) >> 8));
}

inline std::uint32_t blendPixel(std::uint32_t src, std::uint32_t dst) {
  const std::uint32_t alpha = src >> 24;
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    out |= blendChannel((src >> shift) & 0xFFu, (dst >> shift) & 0xFFu, alpha) << shift;
  }
  return out;
}
