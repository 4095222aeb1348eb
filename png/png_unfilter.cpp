/*
 * Rebuilds scanline bytes in place by adding back what each filter predicted from the left, upper
 * and upper-left pixels. The three public functions at the end pick an implementation from a table
 * by kernel: a plain reference, SSE2 code, or SSE4.1 code for Paeth. Since predictions use rebuilt
 * bytes, a pass's rows must be processed top to bottom and each row left to right. The vector code
 * keeps the pixel just rebuilt in a register, and all versions must agree byte for byte with the
 * reference.
 */
#include "png/png_unfilter.h"

#include <cstring>

#ifdef ISOTERRA_VECTOR_KERNELS
#include <emmintrin.h>
#include <smmintrin.h>
#endif

void unfilterSubUpScalar(std::uint8_t* row, int filterType, std::int64_t rowIndex, std::int64_t rowBytes,
                         int stride) {
  const std::int64_t n = rowBytes - 1;
  if (filterType == 1) {
    // Starts at the second pixel, as the first has nothing to its left. Each sum uses the byte
    // just rebuilt and wraps at 256: with stride 1, the bytes 5, 3, 255 become 5, 8, 7.
    for (std::int64_t i = stride; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - stride]);
  } else if (filterType == 2 && rowIndex > 0) {
    // Up on a pass's first row adds zeros, so that row is left alone and prev is not read.
    const std::uint8_t* prev = row - rowBytes;
    for (std::int64_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
  }
}

void unfilterAverageScalar(std::uint8_t* row, std::int64_t rowIndex, std::int64_t rowBytes, int stride) {
  const std::int64_t n = rowBytes - 1;
  if (rowIndex == 0) {
    // With no row above, the mean is half the left byte; the first pixel, having neither
    // neighbour, stays as it is.
    for (std::int64_t i = stride; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (row[i - stride] >> 1));
    return;
  }
  const std::uint8_t* prev = row - rowBytes;
  // Keeps the first-pixel loop inside a row that is shorter than one pixel.
  const std::int64_t head = stride < n ? stride : n;
  for (std::int64_t i = 0; i < head; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (prev[i] >> 1));
  // The two bytes are added as ints, so the ninth bit survives until the shift: (255 + 255) >> 1
  // is 255, not 127.
  for (std::int64_t i = stride; i < n; ++i)
    row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - stride] + prev[i]) >> 1));
}

void unfilterPaethScalar(std::uint8_t* row, std::int64_t rowIndex, std::int64_t rowBytes, int stride) {
  const std::int64_t n = rowBytes - 1;
  if (rowIndex == 0) {
    // With b = c = 0 the predictor is always a.
    for (std::int64_t i = stride; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - stride]);
    return;
  }
  const std::uint8_t* prev = row - rowBytes;
  const std::int64_t head = stride < n ? stride : n;
  // In the first pixel a and c are both 0, and the predictor then comes out as b, so plain
  // addition of the row above is enough.
  for (std::int64_t i = 0; i < head; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
  for (std::int64_t i = stride; i < n; ++i)
    row[i] = static_cast<std::uint8_t>(row[i] + paethPredictor(row[i - stride], prev[i], prev[i - stride]));
}

namespace {
// One- and two-byte pixels (grey, palette, grey with alpha): too narrow for vector lanes, so
// the last pixel stays in registers. The reference reads it back from the row just written,
// which puts a store-to-load round trip into every step of the chain.
template <int S>
void averageNarrow(std::uint8_t* row, const std::uint8_t* prev, std::int64_t n) {
  // Starts as zeros, standing for the missing pixel left of the first one.
  unsigned a[S] = {};
  std::int64_t i = 0;
  for (; i + S <= n; i += S)
    for (int k = 0; k < S; ++k) {
      // The mask matters because a[k] feeds the next mean: 200 + ((100 + 100) >> 1) is 300 and
      // must go on as 44.
      a[k] = (row[i + k] + ((a[k] + prev[i + k]) >> 1)) & 0xFF;
      row[i + k] = static_cast<std::uint8_t>(a[k]);
    }
  for (; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (((i >= S ? row[i - S] : 0) + prev[i]) >> 1));
}

// Holds the left pixel in a and the upper-left in c, both zero at the row's start. As an example
// of one step, a = 10, b = 20, c = 12 give distances 8, 2 and 6, so b is the prediction and 20 is
// added.
template <int S>
void paethNarrow(std::uint8_t* row, const std::uint8_t* prev, std::int64_t n) {
  int a[S] = {};
  int c[S] = {};
  std::int64_t i = 0;
  for (; i + S <= n; i += S)
    for (int k = 0; k < S; ++k) {
      const int b = prev[i + k];
      a[k] = (row[i + k] + paethPredictor(a[k], b, c[k])) & 0xFF;
      // The byte above this pixel is the upper-left neighbour of the next one, which saves a
      // second read of prev.
      c[k] = b;
      row[i + k] = static_cast<std::uint8_t>(a[k]);
    }
  for (; i < n; ++i)
    row[i] = static_cast<std::uint8_t>(
        row[i] + paethPredictor(i >= S ? row[i - S] : 0, prev[i], i >= S ? prev[i - S] : 0));
}
}  // namespace

