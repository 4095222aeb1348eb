// The framebuffer drawing (clear, blits, circles, captures), images and their allocation, and
// the kernel choice the drawing goes through.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernels.h"
#include "platform/framebuffer.h"
#include "platform/random.h"
#include "platform/window.h"
#include "png/image_buffer.h"
#include "world/layout.h"

namespace {
// A small framebuffer whose rows are longer than its width, with a guard value in the spare
// pixels so that a write past a row's end shows.
class SmallFramebuffer {
 public:
  static constexpr std::uint32_t Guard = 0xDEADBEEFu;
  // The whole storage starts as guard, and the constructor body then fills only the visible
  // pixels, so the last three of each row keep the guard. fb points into storage and is valid only
  // while this object lives.
  SmallFramebuffer(int width, int height, std::uint32_t fill) : storage(static_cast<std::size_t>(width + 3) * height, Guard) {
    fb.pixels = storage.data();
    fb.width = width;
    fb.height = height;
    fb.stride = width + 3;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) at(x, y) = fill;
    }
  }
  std::uint32_t& at(int x, int y) { return framebufferRow(fb, y)[x]; }
  // Looks at the spare pixels alone. A write just left of a row shows here too, because x = -1 of
  // row y is the last spare pixel of row y - 1; left of row 0 there is no guard.
  bool guardsIntact() const {
    for (int y = 0; y < fb.height; ++y) {
      for (int x = fb.width; x < fb.stride; ++x) {
        if (storage[static_cast<std::size_t>(y) * fb.stride + x] != Guard) return false;
      }
    }
    return true;
  }
  Framebuffer fb;

 private:
  std::vector<std::uint32_t> storage;
};

struct ImageDeleter {
  // An image does not start where its allocation starts, so it has to go back through
  // releaseImage, which finds the allocation by the word stored before the image.
  void operator()(ImageBuffer* image) const { releaseImage(image); }
};
using ImagePtr = std::unique_ptr<ImageBuffer, ImageDeleter>;

TEST(BlitAlpha, RuleOverTableOfPixels) {
  struct Row {
    const char* name;
    std::uint32_t src, dst, expected;
  };
  // Each channel, alpha included, becomes d + ((s - d) * A >> 8) with a shift that floors. White
  // over black at A = 255 gives 255 * 255 >> 8 = 254, while black over white gives -65025 >> 8 =
  // -255 and so reaches 0. At A = 200, (10 - 240) * 200 >> 8 is -180, which takes 240 to 60 =
  // 0x3C.
  const Row rows[] = {
      {"A = 0 leaves the window pixel", 0x00FFFFFFu, 0x12345678u, 0x12345678u},
      {"A = 255 white over black does not copy the source", 0xFFFFFFFFu, 0xFF000000u, 0xFFFEFEFEu},
      {"A = 255 black over white reaches the source: the rule is not symmetric", 0xFF000000u, 0xFFFFFFFFu, 0xFF000000u},
      {"A = 255 equal pixels stay", 0xFF808080u, 0xFF808080u, 0xFF808080u},
      {"A = 128 halves each difference, alpha too", 0x80C86400u, 0x00326496u, 0x407D644Bu},
      {"A = 1 negative differences floor downwards", 0x01000000u, 0x00010101u, 0x00000000u},
      {"A = 1 small positive differences vanish", 0x01FFFFFFu, 0x00000000u, 0x00000000u},
      {"A = 1 over white", 0x01000000u, 0xFFFFFFFFu, 0xFEFEFEFEu},
      {"A = 200 negative difference with a fraction", 0xC80A0A0Au, 0x00F0F0F0u, 0x9C3C3C3Cu},
      {"A = 64 mixed signs per channel", 0x40FF00FFu, 0x80008000u, 0x703F603Fu},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SmallFramebuffer screen(3, 3, 0);
    screen.at(1, 1) = r.dst;
    ImagePtr image(createImage(1, 1, r.src));
    ASSERT_NE(image, nullptr);
    blitAlphaScalar(screen.fb, 1, 1, image.get());
    EXPECT_EQ(screen.at(1, 1), r.expected) << std::hex << screen.at(1, 1);
    // The single-pixel function must agree with the blit, because the clipping test below uses it
    // to work out its expected picture.
    EXPECT_EQ(blendPixel(r.src, r.dst), r.expected);
    EXPECT_EQ(screen.at(0, 0), 0u);
  }
}

