// The spans and discs of a hill on the planes, inline for the generation run's inner loop.
// Private to world/ and its tests: markRow holds vector stores.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/midpoint_circle.h"
#include "platform/random.h"
#include "world/hill_stamper.h"

#ifdef ISOTERRA_VECTOR_KERNELS
#include <emmintrin.h>
#endif
#ifdef ISOTERRA_WASM_KERNELS
#include <wasm_simd128.h>
#endif

namespace stamping {
inline void markRunScalar(std::uint8_t* p, int n) { std::memset(p, RaiseBit | HillBit, static_cast<std::size_t>(n)); }

#if defined(ISOTERRA_VECTOR_KERNELS) || defined(ISOTERRA_WASM_KERNELS)
// Setting a mark twice does no harm, so the stores may overlap. A disc's run is at most 75
// bytes, too short for what a memset (or a loop the compiler turns into one) costs to start.
// `Put16` stores 16 marks.
template <void (*Put16)(std::uint8_t*)>
inline void markRunOverlapping(std::uint8_t* p, int n) {
  if (n > 96) return markRunScalar(p, n);
  if (n >= 16) {
    auto put = [&](int at) { Put16(p + at); };
    put(0);
    put(n - 16);
    if (n > 32) {
      put(16);
      put(n - 32);
    }
    if (n > 64) {
      put(32);
      put(48);
    }
    return;
  }
  constexpr std::uint64_t Both = 0x0303030303030303ull;
  if (n >= 8) {
    std::memcpy(p, &Both, 8);
    std::memcpy(p + n - 8, &Both, 8);
  } else if (n >= 4) {
    std::memcpy(p, &Both, 4);
    std::memcpy(p + n - 4, &Both, 4);
  } else {
    p[0] = p[n / 2] = p[n - 1] = RaiseBit | HillBit;
  }
}
#endif

#if defined(ISOTERRA_VECTOR_KERNELS)
inline void putMarksSse2(std::uint8_t* p) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_set1_epi8(RaiseBit | HillBit));
}
inline void markRunSse2(std::uint8_t* p, int n) { markRunOverlapping<putMarksSse2>(p, n); }
inline constexpr void (*MarkRuns[])(std::uint8_t*, int) = {markRunScalar, markRunSse2};
#elif defined(ISOTERRA_WASM_KERNELS)
inline void putMarksSimd128(std::uint8_t* p) { wasm_v128_store(p, wasm_i8x16_splat(RaiseBit | HillBit)); }
inline void markRunSimd128(std::uint8_t* p, int n) { markRunOverlapping<putMarksSimd128>(p, n); }
inline constexpr void (*MarkRuns[])(std::uint8_t*, int) = {markRunScalar, nullptr, nullptr, nullptr, markRunSimd128};
#else
inline constexpr void (*MarkRuns[])(std::uint8_t*, int) = {markRunScalar};
#endif
}  // namespace stamping

// Marks row y from x0 to x1, and column x from y0 to y1, skipping non-interior columns. The
// boxes are the caller's business (noteSpanReach).
inline void markRow(HillPlanes& planes, int y, int x0, int x1) {
  if (y <= 0 || y >= GridMaxY) return;
  if (x0 < 1) x0 = 1;
  if (x1 > GridMaxX - 1) x1 = GridMaxX - 1;
  if (x0 > x1) return;
  kernelEntry(stamping::MarkRuns, planes.kernel)(planes.marks + planeIndex(x0, y), x1 - x0 + 1);
}
inline void markColumn(HillPlanes& planes, int x, int y0, int y1) {
  if (x <= 0 || x >= GridMaxX) return;
  if (y0 < 1) y0 = 1;
  if (y1 > GridMaxY - 1) y1 = GridMaxY - 1;
  for (int y = y0; y <= y1; ++y) planes.marks[planeIndex(x, y)] = RaiseBit | HillBit;
}

// A draw source for the stamper: the run's random source. Tests pass their own callables.
struct RandomDraw {
  Random& random;
  double operator()() { return nextRandom(random); }
};

// "Rounded" in the hill rules is to nearest with ties to even, as the default rounding mode
// gives: adding and taking away 1.5 x 2^52 leaves exactly that integer for |value| < 2^51,
// without the library call of nearbyint.
inline int roundToEven(double value) {
  constexpr double Shift = 6755399441055744.0;
  const double shifted = value + Shift;
  return static_cast<int>(shifted - Shift);
}

