/*
 * Builds complete PNG files in memory, with zlib doing the compression and the checksums. Each
 * encoder first lays the picture out in `encoder.rows`, a zero filter byte before every row's
 * samples, then writes the signature and IHDR, and last has finishPng deflate all the rows into
 * one IDAT and close with IEND. The header has to come first, because finishPng appends to
 * whatever `out` holds. The deflate stream hangs on the PngEncoder, so pictures encoded with the
 * same one reuse it by a reset.
 */
#include "png/png_writer.h"

#include <zlib.h>

#include <cstring>

#include "png/png_chunks.h"

// Most significant byte first on any machine: 0x01020304 is appended as 01 02 03 04.
void appendBe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// `data` may be null when `length` is 0, and must not point into `out`, whose storage can move as
// it grows.
void appendPngChunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data,
                    std::size_t length) {
  appendBe32(out, static_cast<std::uint32_t>(length));
  // An offset, not a pointer, since the inserts below may reallocate. The CRC starts here, at the
  // type, and so leaves the length out.
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  if (length > 0) out.insert(out.end(), data, data + length);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, out.data() + typeAt, static_cast<uInt>(4 + length));
  appendBe32(out, static_cast<std::uint32_t>(crc));
}

namespace {
// Rows unfiltered at zlib's level 5: the sprites repeat every few pixels, which deflate finds
// in the plain rows and scanline filters break up, so on the map's tiles this is within 10%
// of the default level's size in less time, and a third smaller than libpng's adaptive
// filters at the default level (see map_bench).
constexpr int DeflateLevel = 5;

// Returns a stream ready for a new picture, or null when zlib fails. After a failed init nothing
// is stored, so the next call tries again.
z_stream* deflaterOf(PngEncoder& encoder) {
  if (encoder.deflater == nullptr) {
    auto* stream = new z_stream{};
    if (deflateInit(stream, DeflateLevel) != Z_OK) {
      delete stream;
      return nullptr;
    }
    encoder.deflater = stream;
  } else if (deflateReset(static_cast<z_stream*>(encoder.deflater)) != Z_OK) {
    return nullptr;
  }
  return static_cast<z_stream*>(encoder.deflater);
}

void appendHeader(std::vector<std::uint8_t>& out, int width, int height, int bitDepth, int colourType) {
  out.assign(PngSignature, PngSignature + 8);
  std::uint8_t header[13];
  const std::uint32_t w = static_cast<std::uint32_t>(width);
  const std::uint32_t h = static_cast<std::uint32_t>(height);
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
    header[4 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
  }
  header[8] = static_cast<std::uint8_t>(bitDepth);
  header[9] = static_cast<std::uint8_t>(colourType);
  // Compression method, filter method and interlacing: 0 is deflate, the standard filter set and
  // no interlace.
  header[10] = header[11] = header[12] = 0;
  appendPngChunk(out, "IHDR", header, sizeof header);
}

// Deflates encoder.rows into one IDAT at the end of `out`, then IEND.
bool finishPng(PngEncoder& encoder, std::vector<std::uint8_t>& out) {
  z_stream* stream = deflaterOf(encoder);
  if (stream == nullptr) return false;
  const std::size_t lengthAt = out.size();
  const uLong bound = deflateBound(stream, static_cast<uLong>(encoder.rows.size()));
  // Room for length, type, the largest deflate output and the CRC. The chunk is framed in place
  // because its length is known only after deflating.
  out.resize(lengthAt + 8 + bound + 4);
  std::memcpy(out.data() + lengthAt + 4, "IDAT", 4);
  stream->next_in = encoder.rows.data();
  stream->avail_in = static_cast<uInt>(encoder.rows.size());
  stream->next_out = out.data() + lengthAt + 8;
  stream->avail_out = static_cast<uInt>(bound);
  // With deflateBound's room one Z_FINISH call has to reach the end. On failure `out` keeps a
  // half-built chunk, which the callers discard.
  if (deflate(stream, Z_FINISH) != Z_STREAM_END) return false;
  const std::size_t packed = stream->total_out;
  out.resize(lengthAt + 8 + packed);
  for (int i = 0; i < 4; ++i) out[lengthAt + i] = static_cast<std::uint8_t>(packed >> (24 - 8 * i));
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), out.data() + lengthAt + 4, static_cast<uInt>(4 + packed));
  appendBe32(out, static_cast<std::uint32_t>(crc));
  appendPngChunk(out, "IEND", nullptr, 0);
  return true;
}
}  // namespace

