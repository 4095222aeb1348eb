// Test PNG files built from chunks, so each bad-file case is a one-line change to a good one.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "png/png_chunks.h"
#include "png/png_writer.h"

// Turns a list of chunks into the bytes of a PNG file. headerData and zlibPacked make the
// payloads, basicChunks sets them in a minimal three-chunk list, and assemblePng writes the
// signature and then the chunks in list order. Nothing is validated on the way, so a test can edit
// the list or a payload and get a file with just that fault.
struct TestChunk {
  std::string type;  // four characters
  std::vector<std::uint8_t> data;
  bool damagedCrc = false;
};

inline std::vector<std::uint8_t> headerData(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType,
                                            int interlace = 0) {
  std::vector<std::uint8_t> data;
  appendBe32(data, width);
  appendBe32(data, height);
  data.push_back(static_cast<std::uint8_t>(bitDepth));
  data.push_back(static_cast<std::uint8_t>(colourType));
  // Compression and filter method, bytes 10 and 11 of the header data; PNG defines only 0 for
  // both.
  data.push_back(0);
  data.push_back(0);
  data.push_back(static_cast<std::uint8_t>(interlace));
  return data;
}

inline std::vector<std::uint8_t> zlibPacked(const std::vector<std::uint8_t>& raw) {
  // compressBound gives the worst case, so the output fits; compress2 then sets size to the real
  // length, which the resize needs.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(size);
  compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
  packed.resize(size);
  return packed;
}

// IHDR, one IDAT holding `scanlines` (filter bytes included) compressed, IEND.
inline std::vector<TestChunk> basicChunks(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType,
                                          const std::vector<std::uint8_t>& scanlines, int interlace = 0) {
  return {{"IHDR", headerData(width, height, bitDepth, colourType, interlace)},
          {"IDAT", zlibPacked(scanlines)},
          {"IEND", {}}};
}

inline std::vector<std::uint8_t> assemblePng(const std::vector<TestChunk>& chunks) {
  std::vector<std::uint8_t> file(PngSignature, PngSignature + 8);
  for (const TestChunk& chunk : chunks) {
    appendPngChunk(file, chunk.type.c_str(), chunk.data.data(), chunk.data.size());
    // A chunk ends with its CRC, so right after appending, the file's last byte belongs to this
    // chunk's CRC.
    if (chunk.damagedCrc) file.back() ^= 0x01;
  }
  return file;
}

inline std::vector<std::uint8_t> be16Bytes(std::initializer_list<std::uint16_t> values) {
  std::vector<std::uint8_t> out;
  for (std::uint16_t v : values) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}