#ifdef ISOTERRA_VECTOR_KERNELS
namespace {
// One pixel of S bytes in the low lanes of a register; memcpy keeps the access inside the row.
template <int S>
__m128i loadPixel(const std::uint8_t* p) {
  // Cleared first, so the lanes above the S bytes copied are zero.
  std::uint64_t v = 0;
  std::memcpy(&v, p, S);
  return _mm_cvtsi64_si128(static_cast<long long>(v));
}
template <int S>
void storePixel(std::uint8_t* p, __m128i x) {
  const std::uint64_t v = static_cast<std::uint64_t>(_mm_cvtsi128_si64(x));
  std::memcpy(p, &v, S);
}

// Sub as a prefix sum: after log2(16 / S) shifted adds each byte holds the sum of its lane's
// bytes in the block, and the previous block's last pixel, spread to every pixel, is the carry.
template <int S>
__m128i prefixSum(__m128i x) {
  // With S = 4, one lane holding 1, 2, 3, 4 becomes 1, 3, 5, 7 here and 1, 3, 6, 10 after the
  // shift by 8. The steps double until they cover 16 bytes: one for S = 8, four for S = 1.
  x = _mm_add_epi8(x, _mm_slli_si128(x, S));
  if constexpr (2 * S < 16) x = _mm_add_epi8(x, _mm_slli_si128(x, 2 * S));
  if constexpr (4 * S < 16) x = _mm_add_epi8(x, _mm_slli_si128(x, 4 * S));
  if constexpr (8 * S < 16) x = _mm_add_epi8(x, _mm_slli_si128(x, 8 * S));
  return x;
}
template <int S>
__m128i spreadLastPixel(__m128i x) {
  if constexpr (S == 8) return _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 2, 3, 2));
  if constexpr (S == 4) return _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 3, 3));
  if constexpr (S == 2) return _mm_shuffle_epi32(_mm_shufflehi_epi16(x, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
  // Single bytes have no shuffle of their own in SSE2, so byte 15 is first doubled into the top
  // 16-bit lane and then spread like a two-byte pixel.
  const __m128i pairs = _mm_unpackhi_epi8(x, x);
  return _mm_shuffle_epi32(_mm_shufflehi_epi16(pairs, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

template <int S>
void subPow2(std::uint8_t* row, std::int64_t n) {
  __m128i carry = _mm_setzero_si128();
  std::int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    // Within the block the sums start from zero; adding the last rebuilt pixel of the block before
    // continues the chain. This works because 16 is a multiple of S, so pixels line up in each
    // block.
    x = _mm_add_epi8(prefixSum<S>(x), carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), x);
    carry = spreadLastPixel<S>(x);
  }
  // If no block ran, i is still 0 and must move to S, or row[i - S] would read before the row.
  // After a block i is at least 16 and stays put.
  for (i = i < S ? S : i; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - S]);
}

// Three- and six-byte pixels: blocks of 12 bytes, the last four lanes of each load unused.
template <int S>
void subTriple(std::uint8_t* row, std::int64_t n) {
  // Selects the low S bytes: three for S = 3, six for S = 6.
  const __m128i pixelMask = S == 3 ? _mm_cvtsi32_si128(0xFFFFFF) : _mm_set_epi32(0, 0, 0xFFFF, -1);
  __m128i carry = _mm_setzero_si128();
  std::int64_t i = 0;
  // Advances by 12 but asks for 16 remaining bytes, because the load reads that many.
  for (; i + 16 <= n; i += 12) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    x = _mm_add_epi8(x, _mm_slli_si128(x, S));
    // Twelve bytes are four pixels at S = 3, which need this second step, but only two at S = 6.
    if constexpr (S == 3) x = _mm_add_epi8(x, _mm_slli_si128(x, 6));
    x = _mm_add_epi8(x, carry);
    // Writes exactly 12 bytes, 8 here and 4 below. The next four must stay filtered, since the
    // following block loads them again.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row + i), x);
    const std::int32_t high = _mm_cvtsi128_si32(_mm_srli_si128(x, 8));
    std::memcpy(row + i + 8, &high, 4);
    // The block's last pixel occupies bytes 12 - S to 11. It is moved to the bottom, stripped of
    // the unused lanes and repeated until it fills all 12 bytes.
    __m128i last = _mm_and_si128(_mm_srli_si128(x, 12 - S), pixelMask);
    last = _mm_or_si128(last, _mm_slli_si128(last, S));
    if constexpr (S == 3) last = _mm_or_si128(last, _mm_slli_si128(last, 6));
    carry = last;
  }
  for (i = i < S ? S : i; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - S]);
}

