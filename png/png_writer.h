// A small PNG writer on zlib: 8-bit RGB, RGBA or 16-bit greyscale, one IDAT, no filtering.
#pragma once
#include <cstdint>
#include <vector>

// Working memory for encoding picture after picture on one thread: the rows as stored and
// zlib's deflate state, kept between calls so that a warm encoder allocates nothing more
// than the output for pictures no larger than before.
struct PngEncoder {
  std::vector<std::uint8_t> rows;  // filter byte, then the row's bytes
  void* deflater = nullptr;        // zlib's z_stream, made on first use
  PngEncoder() = default;
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;
  ~PngEncoder();
};

// Replaces `out` with the file bytes; false (and `out` empty) for a size of 0 or less, or
// when zlib fails.
bool encodePngArgbWith(PngEncoder& encoder, const std::uint32_t* pixels, int width, int height, int rowStride,
                       bool keepAlpha, std::vector<std::uint8_t>& out);

// Builds the file bytes. `rowStride` counts elements of the source from one row to the next.
std::vector<std::uint8_t> encodePngArgb(const std::uint32_t* pixels, int width, int height, int rowStride,
                                        bool keepAlpha);
std::vector<std::uint8_t> encodePngGrey16(const std::uint16_t* values, int width, int height, int rowStride);

// The chunk framing: length, type, data, CRC over type and data.
void appendPngChunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data,
                    std::size_t length);
void appendBe32(std::vector<std::uint8_t>& out, std::uint32_t value);