// A 4 x 3 image of distinct pixels with varied alpha.
ImagePtr patternImage() {
  ImagePtr image(createImage(4, 3, 0));
  for (int y = 0; y < 3; ++y) {
    // The columns get alpha 0x30, 0x60, 0x90 and 0xC0. The factor 10 * y + x + 1 is at most 24, so
    // the blue byte stays at or below 72 and no channel carries into the next.
    for (int x = 0; x < 4; ++x) imageRow(image.get(), y)[x] = 0x30000000u * (x + 1) + 0x00010203u * (10 * y + x + 1);
  }
  return image;
}

TEST(Blits, ClipAtEveryEdgeAndOutside) {
  struct Placement {
    const char* name;
    int x, y;
  };
  // The "left of", "above", "right of" and "below" placements miss the 10 x 8 window by exactly
  // one pixel, since the image is 4 x 3: at x = -4 its last column falls on -1. The INT_MIN and
  // INT_MAX ones catch clipping sums done in int.
  const Placement placements[] = {
      {"inside", 3, 2},           {"over the left edge", -2, 2},   {"over the top edge", 3, -1},
      {"over the right edge", 8, 2}, {"over the bottom edge", 3, 6}, {"over the top-left corner", -3, -2},
      {"over the bottom-right corner", 7, 5}, {"left of the window", -4, 1}, {"above the window", 2, -3},
      {"right of the window", 10, 1}, {"below the window", 2, 8},    {"far away", INT_MIN, INT_MAX},
      {"far the other way", INT_MAX, INT_MIN},
  };
  const ImagePtr image = patternImage();
  for (const bool alpha : {false, true}) {
    for (const Placement& p : placements) {
      SCOPED_TRACE(std::string(alpha ? "alpha " : "copy ") + p.name);
      SmallFramebuffer screen(10, 8, 0xFF112233u);
      SmallFramebuffer expected(10, 8, 0xFF112233u);
      // The plain reading: every image pixel that lands inside the window.
      for (int iy = 0; iy < 3; ++iy) {
        for (int ix = 0; ix < 4; ++ix) {
          // Widened before adding, since INT_MAX + 1 would overflow an int.
          const std::int64_t sx = static_cast<std::int64_t>(p.x) + ix;
          const std::int64_t sy = static_cast<std::int64_t>(p.y) + iy;
          if (sx < 0 || sy < 0 || sx >= 10 || sy >= 8) continue;
          std::uint32_t& d = expected.at(static_cast<int>(sx), static_cast<int>(sy));
          const std::uint32_t s = imagePixel(image.get(), ix, iy);
          d = alpha ? blendPixel(s, d) : s;
        }
      }
      if (alpha) {
        blitAlphaScalar(screen.fb, p.x, p.y, image.get());
      } else {
        blitCopy(screen.fb, p.x, p.y, image.get());
      }
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 10; ++x) ASSERT_EQ(screen.at(x, y), expected.at(x, y)) << "at " << x << "," << y;
      }
      EXPECT_TRUE(screen.guardsIntact());
    }
  }
}

// The pick: always runnable, Scalar in the scalar-only build, and never wider than asked.
TEST(KernelChoice, PicksOnlyWhatTheProcessorRuns) {
  EXPECT_TRUE(kernelAvailable(Kernel::Scalar));
  EXPECT_TRUE(kernelAvailable(bestKernel()));
#ifdef ISOTERRA_SCALAR_ONLY
  // The scalar-only build must settle for Scalar even on a processor with vector instructions.
  EXPECT_EQ(bestKernel(), Kernel::Scalar);
#else
  EXPECT_EQ(bestKernel(), runnableKernel(WidestKernel));
#endif
  for (const Kernel wanted : AllKernels) {
    SCOPED_TRACE(kernelName(wanted));
    const Kernel got = runnableKernel(wanted);
    EXPECT_TRUE(kernelAvailable(got));
    // Kernel's enumerators stand in order of width, so comparing them compares how wide they are.
    EXPECT_LE(got, wanted);
    if (kernelAvailable(wanted)) {
      EXPECT_EQ(got, wanted);
    }
  }
}