// Also serves the first row of a pass under Paeth. Strides without a kernel, such as 5 or 7, take
// the plain loop.
void subSse2(std::uint8_t* row, std::int64_t n, int stride) {
  switch (stride) {
    case 1: subPow2<1>(row, n); break;
    case 2: subPow2<2>(row, n); break;
    case 3: subTriple<3>(row, n); break;
    case 4: subPow2<4>(row, n); break;
    case 6: subTriple<6>(row, n); break;
    case 8: subPow2<8>(row, n); break;
    default:
      for (std::int64_t i = stride; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - stride]);
  }
}

// floor((a + b) / 2) per byte is the rounded-up average less the low bit of a ^ b.
template <int S>
void averagePixels(std::uint8_t* row, const std::uint8_t* prev, std::int64_t n) {
  const __m128i one = _mm_set1_epi8(1);
  __m128i a = _mm_setzero_si128();
  std::int64_t i = 0;
  for (; i + S <= n; i += S) {
    const __m128i b = loadPixel<S>(prev + i);
    // For a = 5 and b = 8 the rounded average is 7 and the low bit of 5 ^ 8 is 1, giving 6, the
    // same as 13 >> 1. No widening to 16 bits is needed.
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    a = _mm_add_epi8(loadPixel<S>(row + i), mean);
    storePixel<S>(row + i, a);
  }
  for (; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (((i >= S ? row[i - S] : 0) + prev[i]) >> 1));
}

// The bytes after the last whole pixel, which rows of this decoder never have.
void paethTail(std::uint8_t* row, const std::uint8_t* prev, std::int64_t i, std::int64_t n, int stride) {
  for (; i < n; ++i)
    row[i] = static_cast<std::uint8_t>(
        row[i] + paethPredictor(i >= stride ? row[i - stride] : 0, prev[i], i >= stride ? prev[i - stride] : 0));
}

// Paeth on 16-bit lanes, the same selects as paethPredictor. `a` stays widened from one pixel
// to the next, so the loop-carried chain has no pack or unpack in it.
template <int S>
void paethPixels(std::uint8_t* row, const std::uint8_t* prev, std::int64_t n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_set1_epi16(0xFF);
  __m128i a = zero;
  __m128i c = zero;
  std::int64_t i = 0;
  for (; i + S <= n; i += S) {
    // Widened because the differences run from -255 to 255 and their sum from -510 to 510, which a
    // byte can't hold.
    const __m128i b = _mm_unpacklo_epi8(loadPixel<S>(prev + i), zero);
    const __m128i x = _mm_unpacklo_epi8(loadPixel<S>(row + i), zero);
    const __m128i pa0 = _mm_sub_epi16(b, c);
    const __m128i pb0 = _mm_sub_epi16(a, c);
    const __m128i pc0 = _mm_add_epi16(pa0, pb0);
    // SSE2 has no 16-bit absolute value; the larger of x and -x gives it.
    const __m128i pa = _mm_max_epi16(pa0, _mm_sub_epi16(zero, pa0));
    const __m128i pb = _mm_max_epi16(pb0, _mm_sub_epi16(zero, pb0));
    const __m128i pc = _mm_max_epi16(pc0, _mm_sub_epi16(zero, pc0));
    // Strictly greater, so a tie between b and c goes to b; the comparisons for notA likewise
    // leave ties to a. The PNG order a, b, c depends on this.
    const __m128i takeC = _mm_cmpgt_epi16(pb, pc);
    const __m128i bc = _mm_or_si128(_mm_and_si128(takeC, c), _mm_andnot_si128(takeC, b));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i predictor = _mm_or_si128(_mm_and_si128(notA, bc), _mm_andnot_si128(notA, a));
    // Wraps the sum before it is packed and reused: 200 + 100 must become 44, whereas packing 300
    // would saturate to 255.
    a = _mm_and_si128(_mm_add_epi16(x, predictor), low);
    storePixel<S>(row + i, _mm_packus_epi16(a, a));
    c = b;
  }
  paethTail(row, prev, i, n, S);
}

