/*
 * Turns the gathered zlib stream into 0xAARRGGBB pixels in two steps that must run in this order.
 * inflateImageData replaces the compressed bytes held by the decoder with the inflated scanlines
 * and checks their length against the size worked out from the header fields. buildImage then
 * walks that buffer pass by pass, undoing each scanline's filter in place and converting the row
 * straight away. Both steps share the same pass geometry, so a wrong row size would shift every
 * later scanline. Conversion goes through a kernel table, helped by a per-image colour lookup for
 * narrow grey and palette samples.
 */
#include "png/png_pixels.h"

#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "png/png_memory.h"
#include "png/png_unfilter.h"

#ifdef ISOTERRA_VECTOR_KERNELS
#include <emmintrin.h>
#endif

// Each entry reads xStart, yStart, xStep, yStep: {4, 0, 8, 8} takes columns 4, 12, 20 of rows 0,
// 8, 16. Entry 0 visits every pixel, so a plain image runs through the same loops as an interlaced
// one.
const PngPass PngPasses[8] = {{0, 0, 1, 1}, {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                              {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

namespace {
int channelCount(int colourType) {
  switch (colourType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    // Grey has one sample per pixel, and so does a palette image, whose sample is the index.
    default: return 1;
  }
}

std::int64_t passColumns(const PngDecoder& d, const PngPass& p) {
  if (p.xStart >= d.width) return 0;
  // Rounds up so that a partly filled step still counts: width 5 in pass 2 (start 4, step 8) gives
  // (5 + 8 - 4 - 1) / 8 = 1 column.
  return (std::int64_t{d.width} + p.xStep - p.xStart - 1) / p.xStep;
}

// Each part must be at most 255, or its upper bits would spill into the part above it.
inline std::uint32_t argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return a << 24 | r << 16 | g << 8 | b;
}

std::uint32_t samplePixel(const PngDecoder& d, std::uint32_t v, std::uint32_t mask) {
  if (d.colourType == 3) {
    const PngColour& c = d.palette[v];
    return argb(d.hasTransparency ? d.paletteAlpha[v] : 255u, c.red, c.green, c.blue);
  }
  // Stretches the sample to 0..255: a 2-bit 2 with mask 3 becomes 2 * 85 = 170. The
  // transparent-grey test below has to compare the unscaled v.
  const std::uint32_t grey = v * (255 / mask);
  return argb(d.hasTransparency && v == d.transparentGrey ? 0u : 255u, grey, grey, grey);
}

}  // namespace

int passCount(const PngDecoder& d) { return d.interlaceMethod == 1 ? 7 : 1; }

const PngPass& passOf(const PngDecoder& d, int pass) { return PngPasses[d.interlaceMethod == 1 ? pass : 0]; }

std::int64_t passRowBytes(const PngDecoder& d, int pass) {
  const std::int64_t columns = passColumns(d, passOf(d, pass));
  if (columns == 0) return 0;
  // Samples are packed, rounded up to whole bytes, then the filter byte is added: 5 palette pixels
  // of 2 bits take (10 + 7) / 8 = 2 bytes, so 3 in all. Rounding before the channel factor is
  // exact because PNG depths below 8 have one channel.
  return (columns * d.bitDepth + 7) / 8 * channelCount(d.colourType) + 1;
}

std::int64_t passScanlines(const PngDecoder& d, int pass) {
  const PngPass& p = passOf(d, pass);
  // A pass without columns has no scanlines either, not even their filter bytes, whatever the
  // height alone would give.
  if (p.xStart >= d.width) return 0;
  return (std::int64_t{d.height} + p.yStep - p.yStart - 1) / p.yStep;
}

std::int64_t expectedDataSize(const PngDecoder& d) {
  std::int64_t total = 0;
  // A 1 x 1 interlaced image in 8-bit grey has data in pass 1 alone: one scanline of 2 bytes, so
  // the total is 2.
  for (int pass = 1; pass <= passCount(d); ++pass) total += passScanlines(d, pass) * passRowBytes(d, pass);
  return total;
}

std::int64_t inflateCapacity(std::int64_t expected) {
  return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(expected) * 1.2 + 12.0));
}