// One span end, moved by -2..+1 with probabilities 1/6, 1/3, 1/3, 1/6.
template <class Draw>
inline int jitteredEnd(int end, Draw& draw) {
  return roundToEven(end + 3.0 * draw() - 2.0);
}

namespace stamping {
// The stamping rules without the box bookkeeping, which stampDisc does once per disc.
template <class Draw>
void span(HillPlanes& planes, int x1, int y1, int x2, int y2, Draw& draw) {
  if (x1 == x2) {
    const int start = jitteredEnd(y1, draw);
    const int end = jitteredEnd(y2, draw);
    markColumn(planes, x1, start, end);
  } else {
    const int start = jitteredEnd(x1, draw);
    const int end = jitteredEnd(x2, draw);
    markRow(planes, y1, start, end);
  }
}

template <class Draw>
void symmetricSpans(HillPlanes& planes, int cx, int cy, int x, int y, Draw& draw) {
  if (x == 0) {
    span(planes, cx, cy - y, cx, cy + y, draw);
    span(planes, cx - y, cy, cx + y, cy, draw);
  } else if (x <= y) {
    span(planes, cx - x, cy + y, cx + x, cy + y, draw);
    span(planes, cx - x, cy - y, cx + x, cy - y, draw);
    if (x < y) {
      span(planes, cx - y, cy + x, cx + y, cy + x, draw);
      span(planes, cx - y, cy - x, cx + y, cy - x, draw);
    }
  }
}
}  // namespace stamping

// Vertical at column x1 when x1 = x2 (y2 is then its far end), otherwise horizontal at row y1.
template <class Draw>
void stampSpan(HillPlanes& planes, int x1, int y1, int x2, int y2, Draw& draw) {
  if (x1 == x2) {
    noteSpanReach(planes, x1, x1, y1, y2);
  } else {
    noteSpanReach(planes, x1, x2, y1, y1);
  }
  stamping::span(planes, x1, y1, x2, y2, draw);
}

template <class Draw>
void stampSymmetricSpans(HillPlanes& planes, int cx, int cy, int x, int y, Draw& draw) {
  const int reach = x > y ? x : y;
  noteSpanReach(planes, cx - reach, cx + reach, cy - reach, cy + reach);
  stamping::symmetricSpans(planes, cx, cy, x, y, draw);
}

template <class Draw>
void stampDisc(HillPlanes& planes, int cx, int cy, int r, Draw& draw) {
  noteSpanReach(planes, cx - r, cx + r, cy - r, cy + r);
  walkCircleOctant(r, [&](int x, int y) { stamping::symmetricSpans(planes, cx, cy, x, y, draw); });
}

constexpr int HillLayers = 25;

// Needs r >= 2, the square of radius r around the centre inside the grid, and no hillMark
// set on entry; leaves none set.
template <class Draw>
void stampHill(HillPlanes& planes, int cx, int cy, int r, Draw& draw) {
  stampDisc(planes, cx, cy, r, draw);
  ColumnBox box{cx - r, cx + r, cy - r, cy + r};
  for (int layer = 1; layer <= HillLayers; ++layer) {
    const int count = roundToEven(30 - layer / 4.0);
    for (int n = 0; n < count; ++n) {
      int px = 0;
      int py = 0;
      // Ends: the centre column carries a hillMark and stays inside the candidate range.
      do {
        px = box.minX + static_cast<int>(std::floor(draw() * (box.maxX - box.minX) + 1));
        py = box.minY + static_cast<int>(std::floor(draw() * (box.maxY - box.minY) + 1));
      } while ((planes.marks[planeIndex(px, py)] & HillBit) == 0);
      const int h = roundToEven(20 * draw() + 15);
      stampDisc(planes, px, py, h, draw);
      if (px - h < box.minX) box.minX = px - h < 0 ? 0 : px - h;
      if (px + h > box.maxX) box.maxX = px + h > GridMaxX ? GridMaxX : px + h;
      if (py - h < box.minY) box.minY = py - h < 0 ? 0 : py - h;
      if (py + h > box.maxY) box.maxY = py + h > GridMaxY ? GridMaxY : py + h;
    }
    raiseHillBox(planes, box);
  }
  clearHillMarks(planes);
}