// The same with SSE4.1's one-instruction absolute value and blend, and a shorter chain per
// pixel: x + a, x + b and x + c are formed before the choice, so the sum and the mask to 8 bits
// leave the chain. A byte add is that sum modulo 256 with each lane's high byte left zero.
template <int S>
__attribute__((target("sse4.1"))) void paethPixelsSse41(std::uint8_t* row, const std::uint8_t* prev,
                                                         std::int64_t n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero;
  __m128i c = zero;
  std::int64_t i = 0;
  for (; i + S <= n; i += S) {
    const __m128i b = _mm_cvtepu8_epi16(loadPixel<S>(prev + i));
    const __m128i x = _mm_cvtepu8_epi16(loadPixel<S>(row + i));
    // pa, xb and xc depend on the row above and the filtered bytes but not on a, so they can be
    // computed while the previous pixel is still being finished.
    const __m128i pa0 = _mm_sub_epi16(b, c);
    const __m128i pa = _mm_abs_epi16(pa0);
    const __m128i xc = _mm_add_epi8(x, c);
    const __m128i xb = _mm_add_epi8(x, b);
    const __m128i xa = _mm_add_epi8(x, a);
    const __m128i pb0 = _mm_sub_epi16(a, c);
    const __m128i pb = _mm_abs_epi16(pb0);
    const __m128i pc = _mm_abs_epi16(_mm_add_epi16(pa0, pb0));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    // The inner blend chooses between the sums for b and c, the outer one replaces that by the sum
    // for a unless notA is set. Comparison masks fill whole 16-bit lanes, so the byte-wise blend
    // can't split a lane.
    a = _mm_blendv_epi8(xa, _mm_blendv_epi8(xb, xc, _mm_cmpgt_epi16(pb, pc)), notA);
    storePixel<S>(row + i, _mm_packus_epi16(a, a));
    c = b;
  }
  paethTail(row, prev, i, n, S);
}
void unfilterSubUpSse2(std::uint8_t* row, int filterType, std::int64_t rowIndex, std::int64_t rowBytes, int stride) {
  const std::int64_t n = rowBytes - 1;
  if (filterType == 1) {
    subSse2(row, n, stride);
  } else if (filterType == 2 && rowIndex > 0) {
    const std::uint8_t* prev = row - rowBytes;
    std::int64_t i = 0;
    // Up has no dependency inside the row, so 16 bytes go at once whatever the stride. Rows start
    // just after a filter byte, hence the unaligned loads.
    for (; i + 16 <= n; i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(x, b));
    }
    for (; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
  }
}

void unfilterAverageSse2(std::uint8_t* row, std::int64_t rowIndex, std::int64_t rowBytes, int stride) {
  const std::uint8_t* prev = row - rowBytes;
  const std::int64_t n = rowBytes - 1;
  // The kernels below read prev from their first pixel on, so a pass's first row must leave before
  // them: the bytes in front of it are not its previous scanline.
  if (rowIndex == 0) return unfilterAverageScalar(row, rowIndex, rowBytes, stride);
  switch (stride) {
    case 1: averageNarrow<1>(row, prev, n); break;
    case 2: averageNarrow<2>(row, prev, n); break;
    case 3: averagePixels<3>(row, prev, n); break;
    case 4: averagePixels<4>(row, prev, n); break;
    case 6: averagePixels<6>(row, prev, n); break;
    case 8: averagePixels<8>(row, prev, n); break;
    default: unfilterAverageScalar(row, rowIndex, rowBytes, stride);
  }
}