// A module's entries tagged with their slot's kernel, null in a gap.
struct EntryCase {
  const char* name;
  std::vector<bool> filled;  // slot for slot with Kernel, as long as the module's list
  Kernel wanted;
  Kernel expected;
};

// kernelEntry takes the list as an array whose length is part of its type, so each length needs
// its own instantiation. The result points at a tag and not into the local array, so it stays
// valid after the return.
template <std::size_t N>
const Kernel* pickFromFirst(const Kernel* const (&slots)[4], Kernel wanted) {
  const Kernel* entries[N];
  std::copy(slots, slots + N, entries);
  return kernelEntry(entries, wanted);
}

const Kernel* pickFrom(const std::vector<bool>& filled, Kernel wanted) {
  // Static, because the returned pointer refers to one of these tags after the call has ended.
  // Their order has to match the Kernel values, as slot n stands for kernel n.
  static constexpr Kernel Tags[] = {Kernel::Scalar, Kernel::Sse2, Kernel::Sse41, Kernel::Avx2};
  const Kernel* slots[4] = {};
  for (std::size_t slot = 0; slot < filled.size(); ++slot) slots[slot] = filled[slot] ? &Tags[slot] : nullptr;
  // Turns the run-time length into a template argument. The caller passes one to four slots, and
  // slot 0 is filled in every list built below, so Scalar is there to fall back on.
  switch (filled.size()) {
    case 1: return pickFromFirst<1>(slots, wanted);
    case 2: return pickFromFirst<2>(slots, wanted);
    case 3: return pickFromFirst<3>(slots, wanted);
    default: return pickFromFirst<4>(slots, wanted);
  }
}

// The entry a module runs: its own code where it has some, the next narrower entry in a gap
// or past the end of its list, never a kernel wider than asked or one the processor lacks.
TEST(KernelChoice, EntryFallsBackToTheNextNarrowerOne) {
  // The expected kernels depend on the machine, so each one steps down as the processor requires:
  // without SSE4.1 the list that ends there yields sse2. avx2 drops straight to Scalar because the
  // list it is used with has nothing in between.
  const Kernel sse2 = kernelAvailable(Kernel::Sse2) ? Kernel::Sse2 : Kernel::Scalar;
  const Kernel sse41 = kernelAvailable(Kernel::Sse41) ? Kernel::Sse41 : sse2;
  const Kernel avx2 = kernelAvailable(Kernel::Avx2) ? Kernel::Avx2 : Kernel::Scalar;
  const EntryCase cases[] = {
      {"a gap at SSE4.1", {true, true, false, true}, Kernel::Sse41, sse2},
      {"past the end of the list", {true, true}, Kernel::Avx2, sse2},
      {"Scalar alone", {true}, Kernel::Avx2, Kernel::Scalar},
      {"up to SSE4.1, asked for more", {true, true, true}, Kernel::Avx2, sse41},
      {"AVX2 or nothing", {true, false, false, true}, Kernel::Avx2, avx2},
      {"narrower than the list", {true, true, true, true}, Kernel::Sse2, sse2},
      {"Scalar asked", {true, true, true, true}, Kernel::Scalar, Kernel::Scalar},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(*pickFrom(c.filled, c.wanted), c.expected);
  }
  // Every list and gap, by the definition: filled, runnable, no wider than asked, and the
  // widest such.
  for (std::size_t length = 1; length <= 4; ++length) {
    // Each bit of `gaps` empties one slot above Scalar, which makes 1 + 2 + 4 + 8 = 15 lists over
    // the four lengths.
    for (unsigned gaps = 0; gaps < (1u << (length - 1)); ++gaps) {
      std::vector<bool> filled(length, true);
      // For length 4 and gaps = 2 only bit 1 is set, so slot 2 is the gap and the list is filled,
      // filled, gap, filled.
      for (std::size_t slot = 1; slot < length; ++slot) filled[slot] = (gaps >> (slot - 1) & 1u) == 0;
      for (const Kernel wanted : AllKernels) {
        SCOPED_TRACE(testing::Message() << "length " << length << " gaps " << gaps << " wanted " << kernelName(wanted));
        const Kernel got = *pickFrom(filled, wanted);
        Kernel widest = Kernel::Scalar;
        for (std::size_t slot = 0; slot < length; ++slot) {
          const Kernel kernel = static_cast<Kernel>(slot);
          // Slots are visited from narrow to wide, so the last one that qualifies is the widest.
          if (filled[slot] && kernel <= wanted && kernelAvailable(kernel)) widest = kernel;
        }
        EXPECT_EQ(got, widest);
      }
    }
  }
}

