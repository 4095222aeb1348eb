// Our PNG loader beside libpng, libspng and zlib's uncompress alone (the floor every decoder on
// zlib pays), on images this benchmark writes with libpng.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(ISOTERRA_HAVE_SPNG)
#include <spng.h>
#endif

#include "libpng_reader.h"
#include "png/png_decoder.h"
#include "png/png_unfilter.h"

namespace {
// Times several PNG decoders on the same five images, held in memory. The first request for an
// image fills sample buffers with noisy gradients, has libpng write all five files, and walks
// their chunks to collect the compressed data; after that the images are only read. Each decoder
// function works on one image per run, decodes it whole in every pass and reports its rate on a
// common basis of four bytes a pixel. A separate template times the row unfilters on random bytes
// and needs no image.
struct TestImage {
  std::vector<std::uint8_t> file;
  std::vector<std::uint8_t> compressed;  // the IDAT data joined, for the floor
  // A capacity with room to spare, not the exact inflated size: the 32x32 image gets 40 * 264 =
  // 10560 bytes for the 32 * 129 = 4128 it needs.
  std::size_t inflatedSize = 0;
  int width = 0;
  int height = 0;
  int filterRows[5] = {};  // rows by filter type, non-interlaced images only
};

// libpng hands over the file in pieces; the io pointer is the vector given to png_set_write_fn, so
// the pieces join up in order.
void appendToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void noFlush(png_structp) {}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Smooth gradients with a little noise, like rendered art: every filter type pays off somewhere.
std::vector<std::uint8_t> samplesFor(int width, int height, int channels, int bytesPerSample, unsigned seed) {
  // The fixed seed gives the same samples on every run, so file sizes and timings stay comparable.
  std::mt19937 random(seed);
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(width) * height * channels * bytesPerSample);
  std::size_t at = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        // Each channel has its own slope, and alternate 64-pixel squares are raised by 90. At x =
        // 70, y = 10, c = 1 this is 140 + 20 + 90 = 250, and the noise makes it 250 to 254; three
        // pixels on, the sum is 256 and wraps to 0.
        const int base = (x * (c + 1) + y * (3 - c % 3) + ((x / 64 + y / 64) % 2) * 90) & 0xFF;
        const int value = (base + static_cast<int>(random() % 5)) & 0xFF;
        samples[at++] = static_cast<std::uint8_t>(value);
        // PNG stores 16-bit samples high byte first, so the gradient is the high byte and this low
        // byte is pure noise, which compresses badly.
        if (bytesPerSample == 2) samples[at++] = static_cast<std::uint8_t>(random());
      }
  return samples;
}

