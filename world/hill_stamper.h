// Hill stamping on dense scratch planes that stand in for the grid's height, raiseMark and
// hillMark cells while the hills of one generation run are stamped.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/random.h"
#include "world/block_grid.h"

#if defined(__SSE2__) && !defined(ISOTERRA_SCALAR_ONLY)
#include <emmintrin.h>
#endif

// Rows of y, so that a horizontal span (nearly all of a disc) is one contiguous run. The
// padding past x = 2048 lets the raise pass finish a row with one whole vector.
constexpr int PlaneStride = 2064;  // at least GridSizeX + 15, a multiple of 16
constexpr std::size_t PlaneCells = static_cast<std::size_t>(PlaneStride) * GridSizeY;

// Both marks share one byte, so a span sets them with one run of stores of 3.
constexpr std::uint8_t RaiseBit = 1;
constexpr std::uint8_t HillBit = 2;

// An inclusive range of columns; empty when minX > maxX.
struct ColumnBox {
  int minX = 1;
  int maxX = 0;
  int minY = 1;
  int maxY = 0;
};

inline bool boxEmpty(const ColumnBox& box) { return box.minX > box.maxX || box.minY > box.maxY; }
inline void growBox(ColumnBox& box, int x0, int x1, int y0, int y1) {
  if (boxEmpty(box)) {
    box = ColumnBox{x0, x1, y0, y1};
    return;
  }
  if (x0 < box.minX) box.minX = x0;
  if (x1 > box.maxX) box.maxX = x1;
  if (y0 < box.minY) box.minY = y0;
  if (y1 > box.maxY) box.maxY = y1;
}

struct HillPlanes {
  std::uint8_t* height = nullptr;  // PlaneCells bytes
  std::uint8_t* marks = nullptr;   // PlaneCells bytes, RaiseBit | HillBit
  // Column-order copies (x * GridSizeY + y), the grid's own order, for loading and storing.
  std::uint8_t* columnHeight = nullptr;  // GridColumns bytes
  std::uint8_t* columnMarks = nullptr;   // GridColumns bytes
  std::uint32_t highestPoint = 0;
  // Every cell but height and the marks held 0 in the grid the planes were loaded from, as
  // in a grid fresh from initHeights.
  bool pristine = false;
  ColumnBox marked;   // holds every column whose HillBit may be set
  ColumnBox changed;  // holds every column that may differ from the grid it was loaded from
};

constexpr std::size_t planeIndex(int x, int y) {
  return static_cast<std::size_t>(y) * PlaneStride + static_cast<std::size_t>(x);
}

// Zero-filled planes; false when the memory cannot be had.
bool createHillPlanes(HillPlanes& planes);
void releaseHillPlanes(HillPlanes& planes);

// Copies height, the marks and highestPoint out of the grid. The marks are read as set when
// they hold 1, the only value stamping ever writes.
void loadHillPlanes(const BlockGrid& grid, HillPlanes& planes);
// Writes back every column that stamping may have changed, and highestPoint.
void storeHillPlanes(HillPlanes& planes, BlockGrid& grid);
// Fills `columnHeight` with the heights in the grid's column order.
void copyHeightsToColumnOrder(HillPlanes& planes);

// Grows both boxes by the columns a span from x0 to x1 in rows y0 to y1 can mark, its
// jitter included.
void noteSpanReach(HillPlanes& planes, int x0, int x1, int y0, int y1);

// Marks row y from x0 to x1, and column x from y0 to y1, skipping non-interior columns. The
// boxes are the caller's business (noteSpanReach).
inline void markRow(HillPlanes& planes, int y, int x0, int x1) {
  if (y <= 0 || y >= GridMaxY) return;
  if (x0 < 1) x0 = 1;
  if (x1 > GridMaxX - 1) x1 = GridMaxX - 1;
  if (x0 > x1) return;
  std::uint8_t* p = planes.marks + planeIndex(x0, y);
  const int n = x1 - x0 + 1;
#if defined(__SSE2__) && !defined(ISOTERRA_SCALAR_ONLY)
  // Setting a mark twice does no harm, so the stores may overlap. A disc's run is at most
  // 75 bytes, too short for what a memset (or a loop the compiler turns into one) costs to
  // start.
  if (n > 96) {
    std::memset(p, RaiseBit | HillBit, static_cast<std::size_t>(n));
    return;
  }
  if (n >= 16) {
    const __m128i both = _mm_set1_epi8(RaiseBit | HillBit);
    auto put = [&](int at) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p + at), both); };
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
#else
  std::memset(p, RaiseBit | HillBit, static_cast<std::size_t>(n));
#endif
}
inline void markColumn(HillPlanes& planes, int x, int y0, int y1) {
  if (x <= 0 || x >= GridMaxX) return;
  if (y0 < 1) y0 = 1;
  if (y1 > GridMaxY - 1) y1 = GridMaxY - 1;
  for (int y = y0; y <= y1; ++y) planes.marks[planeIndex(x, y)] = RaiseBit | HillBit;
}

// The raise pass over the box: every interior column gains its raiseMark (clamped at 60),
// takes a hillMark where it was raised and loses the raiseMark; highestPoint follows.
void raiseHillBox(HillPlanes& planes, const ColumnBox& box);
// Clears every hillMark; a few raiseMarks just outside the last box survive on purpose.
void clearHillMarks(HillPlanes& planes);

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
  int x = 0;
  int y = r;
  int d = 1 - r;  // (5 - 4r) / 4 rounded, for every integer r
  stamping::symmetricSpans(planes, cx, cy, 0, r, draw);
  while (x < y) {
    ++x;
    if (d < 0) {
      d += 2 * x + 1;
    } else {
      --y;
      d += 2 * (x - y) + 1;
    }
    stamping::symmetricSpans(planes, cx, cy, x, y, draw);
  }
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