// Every width around the vector fill's steps, in rows longer than the width and in one run,
// with each kernel.
TEST(ClearWindow, FillsEveryPixelOfEveryRowAndNothingMore) {
  for (const Kernel kernel : machineKernels()) {
    for (int width = 1; width <= 37; ++width) {
      SCOPED_TRACE(testing::Message() << kernelName(kernel) << " width " << width);
      // The stride is width + 3 here, so the fill has to go row by row and step over the guards.
      SmallFramebuffer small(width, 3, 0x12345678u);
      clearWindow(small.fb, kernel);
      for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < width; ++x) ASSERT_EQ(small.at(x, y), BackgroundColour) << x << ", " << y;
      }
      EXPECT_TRUE(small.guardsIntact());
      EXPECT_TRUE(small.fb.changed);
      // Here the stride equals the width, so the three rows form one unbroken run. The extra
      // element at the end keeps its 7 unless the fill runs too far; at width 5 it is whole[15].
      std::vector<std::uint32_t> whole(static_cast<std::size_t>(width) * 3 + 1, 7u);
      Framebuffer packed{whole.data(), width, 3, width};
      clearWindow(packed, kernel);
      EXPECT_EQ(std::count(whole.begin(), whole.end() - 1, BackgroundColour), width * 3);
      EXPECT_EQ(whole.back(), 7u);
    }
  }
}

// The canvas's bytes: R, G, B of each pixel and an opaque A whatever its alpha, for every
// count around the four-pixel steps, each kernel against the rule and nothing past the end.
TEST(CanvasBytes, SwapsRedAndBlueAndMakesEveryPixelOpaque) {
  std::vector<std::uint32_t> pixels(70);
  // A fixed seed gives the same pixels on every run, so a failing count can be repeated.
  Random random = randomWithFixedSeed(7);
  for (std::uint32_t& p : pixels) p = static_cast<std::uint32_t>(random.engine());
  pixels[0] = 0x12345678u;
  pixels[1] = 0x00FF0080u;
  for (const Kernel kernel : machineKernels()) {
    for (std::size_t count = 0; count <= 67; ++count) {
      SCOPED_TRACE(testing::Message() << kernelName(kernel) << " count " << count);
      // One element more than asked for, to catch a write past the end. At count 0 it is the only
      // element and must survive.
      std::vector<std::uint32_t> out(count + 1, 0xDEADBEEFu);
      canvasBytes(out.data(), pixels.data(), count, kernel);
      for (std::size_t i = 0; i < count; ++i) {
        // Read byte by byte, because the rule is about the order in memory and not about the value
        // of a 32-bit word.
        const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(&out[i]);
        const std::uint32_t p = pixels[i];
        ASSERT_EQ(bytes[0], (p >> 16) & 0xFFu) << i;
        ASSERT_EQ(bytes[1], (p >> 8) & 0xFFu) << i;
        ASSERT_EQ(bytes[2], p & 0xFFu) << i;
        ASSERT_EQ(bytes[3], 0xFFu) << i;
      }
      if (count >= 2) {
        // 0x12345678 has R = 0x34, G = 0x56 and B = 0x78; those bytes followed by 0xFF read back
        // as 0xFF785634 on a little-endian machine.
        EXPECT_EQ(out[0], 0xFF785634u);
        EXPECT_EQ(out[1], 0xFF8000FFu);
      }
      EXPECT_EQ(out[count], 0xDEADBEEFu);
    }
  }
}

