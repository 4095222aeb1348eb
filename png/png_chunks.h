// The decoder's state and the chunk-level steps: signature, chunk walk with CRC, header,
// palette, transparency and the gathering of the compressed image data.
#pragma once
#include <cstdint>

#include "png/png_decoder.h"

// The eight bytes every PNG file starts with.
inline constexpr std::uint8_t PngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Deflate expands at most 1032 to 1; a header that needs more than this from its data can
// only fail in the inflate, so it is refused before the output is allocated.
constexpr std::int64_t MaxInflateRatio = 1032;
constexpr std::int64_t InflateSlack = 1024;

struct PngChunk {
  std::uint32_t length;
  std::uint8_t type[4];
  const std::uint8_t* data;  // inside the file bytes, not copied
  std::uint32_t crc;
};

struct PngColour {
  std::uint8_t red, green, blue;
};

// One decode. Every field is zero when a decode starts; releasePngDecoder frees what it owns.
struct PngDecoder {
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t bitDepth;
  std::uint8_t colourType;
  std::uint8_t compressionMethod;
  std::uint8_t filterMethod;
  std::uint8_t interlaceMethod;
  PngColour palette[256];
  std::int32_t paletteCount;
  std::uint8_t* imageData;  // owned: the gathered IDAT bytes, then the inflated scanlines
  std::uint32_t imageDataSize;
  bool hasTransparency;
  std::uint8_t paletteAlpha[256];
  std::uint16_t transparentGrey;
  std::uint16_t transparentRed, transparentGreen, transparentBlue;
  const std::uint8_t* fileData;  // borrowed
  std::uint32_t fileSize;
  std::uint32_t readPosition;
  std::int32_t pixelStride;
  PngChunk* chunks;  // owned
  std::int32_t chunkCount;
  std::int32_t chunkCapacity;
  bool parsed;
  PngFailure failure;
  // Pixels by sample value for palette and low-depth grey images, filled by buildImage.
  bool lookupReady;
  std::uint32_t lookup[256];
};

// The steps before the inflate: signature, chunk walk, header, and the IDAT bytes gathered
// into imageData. False with d.failure set.
bool readPngStructure(PngDecoder& d);
// The steps after the inflate: pixel stride, palette, transparency. Sets `parsed`.
bool readPngColours(PngDecoder& d);
bool readAllChunks(PngDecoder& d);
// Reads the chunk at readPosition into `chunk` and moves past it; false when it runs past the
// end of the file or its CRC does not match. IDAT CRCs are left to gatherImageData, which
// reads their bytes anyway: a damaged IDAT still fails the parse, only later.
bool readChunk(PngDecoder& d, PngChunk& chunk);
bool readHeader(PngDecoder& d);
bool validateHeader(PngDecoder& d);
bool gatherImageData(PngDecoder& d);
bool readPalette(PngDecoder& d);
bool readTransparency(PngDecoder& d);
// Index of the first chunk at or after `fromIndex` whose type is `type`, or -1.
int findChunk(const PngDecoder& d, const char type[4], int fromIndex);
// Frees the chunk array and the image data; the decoder may be reused after zeroing.
void releasePngDecoder(PngDecoder& d);

// Records why the decode stops; false, for `return refuse(d, PngFailure::BadCrc);`.
inline bool refuse(PngDecoder& d, PngFailure reason) {
  d.failure = reason;
  return false;
}

inline std::uint32_t readBe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::uint16_t readBe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