bool inflateImageData(PngDecoder& d) {
  const std::int64_t expected = expectedDataSize(d);
  std::uint8_t* compressed = d.imageData;
  const std::int64_t compressedSize = d.imageDataSize;
  // The decoder gives up the compressed buffer here; each path below releases it exactly once, and
  // d.imageData is not left pointing at freed memory.
  d.imageData = nullptr;
  d.imageDataSize = 0;
  // Tested before the allocation, so a short stream whose header claims a huge image is refused
  // without reserving memory for it.
  if (expected > MaxInflateRatio * compressedSize + InflateSlack) {
    releaseWorkBuffer(compressed);
    return refuse(d, PngFailure::DataTooLarge);
  }
  // The room above the expected size separates two failures. With 100 bytes expected the capacity
  // is 132: a stream of 120 bytes inflates fully and is reported as WrongDataSize, while one of
  // 200 makes zlib run out of room and ends as InflateFailed.
  const std::int64_t capacity = inflateCapacity(expected);
  // Not zero-filled: only the bytes zlib wrote are ever read, and only after the length check.
  std::uint8_t* out = allocateWorkBuffer(capacity);
  int result = Z_MEM_ERROR;
  uLongf outLength = 0;
  if (out != nullptr) {
    outLength = static_cast<uLongf>(capacity);
    result = uncompress(out, &outLength, compressed, static_cast<uLong>(compressedSize));
  }
  releaseWorkBuffer(compressed);
  // The decoder owns the output even when a check below fails, so the buffer stays reachable
  // through d.imageData.
  d.imageData = out;
  d.imageDataSize = out != nullptr ? static_cast<std::uint32_t>(outLength) : 0;
  if (out == nullptr) return refuse(d, PngFailure::OutOfMemory);
  if (result == Z_MEM_ERROR) return refuse(d, PngFailure::OutOfMemory);
  if (result != Z_OK) return refuse(d, PngFailure::InflateFailed);
  if (static_cast<std::int64_t>(outLength) != expected) return refuse(d, PngFailure::WrongDataSize);
  return true;
}

void convertRowScalar(const PngDecoder& d, const std::uint8_t* row, std::uint32_t xStart, std::uint32_t xStep,
                      std::uint32_t* destRow, std::int64_t rowBytes) {
  const int depth = d.bitDepth;
  // rowBytes counts the filter byte although row starts after it, hence the - 1. Below 8 bits a
  // unit is a byte holding several pixels; otherwise it is one pixel.
  const std::int64_t units = (rowBytes - 1) / d.pixelStride;
  if (depth < 8) {
    const int perByte = 8 / depth;
    const std::uint32_t mask = static_cast<std::uint32_t>(std::lround(std::pow(2.0, depth) - 1.0));
    for (std::int64_t u = 0; u < units; ++u) {
      for (int position = 0; position < perByte; ++position) {
        const std::int64_t column = xStart + (u * perByte + position) * std::int64_t{xStep};
        // The last byte may carry padding: at width 5 and depth 2, two bytes hold 8 pixels, and
        // the last three fall outside the row.
        if (column >= d.width) continue;
        // The leftmost pixel sits in the highest bits: at depth 2 the shifts are 6, 4, 2, 0, so
        // byte 0xB4 yields 2, 3, 1, 0.
        const std::uint32_t v = (row[u] >> (depth * (perByte - 1 - position))) & mask;
        destRow[column] = samplePixel(d, v, mask);
      }
    }
    return;
  }
  const bool wide = depth == 16;
  auto sample = [&](const std::uint8_t* p, int index) -> std::uint32_t {
    return wide ? readBe16(p + 2 * index) : p[index];
  };
  // A 16-bit sample is reduced to its first, more significant byte, so 0x12FF becomes 0x12.
  auto high = [&](const std::uint8_t* p, int index) -> std::uint32_t { return wide ? p[2 * index] : p[index]; };
  for (std::int64_t j = 0; j < units; ++j) {
    const std::int64_t column = xStart + j * std::int64_t{xStep};
    if (column >= d.width) continue;
    const std::uint8_t* p = row + j * d.pixelStride;
    std::uint32_t pixel = 0;
    switch (d.colourType) {
      case 0: {
        const std::uint32_t v = sample(p, 0);
        // Compares all 16 bits, not the reduced byte: with 0x1234 as the transparent grey, 0x1235
        // stays opaque although both come out as 0x12.
        const std::uint32_t alpha = d.hasTransparency && v == d.transparentGrey ? 0 : 255;
        pixel = argb(alpha, high(p, 0), high(p, 0), high(p, 0));
        break;
      }
      case 2: {
        const bool key = d.hasTransparency && sample(p, 0) == d.transparentRed && sample(p, 1) == d.transparentGreen &&
                         sample(p, 2) == d.transparentBlue;
        pixel = argb(key ? 0 : 255, high(p, 0), high(p, 1), high(p, 2));
        break;
      }
      case 3: pixel = samplePixel(d, p[0], 255); break;
      case 4: pixel = argb(high(p, 1), high(p, 0), high(p, 0), high(p, 0)); break;
      case 6: pixel = argb(high(p, 3), high(p, 0), high(p, 1), high(p, 2)); break;
      default: break;
    }
    destRow[column] = pixel;
  }
}