TEST(Blits, NullImageDrawsNothing) {
  SmallFramebuffer screen(4, 4, 7);
  blitCopy(screen.fb, 0, 0, nullptr);
  blitAlphaScalar(screen.fb, 0, 0, nullptr);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(screen.at(x, y), 7u);
  }
}

TEST(Blits, CopyMovesAlphaAsItIs) {
  SmallFramebuffer screen(2, 1, 0xFFFFFFFFu);
  // Alpha 0 tells the two blits apart: blending would leave the white window as it is, while the
  // copy must write the pixel, alpha byte included.
  ImagePtr image(createImage(2, 1, 0x00ABCDEFu));
  blitCopy(screen.fb, 0, 0, image.get());
  EXPECT_EQ(screen.at(0, 0), 0x00ABCDEFu);
  EXPECT_EQ(screen.at(1, 0), 0x00ABCDEFu);
}

// Returns a set, so the comparison does not depend on the order in which the circle's pixels are
// drawn or on pixels drawn twice.
std::set<std::pair<int, int>> litPixels(SmallFramebuffer& screen, std::uint32_t colour) {
  std::set<std::pair<int, int>> lit;
  for (int y = 0; y < screen.fb.height; ++y) {
    for (int x = 0; x < screen.fb.width; ++x) {
      if (screen.at(x, y) == colour) lit.insert({x, y});
    }
  }
  return lit;
}

// The radius-7 octant the midpoint steps visit, mirrored eight ways around (cx, cy).
std::set<std::pair<int, int>> radiusSevenOutline(int cx, int cy) {
  const std::pair<int, int> octant[] = {{0, 7}, {1, 7}, {2, 7}, {3, 6}, {4, 6}, {5, 5}};
  std::set<std::pair<int, int>> points;
  for (const auto& [a, b] : octant) {
    for (const int sa : {-1, 1}) {
      for (const int sb : {-1, 1}) {
        // This insert and the next one, with a and b swapped, give the eight mirror images. (0, 7)
        // and (5, 5) yield only four distinct points each and the other four pairs eight, so the
        // set ends with 8 + 32 = 40 points.
        points.insert({cx + sa * a, cy + sb * b});
        points.insert({cx + sb * b, cy + sa * a});
      }
    }
  }
  return points;
}

TEST(Circle, RadiusSevenOutline) {
  SmallFramebuffer screen(30, 30, 0);
  drawCircle(screen.fb, 15.0, 14.0, 7, 0xFFFFFFFFu);
  const auto expected = radiusSevenOutline(15, 14);
  EXPECT_EQ(expected.size(), 40u);
  EXPECT_EQ(litPixels(screen, 0xFFFFFFFFu), expected);
  EXPECT_TRUE(screen.guardsIntact());
}