PngEncoder::~PngEncoder() {
  if (deflater == nullptr) return;
  // zlib's own memory goes first, as deflateEnd needs the struct that the delete then frees.
  deflateEnd(static_cast<z_stream*>(deflater));
  delete static_cast<z_stream*>(deflater);
}

bool encodePngArgbWith(PngEncoder& encoder, const std::uint32_t* pixels, int width, int height, int rowStride,
                       bool keepAlpha, std::vector<std::uint8_t>& out) {
  out.clear();
  if (width <= 0 || height <= 0) return false;
  const int channels = keepAlpha ? 4 : 3;
  // 64 bits, since 30000 x 30000 RGBA already needs about 3.6 billion bytes, more than an int
  // holds.
  const std::int64_t rowBytes = 1 + static_cast<std::int64_t>(width) * channels;
  encoder.rows.resize(static_cast<std::size_t>(rowBytes * height));
  for (int y = 0; y < height; ++y) {
    std::uint8_t* at = encoder.rows.data() + rowBytes * y;
    *at++ = 0;  // filter type None
    const std::uint32_t* row = pixels + static_cast<std::size_t>(y) * rowStride;
    for (int x = 0; x < width; ++x) {
      // 0xAARRGGBB becomes R, G, B and then A: 0x80FF4020 is stored as FF 40 20 80.
      const std::uint32_t p = row[x];
      *at++ = static_cast<std::uint8_t>(p >> 16);
      *at++ = static_cast<std::uint8_t>(p >> 8);
      *at++ = static_cast<std::uint8_t>(p);
      if (keepAlpha) *at++ = static_cast<std::uint8_t>(p >> 24);
    }
  }
  appendHeader(out, width, height, 8, keepAlpha ? 6 : 2);
  if (!finishPng(encoder, out)) {
    out.clear();
    return false;
  }
  return true;
}

std::vector<std::uint8_t> encodePngArgb(const std::uint32_t* pixels, int width, int height, int rowStride,
                                        bool keepAlpha) {
  PngEncoder encoder;
  std::vector<std::uint8_t> out;
  // The result can be dropped, because on failure `out` is empty and that is what the caller sees.
  encodePngArgbWith(encoder, pixels, width, height, rowStride, keepAlpha, out);
  return out;
}

std::vector<std::uint8_t> encodePngGrey16(const std::uint16_t* values, int width, int height, int rowStride) {
  if (width <= 0 || height <= 0) return {};
  PngEncoder encoder;
  // Two bytes a sample, high byte first as PNG wants: 0x1234 is stored as 12 34.
  const std::int64_t rowBytes = 1 + static_cast<std::int64_t>(width) * 2;
  encoder.rows.resize(static_cast<std::size_t>(rowBytes * height));
  for (int y = 0; y < height; ++y) {
    std::uint8_t* at = encoder.rows.data() + rowBytes * y;
    *at++ = 0;
    const std::uint16_t* row = values + static_cast<std::size_t>(y) * rowStride;
    for (int x = 0; x < width; ++x) {
      *at++ = static_cast<std::uint8_t>(row[x] >> 8);
      *at++ = static_cast<std::uint8_t>(row[x]);
    }
  }
  std::vector<std::uint8_t> out;
  appendHeader(out, width, height, 16, 0);
  if (!finishPng(encoder, out)) return {};
  return out;
}