void preparePixelLookup(PngDecoder& d) {
  d.lookupReady = false;
  if (d.bitDepth > 8 || (d.colourType != 0 && d.colourType != 3)) return;
  const std::uint32_t mask = (1u << d.bitDepth) - 1;
  // For palettes all 256 entries of the palette are read, whatever the depth. For grey, v is
  // masked because a larger value would overflow its colour byte in samplePixel.
  for (std::uint32_t v = 0; v < 256; ++v) d.lookup[v] = samplePixel(d, d.colourType == 3 ? v : v & mask, mask);
  d.lookupReady = true;
}

#ifdef ISOTERRA_VECTOR_KERNELS
namespace {
// Columns of a scanline that land inside the image: the pixels a converter may write.
std::int64_t columnsInside(const PngDecoder& d, std::uint32_t xStart, std::uint32_t xStep, std::int64_t units) {
  if (xStart >= d.width || xStep == 0) return 0;
  // With width 5, start 1 and step 2 this is (5 - 1 + 2 - 1) / 2 = 2, for columns 1 and 3. The
  // converters below rely on this count and make no width test of their own.
  const std::int64_t inside = (std::int64_t{d.width} - xStart + xStep - 1) / xStep;
  return units < inside ? units : inside;
}

void convertLookup(const PngDecoder& d, const std::uint8_t* row, std::uint32_t* dest, std::uint32_t xStep,
                   std::int64_t count) {
  const int depth = d.bitDepth;
  if (depth == 8) {
    for (std::int64_t j = 0; j < count; ++j) dest[j * xStep] = d.lookup[row[j]];
    return;
  }
  const std::uint32_t mask = (1u << depth) - 1;
  std::int64_t j = 0;
  for (std::int64_t u = 0; j < count; ++u) {
    const std::uint32_t byte = row[u];
    // j runs on across bytes and also ends this inner loop, so padding bits in the last byte are
    // not written: 5 pixels at depth 2 use one shift of the second byte.
    for (int shift = 8 - depth; shift >= 0 && j < count; shift -= depth, ++j)
      dest[j * xStep] = d.lookup[(byte >> shift) & mask];
  }
}

// Bytes R G B A read as a little-endian word are A B G R: swap the red and blue bytes.
__m128i rgbaToArgb(__m128i x) {
  // Alpha and green are already in place. Bytes 11 22 33 44 load as 0x44332211 and leave as
  // 0x44112233.
  const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
  const __m128i low = _mm_set1_epi32(0xFF);
  return _mm_or_si128(_mm_and_si128(x, keep), _mm_or_si128(_mm_and_si128(_mm_srli_epi32(x, 16), low),
                                                            _mm_slli_epi32(_mm_and_si128(x, low), 16)));
}

void convertRgba8(const std::uint8_t* row, std::uint32_t* dest, std::uint32_t xStep, std::int64_t count) {
  std::int64_t j = 0;
  // The vector store fills four neighbouring columns, which is right only for step 1; interlaced
  // passes with gaps go to the loop below.
  if (xStep == 1) {
    for (; j + 4 <= count; j += 4) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * j));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + j), rgbaToArgb(x));
    }
  }
  for (; j < count; ++j) {
    const std::uint8_t* p = row + 4 * j;
    dest[j * xStep] = argb(p[3], p[0], p[1], p[2]);
  }
}

void convertRgba16(const std::uint8_t* row, std::uint32_t* dest, std::uint32_t xStep, std::int64_t count) {
  std::int64_t j = 0;
  if (xStep == 1) {
    const __m128i highBytes = _mm_set1_epi16(0xFF);
    for (; j + 4 <= count; j += 4) {
      const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8 * j));
      const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8 * j + 16));
      // The high byte of each big-endian sample is its first byte, the even lanes.
      const __m128i x = _mm_packus_epi16(_mm_and_si128(x0, highBytes), _mm_and_si128(x1, highBytes));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + j), rgbaToArgb(x));
    }
  }
  for (; j < count; ++j) {
    const std::uint8_t* p = row + 8 * j;
    // Offsets 0, 2, 4 and 6 are the high bytes of red, green, blue and alpha, matching the vector
    // loop.
    dest[j * xStep] = argb(p[6], p[0], p[2], p[4]);
  }
}