TEST(Circle, CentreRoundsHalfAwayFromZero) {
  struct Row {
    double value;
    int expected;
  };
  // The ties rule out other roundings: half-to-even would turn 854.5 into 854 and -2.5 into -2,
  // and floor(v + 0.5) would turn -0.5 into 0. The values just short of a tie must stay at 2 and
  // -2.
  const Row rows[] = {{854.5, 855}, {853.5, 854}, {0.5, 1}, {-0.5, -1}, {-1.5, -2}, {-2.5, -3},
                      {2.4999999, 2}, {-2.4999999, -2}, {7.0, 7}, {0.0, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    EXPECT_EQ(roundHalfAwayFromZero(r.value), r.expected);
  }
  // Ties-to-even would put this circle one pixel left and up.
  SmallFramebuffer screen(30, 30, 0);
  drawCircle(screen.fb, 14.5, 12.5, 7, 0xFF00FF00u);
  EXPECT_EQ(litPixels(screen, 0xFF00FF00u), radiusSevenOutline(15, 13));
}

TEST(Circle, ClippedAtTheWindowCorner) {
  SmallFramebuffer screen(10, 10, 0);
  // The centre rounds to (-1, 0), outside the window, yet part of the outline is visible, such as
  // (6, 0). Drawing must therefore clip pixel by pixel and not drop a circle for its centre.
  drawCircle(screen.fb, -0.5, 0.4, 7, 0xFFFFFFFFu);
  std::set<std::pair<int, int>> inside;
  for (const auto& p : radiusSevenOutline(-1, 0)) {
    if (p.first >= 0 && p.second >= 0 && p.first < 10 && p.second < 10) inside.insert(p);
  }
  // An empty expectation would let the next check pass with nothing drawn.
  EXPECT_FALSE(inside.empty());
  EXPECT_EQ(litPixels(screen, 0xFFFFFFFFu), inside);
  EXPECT_TRUE(screen.guardsIntact());
  SmallFramebuffer far(10, 10, 0);
  drawCircle(far.fb, -100.0, 500.0, 7, 0xFFFFFFFFu);
  EXPECT_TRUE(litPixels(far, 0xFFFFFFFFu).empty());
}

TEST(Circle, RadiusZeroIsOnePixel) {
  SmallFramebuffer screen(5, 5, 0);
  // 1.5 rounds to 2, and with radius 0 all eight mirror images fall on that one pixel.
  drawCircle(screen.fb, 1.5, 2.0, 0, 0xFFFFFFFFu);
  EXPECT_EQ(litPixels(screen, 0xFFFFFFFFu), (std::set<std::pair<int, int>>{{2, 2}}));
}

TEST(Images, CreateImagePitchAndFill) {
  struct Row {
    int width, height;
    std::uint32_t pitch;
  };
  // The pitch is width * 4 rounded up to a multiple of 16: 5 pixels take 20 bytes and get 32, and
  // 1366 take 5464 and get 5472.
  const Row rows[] = {{1, 1, 16}, {4, 2, 16}, {5, 3, 32}, {8, 1, 32}, {9, 2, 48}, {512, 256, 2048}, {1366, 2, 5472}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height));
    ImagePtr image(createImage(r.width, r.height, 0xFF000000u));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.get()) % 16, 0u);
    EXPECT_EQ(image->type, 7u);
    EXPECT_EQ(image->bytesPerPixel, 4u);
    EXPECT_EQ(image->width, static_cast<std::uint32_t>(r.width));
    EXPECT_EQ(image->height, static_cast<std::uint32_t>(r.height));
    EXPECT_EQ(image->pitch, r.pitch);
    for (int y = 0; y < r.height; ++y) {
      for (int x = 0; x < r.width; ++x) ASSERT_EQ(imagePixel(image.get(), x, y), 0xFF000000u);
    }
  }
  EXPECT_EQ(createImage(0, 5, 0), nullptr);
  EXPECT_EQ(createImage(5, 0, 0), nullptr);
  EXPECT_EQ(createImage(-1, 5, 0), nullptr);
}

// A framebuffer the size of the window with a pixel value that names its position.
class WindowSizedFramebuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    pixels.resize(static_cast<std::size_t>(WindowWidth) * WindowHeight);
    fb.pixels = pixels.data();
    fb.width = WindowWidth;
    fb.height = WindowHeight;
    fb.stride = WindowWidth;
    for (int y = 0; y < WindowHeight; ++y) {
      for (int x = 0; x < WindowWidth; ++x) framebufferRow(fb, y)[x] = positionColour(x, y);
    }
  }
  // x fills the low 11 bits and y the bits above, so positions stay distinct while x is below
  // 2048: (3, 2) gives 0xFF001003.
  static std::uint32_t positionColour(int x, int y) { return 0xFF000000u | static_cast<std::uint32_t>(y << 11 | x); }
  std::vector<std::uint32_t> pixels;
  Framebuffer fb;
};