using PaethPixels = void (*)(std::uint8_t*, const std::uint8_t*, std::int64_t);
// The vector kernels for strides 3, 4, 6 and 8; strides 1 and 2 take the narrow kernels.
void paethWith(const PaethPixels kernels[4], std::uint8_t* row, std::int64_t rowIndex, std::int64_t rowBytes,
               int stride) {
  const std::int64_t n = rowBytes - 1;
  // With zeros above, the Paeth predictor is the left byte, so the faster Sub code gives the same
  // result.
  if (rowIndex == 0) return subSse2(row, n, stride);
  if (stride == 1) return paethNarrow<1>(row, row - rowBytes, n);
  if (stride == 2) return paethNarrow<2>(row, row - rowBytes, n);
  // Slots 0 to 3 stand for strides 3, 4, 6 and 8; both Kernels arrays below must keep that order,
  // or pixels would be read at the wrong width.
  const int slot = stride == 3 ? 0 : stride == 4 ? 1 : stride == 6 ? 2 : stride == 8 ? 3 : -1;
  if (slot < 0) return unfilterPaethScalar(row, rowIndex, rowBytes, stride);
  kernels[slot](row, row - rowBytes, n);
}

void unfilterPaethSse2(std::uint8_t* row, std::int64_t rowIndex, std::int64_t rowBytes, int stride) {
  static constexpr PaethPixels Kernels[4] = {paethPixels<3>, paethPixels<4>, paethPixels<6>, paethPixels<8>};
  paethWith(Kernels, row, rowIndex, rowBytes, stride);
}

// Runs SSE4.1 instructions, so it may be selected only where the processor has them; the table
// entry for Sse41 is its one use.
void unfilterPaethSse41(std::uint8_t* row, std::int64_t rowIndex, std::int64_t rowBytes, int stride) {
  static constexpr PaethPixels Kernels[4] = {paethPixelsSse41<3>, paethPixelsSse41<4>, paethPixelsSse41<6>,
                                             paethPixelsSse41<8>};
  paethWith(Kernels, row, rowIndex, rowBytes, stride);
}
}  // namespace
#endif

namespace {
using SubUp = void (*)(std::uint8_t*, int, std::int64_t, std::int64_t, int);
using Neighbours = void (*)(std::uint8_t*, std::int64_t, std::int64_t, int);
#ifdef ISOTERRA_VECTOR_KERNELS
constexpr SubUp SubUps[] = {unfilterSubUpScalar, unfilterSubUpSse2};
constexpr Neighbours Averages[] = {unfilterAverageScalar, unfilterAverageSse2};
// The third entry must stay last, as it needs the higher kernel.
constexpr Neighbours Paeths[] = {unfilterPaethScalar, unfilterPaethSse2, unfilterPaethSse41};
#else
constexpr SubUp SubUps[] = {unfilterSubUpScalar};
constexpr Neighbours Averages[] = {unfilterAverageScalar};
constexpr Neighbours Paeths[] = {unfilterPaethScalar};
#endif
}  // namespace

// Handles filter types 1 and 2; another value leaves the row unchanged, so the caller has to route
// types 3 and 4 to the functions below and reject unknown ones itself.
void unfilterSubUp(std::uint8_t* row, int filterType, std::int64_t rowIndex, std::int64_t rowBytes, int stride,
                   Kernel kernel) {
  kernelEntry(SubUps, kernel)(row, filterType, rowIndex, rowBytes, stride);
}
void unfilterAverage(std::uint8_t* row, std::int64_t rowIndex, std::int64_t rowBytes, int stride, Kernel kernel) {
  kernelEntry(Averages, kernel)(row, rowIndex, rowBytes, stride);
}
// The row above must already be rebuilt, since both its upper and upper-left bytes enter the
// prediction.
void unfilterPaeth(std::uint8_t* row, std::int64_t rowIndex, std::int64_t rowBytes, int stride, Kernel kernel) {
  kernelEntry(Paeths, kernel)(row, rowIndex, rowBytes, stride);
}