// Writes alpha 255 throughout, so an image with a transparent colour must not be sent here.
void convertRgb8(const std::uint8_t* row, std::uint32_t* dest, std::uint32_t xStep, std::int64_t count) {
  for (std::int64_t j = 0; j < count; ++j) {
    const std::uint8_t* p = row + 3 * j;
    dest[j * xStep] = argb(255, p[0], p[1], p[2]);
  }
}

void convertRowSse2(const PngDecoder& d, const std::uint8_t* row, std::uint32_t xStart, std::uint32_t xStep,
                    std::uint32_t* destRow, std::int64_t rowBytes) {
  const std::int64_t units = (rowBytes - 1) / d.pixelStride;
  std::uint32_t* dest = destRow + xStart;
  if (d.lookupReady) {
    const std::int64_t perUnit = d.bitDepth < 8 ? 8 / d.bitDepth : 1;
    // Capacity is counted in pixels, not bytes, before it is cut to the image width.
    return convertLookup(d, row, dest, xStep, columnsInside(d, xStart, xStep, units * perUnit));
  }
  const std::int64_t count = columnsInside(d, xStart, xStep, units);
  if (d.colourType == 6 && d.bitDepth == 8) return convertRgba8(row, dest, xStep, count);
  if (d.colourType == 6 && d.bitDepth == 16) return convertRgba16(row, dest, xStep, count);
  if (d.colourType == 2 && d.bitDepth == 8 && !d.hasTransparency) return convertRgb8(row, dest, xStep, count);
  // The remaining formats, such as 16-bit grey or RGB with a transparent colour, use the
  // reference. It adds xStart itself, so it gets destRow and not dest.
  convertRowScalar(d, row, xStart, xStep, destRow, rowBytes);
}
}  // namespace
#endif

namespace {
using ConvertRow = void (*)(const PngDecoder&, const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t*,
                            std::int64_t);
#ifdef ISOTERRA_VECTOR_KERNELS
// Ordered from the reference upwards, as kernelEntry picks by kernel; a new entry must match the
// reference pixel for pixel.
constexpr ConvertRow Converters[] = {convertRowScalar, convertRowSse2};
#else
constexpr ConvertRow Converters[] = {convertRowScalar};
#endif
}  // namespace

// Outside the scalar kernel the result depends on d.lookup, so preparePixelLookup must have run
// for this image first.
void convertRow(const PngDecoder& d, const std::uint8_t* row, std::uint32_t xStart, std::uint32_t xStep,
                std::uint32_t* destRow, std::int64_t rowBytes, Kernel kernel) {
  kernelEntry(Converters, kernel)(d, row, xStart, xStep, destRow, rowBytes);
}

ImageBuffer* buildImage(PngDecoder& d) {
  if (!d.parsed) return nullptr;
  // The loops below step through the buffer without further bounds checks; this equality is what
  // makes the last scanline end exactly at the buffer's end.
  if (expectedDataSize(d) != d.imageDataSize) {
    d.failure = PngFailure::WrongDataSize;
    return nullptr;
  }
  ImageBuffer* image = allocateImage(d.width, d.height, 32);
  if (image == nullptr) {
    d.failure = PngFailure::OutOfMemory;
    return nullptr;
  }
  preparePixelLookup(d);
  const Kernel kernel = bestKernel();
  std::uint8_t* scanline = d.imageData;
  for (int pass = 1; pass <= passCount(d); ++pass) {
    const PngPass& p = passOf(d, pass);
    const std::int64_t rowBytes = passRowBytes(d, pass);
    const std::int64_t scanlines = passScanlines(d, pass);
    // k restarts at 0 in each pass, which tells the unfilter functions not to look at the previous
    // pass's last row, whose length may differ.
    for (std::int64_t k = 0; k < scanlines; ++k, scanline += rowBytes) {
      const int filterType = scanline[0];
      std::uint8_t* data = scanline + 1;
      switch (filterType) {
        case 0: break;
        case 1:
        case 2: unfilterSubUp(data, filterType, k, rowBytes, d.pixelStride, kernel); break;
        case 3: unfilterAverage(data, k, rowBytes, d.pixelStride, kernel); break;
        case 4: unfilterPaeth(data, k, rowBytes, d.pixelStride, kernel); break;
        default:
          // The half-built image is released here because the caller gets null and could not free
          // it.
          releaseImage(image);
          d.failure = PngFailure::BadFilter;
          return nullptr;
      }
      // Runs after the unfilter and before the next row. The converted row lands in every yStep-th
      // image row: pass 3 puts its scanlines in rows 4, 12, 20.
      convertRow(d, data, p.xStart, p.xStep, imageRow(image, p.yStart + k * p.yStep), rowBytes, kernel);
    }
  }
  return image;
}