TEST_F(WindowSizedFramebuffer, CaptureTheMinimapCorner) {
  ImagePtr image(createImage(512, 256, 0xFF000000u));
  ASSERT_EQ(image->pitch, 2048u);
  // Both corners belong to the rectangle, so rows 0 to 255 make 256.
  captureRect(fb, MinimapLeft, 0, WindowWidth - 1, 255, image.get());
  EXPECT_EQ(image->type, 7u);
  EXPECT_EQ(image->bytesPerPixel, 4u);
  EXPECT_EQ(image->width, 512u);
  EXPECT_EQ(image->height, 256u);
  EXPECT_EQ(image->pitch, 2048u);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 512; ++x) ASSERT_EQ(imagePixel(image.get(), x, y), positionColour(MinimapLeft + x, y));
  }
}

TEST_F(WindowSizedFramebuffer, CapturePartlyOutsideKeepsTheImagePixels) {
  struct Row {
    const char* name;
    int x1, y1, x2, y2;
    std::uint32_t pitch;
  };
  const Row rows[] = {
      {"over the top-left corner", -2, -1, 3, 2, 32},
      {"over the bottom-right corner", 1363, 698, 1367, 701, 32},
      {"wholly outside", -10, -10, -7, -9, 16},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // captureRect rewrites the image's width, height and pitch, so the image must be at least as
    // large as the rectangle. A single fill value keeps the expectation true even where the new
    // pitch moves the row starts, as in the last case, where it drops from 32 to 16.
    ImagePtr image(createImage(8, 8, 0x12345678u));
    captureRect(fb, r.x1, r.y1, r.x2, r.y2, image.get());
    const int w = r.x2 - r.x1 + 1;
    const int h = r.y2 - r.y1 + 1;
    EXPECT_EQ(image->width, static_cast<std::uint32_t>(w));
    EXPECT_EQ(image->height, static_cast<std::uint32_t>(h));
    EXPECT_EQ(image->pitch, r.pitch);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int sx = r.x1 + x;
        const int sy = r.y1 + y;
        const bool inside = sx >= 0 && sy >= 0 && sx < WindowWidth && sy < WindowHeight;
        EXPECT_EQ(imagePixel(image.get(), x, y), inside ? positionColour(sx, sy) : 0x12345678u) << x << "," << y;
      }
    }
  }
}

TEST(AllocateAligned, AlignedZeroedAndReleasedThroughTheWordBefore) {
  for (const std::int64_t size : {std::int64_t{1}, std::int64_t{13}, std::int64_t{32}, std::int64_t{1000}, std::int64_t{65536}}) {
    SCOPED_TRACE(size);
    void* start = allocateAligned(size);
    ASSERT_NE(start, nullptr);
    const auto at = reinterpret_cast<std::uintptr_t>(start);
    EXPECT_EQ(at % 16, 0u);
    std::uintptr_t owner = 0;
    // The word just before the returned address holds the address of the real allocation.
    std::memcpy(&owner, static_cast<std::uint8_t*>(start) - sizeof(void*), sizeof owner);
    // For an allocation at a multiple of 16 the result lies 16 bytes further on; for one 8 past
    // such a multiple it lies 8 further, just enough for a 64-bit pointer.
    EXPECT_EQ(at, (owner + 19) & ~std::uintptr_t{15}) << "the header sits at the allocation + 19, rounded down";
    EXPECT_GE(at - owner, sizeof(void*)) << "room for the word";
    EXPECT_LE(at - owner, 19u);
    const auto* bytes = static_cast<const std::uint8_t*>(start);
    for (std::int64_t i = 0; i < size; ++i) ASSERT_EQ(bytes[i], 0) << i;
    // Writing the whole size must stay inside the allocation (the sanitizers watch).
    std::memset(start, 0xAB, static_cast<std::size_t>(size));
    // The block now holds only 0xAB bytes, so the release cannot rely on image fields and must
    // work from the word before it.
    releaseImage(static_cast<ImageBuffer*>(start));
  }
  EXPECT_EQ(allocateAligned(0), nullptr);
  EXPECT_EQ(allocateAligned(-1), nullptr);
  EXPECT_EQ(allocateAligned(INT64_MAX), nullptr);
  // Only 10 below the limit, so adding the 19 bytes of the address rule above would overflow; the
  // request has to be refused before any such sum wraps.
  EXPECT_EQ(allocateAligned(INT64_MAX - 10), nullptr);
  releaseImage(nullptr);
}

}  // namespace