TestImage writeWithLibpng(int width, int height, int bitDepth, int colourType, int interlace) {
  const int channels = colourType == PNG_COLOR_TYPE_RGBA ? 4 : colourType == PNG_COLOR_TYPE_RGB ? 3 : 1;
  const int bytesPerSample = bitDepth == 16 ? 2 : 1;
  std::vector<std::uint8_t> samples = samplesFor(width, height, channels, bytesPerSample, 42);
  TestImage image;
  image.width = width;
  image.height = height;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handler of its own given, libpng reports a failure by jumping back here; the
  // caller then gets an empty image of width 0.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return TestImage{};
  }
  png_set_write_fn(png, &image.file, appendToVector, noFlush);
  png_set_IHDR(png, info, width, height, bitDepth, colourType, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The samples serve as palette indices and take any value from 0 to 255, so all 256 entries are
  // filled. The first 16 have alpha 0, 16, up to 240, so a decoder has to apply tRNS as well.
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[256];
    png_byte alpha[256];
    for (int i = 0; i < 256; ++i) {
      palette[i] = {static_cast<png_byte>(i), static_cast<png_byte>(255 - i), static_cast<png_byte>(i * 7)};
      alpha[i] = static_cast<png_byte>(i < 16 ? i * 16 : 255);
    }
    png_set_PLTE(png, info, palette, 256);
    png_set_tRNS(png, info, alpha, 256, nullptr);
  }
  // This choice among all filters stands for the interlaced and palette images; the row loop below
  // replaces it for the others.
  png_set_filter(png, 0, PNG_ALL_FILTERS);
  png_write_info(png, info);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * channels * bytesPerSample;
  if (interlace == PNG_INTERLACE_NONE && colourType != PNG_COLOR_TYPE_PALETTE) {
    // libpng's own choice picks Paeth for nearly every row of such content; the rows cycle
    // through the five filter types instead, so that every unfilter is measured. Row 0 takes
    // Paeth: libpng sets up its previous-row buffer only when the first row may need it.
    static const int Filters[5] = {PNG_FILTER_PAETH, PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG};
    for (int y = 0; y < height; ++y) {
      png_set_filter(png, 0, Filters[y % 5]);
      png_write_row(png, samples.data() + rowBytes * y);
    }
  } else {
    // Adam7 passes over the picture seven times, so libpng needs a pointer to every row rather
    // than one row at a time.
    std::vector<png_bytep> rows(height);
    for (int y = 0; y < height; ++y) rows[y] = samples.data() + rowBytes * y;
    png_write_image(png, rows.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Chunks start after the 8-byte signature, and each adds 12 bytes to its data for length, type
  // and CRC. IHDR with its 13 bytes at offset 8 thus puts the next chunk at 33.
  for (std::size_t at = 8; at + 12 <= image.file.size();) {
    const std::uint32_t length = be32(image.file.data() + at);
    // One zlib stream may be split over many IDAT chunks, so their data must be joined before
    // uncompress can read it.
    if (std::memcmp(image.file.data() + at + 4, "IDAT", 4) == 0)
      image.compressed.insert(image.compressed.end(), image.file.data() + at + 8, image.file.data() + at + 8 + length);
    at += 12 + length;
  }
  // Enough room for any of these images inflated.
  image.inflatedSize = static_cast<std::size_t>(height + 8) * (static_cast<std::size_t>(width) * 8 + 8);
  if (interlace == PNG_INTERLACE_NONE) {
    std::vector<std::uint8_t> inflated(image.inflatedSize);
    uLongf length = inflated.size();
    uncompress(inflated.data(), &length, image.compressed.data(), image.compressed.size());
    // Each scanline is its filter byte followed by rowBytes of data, hence the stride of rowBytes
    // + 1. The remainder keeps the index inside filterRows. Of 2048 cycled rows, Paeth, None and
    // Sub are asked for 410 times each, Up and Average 409.
    for (int y = 0; y < height; ++y) ++image.filterRows[inflated[(rowBytes + 1) * y] % 5];
  }
  return image;
}

// The values index the array in testImage, so both must keep the same order.
enum class Kind { Rgba8, Rgba16, Adam7, Palette, Sprite };
const TestImage& testImage(Kind kind) {
  // Built once, on the first call, which comes before the caller's timed loop.
  static const TestImage images[] = {
      writeWithLibpng(2048, 2048, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE),
      writeWithLibpng(2048, 2048, 16, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE),
      writeWithLibpng(2048, 2048, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_ADAM7),
      writeWithLibpng(2048, 2048, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE),
      writeWithLibpng(32, 32, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE),
  };
  return images[static_cast<int>(kind)];
}

void setPixels(benchmark::State& state, const TestImage& image) {
  // Four bytes a pixel whatever the file holds, so the rates compare across decoders; a 2048x2048
  // image counts 16777216 bytes a pass, even for the floor, which inflates twice that for rgba16.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * image.width * image.height * 4);
  state.counters["file_bytes"] = static_cast<double>(image.file.size());
  for (int f = 0; f < 5; ++f) state.counters["filter" + std::to_string(f) + "_rows"] = image.filterRows[f];
}

void ours(benchmark::State& state, const TestImage& image) {
  for (auto _ : state) {
    ImageBuffer* decoded = decodePngMemory(image.file.data(), static_cast<std::int64_t>(image.file.size()));
    if (decoded == nullptr) state.SkipWithError("our loader refused the image");
    benchmark::DoNotOptimize(decoded);
    releaseImage(decoded);
  }
  setPixels(state, image);
}

// To the same 32-bit 0xAARRGGBB pixels as ours: expand, strip 16, BGRA order, opaque filler.
void libpng(benchmark::State& state, const TestImage& image) {
  for (auto _ : state) {
    const LibpngImage decoded = readWithLibpng(image.file, true);
    if (!decoded.ok) state.SkipWithError("libpng refused the image");
    benchmark::DoNotOptimize(decoded.pixels.data());
  }
  setPixels(state, image);
}

#if defined(ISOTERRA_HAVE_SPNG)
void libspng(benchmark::State& state, const TestImage& image) {
  for (auto _ : state) {
    spng_ctx* context = spng_ctx_new(0);
    spng_set_png_buffer(context, image.file.data(), image.file.size());
    std::size_t size = 0;
    // The size is known only after the header is read; without it there is nothing to allocate, so
    // the context is freed and the loop left at once.
    if (spng_decoded_image_size(context, SPNG_FMT_RGBA8, &size) != 0) {
      spng_ctx_free(context);
      state.SkipWithError("libspng refused the image");
      break;
    }
    std::vector<std::uint8_t> pixels(size);
    // SPNG_DECODE_TRNS applies the tRNS alpha, which the palette image carries.
    if (spng_decode_image(context, pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0)
      state.SkipWithError("libspng failed to decode");
    spng_ctx_free(context);
    benchmark::DoNotOptimize(pixels.data());
  }
  setPixels(state, image);
}
#endif

void zlibFloor(benchmark::State& state, const TestImage& image) {
  // Allocated once, outside the loop, so that the floor measures inflating and not allocation.
  std::vector<std::uint8_t> out(image.inflatedSize);
  for (auto _ : state) {
    // uncompress reads the capacity from length and overwrites it with the bytes produced, so it
    // is set afresh each pass.
    uLongf length = out.size();
    if (uncompress(out.data(), &length, image.compressed.data(), image.compressed.size()) != Z_OK)
      state.SkipWithError("uncompress failed");
    benchmark::DoNotOptimize(out.data());
  }
  setPixels(state, image);
}

// libspng is registered separately below, since it exists only in builds that have the library.
#define PNG_BENCH_IMAGE(name, kind)                                                         \
  BENCHMARK_CAPTURE(zlibFloor, name, testImage(Kind::kind))->Unit(benchmark::kMicrosecond); \
  BENCHMARK_CAPTURE(ours, name, testImage(Kind::kind))->Unit(benchmark::kMicrosecond);      \
  BENCHMARK_CAPTURE(libpng, name, testImage(Kind::kind))->Unit(benchmark::kMicrosecond);
PNG_BENCH_IMAGE(rgba8, Rgba8)
PNG_BENCH_IMAGE(rgba16, Rgba16)
PNG_BENCH_IMAGE(adam7, Adam7)
PNG_BENCH_IMAGE(palette, Palette)
PNG_BENCH_IMAGE(sprite, Sprite)
#if defined(ISOTERRA_HAVE_SPNG)
BENCHMARK_CAPTURE(libspng, rgba8, testImage(Kind::Rgba8))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(libspng, rgba16, testImage(Kind::Rgba16))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(libspng, adam7, testImage(Kind::Adam7))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(libspng, palette, testImage(Kind::Palette))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(libspng, sprite, testImage(Kind::Sprite))->Unit(benchmark::kMicrosecond);
#endif

// The unfilters alone on one 2048-pixel RGBA row: the reference (path 0), the program's kernel
// (1) and SSE2 (2), which machines without SSE4.1 take for Paeth.
template <int Path>
void unfilterRow(benchmark::State& state) {
  const int filterType = static_cast<int>(state.range(0));
  // 2048 RGBA pixels and the filter byte, 8193 in all. The buffer holds two such rows because Up,
  // Average and Paeth also read the row above.
  const std::int64_t rowBytes = 2048 * 4 + 1;
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(2 * rowBytes));
  std::mt19937 random(3);
  for (auto& byte : rows) byte = static_cast<std::uint8_t>(random());
  const std::vector<std::uint8_t> original = rows;
  std::uint8_t* row = rows.data() + rowBytes;
  const Kernel kernels[3] = {Kernel::Scalar, bestKernel(), Kernel::Sse2};
  const Kernel kernel = kernels[Path];
  for (auto _ : state) {
    // The unfilters rewrite the row in place, so it is restored first; otherwise each pass would
    // start from the previous one's output. This copy of 8192 bytes is part of the time measured.
    std::memcpy(row, original.data() + rowBytes, static_cast<std::size_t>(rowBytes - 1));
    // Exactly one of the three calls runs per pass: Sub and Up share a function, which is told the
    // type. The 1 is the row index and the 4 the bytes per pixel.
    if (filterType <= 2) unfilterSubUp(row, filterType, 1, rowBytes, 4, kernel);
    if (filterType == 3) unfilterAverage(row, 1, rowBytes, 4, kernel);
    if (filterType == 4) unfilterPaeth(row, 1, rowBytes, 4, kernel);
    benchmark::DoNotOptimize(row);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (rowBytes - 1));
}
// Both ends are included, so types 1 to 4 run; type 0, None, leaves nothing to undo.
BENCHMARK_TEMPLATE(unfilterRow, 0)->ArgName("filter")->DenseRange(1, 4);
BENCHMARK_TEMPLATE(unfilterRow, 1)->ArgName("filter")->DenseRange(1, 4);
BENCHMARK_TEMPLATE(unfilterRow, 2)->ArgName("filter")->DenseRange(1, 4);
}  // namespace
