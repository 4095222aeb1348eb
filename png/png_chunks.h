// The decoder's state and the chunk-level steps: signature, chunk walk with CRC, header,
// palette, transparency and the gathering of the compressed image data.
#pragma once
#include <cstdint>

// The eight bytes every PNG file starts with.
inline constexpr std::uint8_t PngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Why a decode stopped; tests read it, the loader's callers only see a null image.
enum class PngFailure : std::uint8_t {
  None,
  TooShort,          // fewer than 49 bytes, or no bytes at all
  FileTooLarge,      // MaxFileBytes or more
  BadSignature,
  Truncated,         // a chunk runs past the end of the file
  BadCrc,
  ChunkOrder,        // fewer than 3 chunks, last chunk not IEND, or IHDR not first
  BadHeader,         // IHDR length or a field value refused
  TooManyPixels,     // more than MaxImagePixels
  TooManyBytes,      // an image block (pitch x height) of more than MaxImageBytes
  NoImageData,
  DataTooLarge,      // the header asks for more inflated bytes than the data could hold
  InflateFailed,
  WrongDataSize,     // the stream inflated to a length other than the header's
  BadPalette,
  BadTransparency,
  BadFilter,
  OutOfMemory,       // the memory for a step could not be had
};

// 8192 x 8192. Larger images would need more than 2 GB while decoding, and a file of a few
// bytes must not be able to ask for that.
constexpr std::int64_t MaxImagePixels = std::int64_t{1} << 26;
// The block the largest square image needs. Rows are padded to 32 bytes, so without this a
// narrow image within the pixel cap (1 x 2^26) would ask for 2 GiB; it also caps the height
// at 2^23, since no row is shorter than 32 bytes.
constexpr std::int64_t MaxImageBytes = MaxImagePixels * 4;
// Deflate expands at most 1032 to 1; a header that needs more than this from its data can
// only fail in the inflate, so it is refused before the output is allocated.
constexpr std::int64_t MaxInflateRatio = 1032;
constexpr std::int64_t InflateSlack = 1024;
// The most inflated bytes the caps allow: 8 bytes a pixel (RGBA of 16 bits) and a filter byte
// for each scanline of each Adam7 pass, fewer than two per row of the image.
constexpr std::int64_t MaxImageDataBytes = MaxImagePixels * 8 + 2 * (MaxImageBytes / 32) + 8;
// The largest file the caps can need (exclusive): that data stored uncompressed (deflate's
// worst case adds 5 bytes in 65535), in IDAT chunks of a kilobyte or more (12 bytes each),
// and a mebibyte for the other chunks. Larger files are refused from their size alone.
constexpr std::int64_t MaxFileBytes = MaxImageDataBytes + MaxImageDataBytes / 64 + (std::int64_t{1} << 20);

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

// Runs every chunk-level step and the inflate; the outcome is `parsed` (and `failure`).
void parsePng(PngDecoder& d);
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
