#include "png/png_writer.h"

#include <zlib.h>

#include "png/png_chunks.h"

void appendBe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void appendPngChunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data,
                    std::size_t length) {
  appendBe32(out, static_cast<std::uint32_t>(length));
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  if (length > 0) out.insert(out.end(), data, data + length);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, out.data() + typeAt, static_cast<uInt>(4 + length));
  appendBe32(out, static_cast<std::uint32_t>(crc));
}

namespace {
std::vector<std::uint8_t> finishPng(int width, int height, int bitDepth, int colourType,
                                    const std::vector<std::uint8_t>& raw) {
  std::vector<std::uint8_t> out(PngSignature, PngSignature + 8);
  std::uint8_t header[13];
  const std::uint32_t w = static_cast<std::uint32_t>(width);
  const std::uint32_t h = static_cast<std::uint32_t>(height);
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
    header[4 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
  }
  header[8] = static_cast<std::uint8_t>(bitDepth);
  header[9] = static_cast<std::uint8_t>(colourType);
  header[10] = header[11] = header[12] = 0;
  appendPngChunk(out, "IHDR", header, sizeof header);
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return {};
  appendPngChunk(out, "IDAT", packed.data(), packedSize);
  appendPngChunk(out, "IEND", nullptr, 0);
  return out;
}
}  // namespace

std::vector<std::uint8_t> encodePngArgb(const std::uint32_t* pixels, int width, int height, int rowStride,
                                        bool keepAlpha) {
  if (width <= 0 || height <= 0) return {};
  const int channels = keepAlpha ? 4 : 3;
  const std::size_t rowBytes = 1 + static_cast<std::size_t>(width) * channels;
  std::vector<std::uint8_t> raw(rowBytes * height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = raw.data() + rowBytes * y;
    *out++ = 0;  // filter type None
    const std::uint32_t* row = pixels + static_cast<std::size_t>(y) * rowStride;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = row[x];
      *out++ = static_cast<std::uint8_t>(p >> 16);
      *out++ = static_cast<std::uint8_t>(p >> 8);
      *out++ = static_cast<std::uint8_t>(p);
      if (keepAlpha) *out++ = static_cast<std::uint8_t>(p >> 24);
    }
  }
  return finishPng(width, height, 8, keepAlpha ? 6 : 2, raw);
}

std::vector<std::uint8_t> encodePngGrey16(const std::uint16_t* values, int width, int height, int rowStride) {
  if (width <= 0 || height <= 0) return {};
  const std::size_t rowBytes = 1 + static_cast<std::size_t>(width) * 2;
  std::vector<std::uint8_t> raw(rowBytes * height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = raw.data() + rowBytes * y;
    *out++ = 0;
    const std::uint16_t* row = values + static_cast<std::size_t>(y) * rowStride;
    for (int x = 0; x < width; ++x) {
      *out++ = static_cast<std::uint8_t>(row[x] >> 8);
      *out++ = static_cast<std::uint8_t>(row[x]);
    }
  }
  return finishPng(width, height, 16, 0, raw);
}
