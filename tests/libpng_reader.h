// libpng decoding from memory to 8-bit RGBA or BGRA, with the conversions our loader makes:
// palette and low-depth grey expanded, tRNS to alpha, 16-bit samples cut to their high byte,
// grey to RGB, opaque filler, no gamma. The oracle of the conformance test and a rival in the
// benchmark.
#pragma once
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

struct LibpngImage {
  bool ok = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // 4 bytes a pixel, rows without padding
};

struct LibpngMemoryReader {
  const std::vector<std::uint8_t>* bytes;
  std::size_t at;
};

inline void libpngReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<LibpngMemoryReader*>(png_get_io_ptr(png));
  if (length > reader->bytes->size() - reader->at) png_error(png, "read past the end");
  std::memcpy(out, reader->bytes->data() + reader->at, length);
  reader->at += length;
}

inline void libpngQuietWarning(png_structp, png_const_charp) {}
[[noreturn]] inline void libpngQuietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

inline LibpngImage readWithLibpng(const std::vector<std::uint8_t>& bytes, bool blueFirst) {
  LibpngImage result;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, libpngQuietError, libpngQuietWarning);
  png_infop info = png_create_info_struct(png);
  LibpngMemoryReader reader{&bytes, 0};
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return LibpngImage{};
  }
  png_set_read_fn(png, &reader, libpngReadFromMemory);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  if (blueFirst) png_set_bgr(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  result.width = png_get_image_width(png, info);
  result.height = png_get_image_height(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{result.width} * 4) png_error(png, "unexpected row size");
  result.pixels.resize(std::size_t{result.width} * 4 * result.height);
  rows.resize(result.height);
  for (png_uint_32 y = 0; y < result.height; ++y) rows[y] = result.pixels.data() + std::size_t{result.width} * 4 * y;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  result.ok = true;
  return result;
}
