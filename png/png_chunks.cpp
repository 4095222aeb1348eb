/*
 * Walks a PNG file held in memory and fills a PngDecoder with what the pixel steps need.
 * readPngStructure records the chunks as pointers into the file bytes, takes the header fields
 * from the first and joins the IDAT data into one buffer; readPngColours later looks up palette
 * and transparency in the same chunk array. The file bytes must therefore outlive both calls. A
 * failing step leaves its reason in d.failure, and the steps after it are skipped.
 */
#include "png/png_chunks.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "png/png_memory.h"

namespace {
bool sameType(const std::uint8_t a[4], const char b[4]) { return std::memcmp(a, b, 4) == 0; }

bool crcMatches(const PngChunk& chunk) {
  uLong check = crc32(0L, chunk.type, 4);
  check = crc32(check, chunk.data, chunk.length);
  return static_cast<std::uint32_t>(check) == chunk.crc;
}

// Makes room for one more entry, doubling from 8 to 16 to 32. When realloc fails, d.chunks still
// holds the old block, which releasePngDecoder frees.
bool growChunks(PngDecoder& d) {
  if (d.chunkCount < d.chunkCapacity) return true;
  const std::int32_t capacity = d.chunkCapacity == 0 ? 8 : d.chunkCapacity * 2;
  void* grown = std::realloc(d.chunks, sizeof(PngChunk) * static_cast<std::size_t>(capacity));
  if (grown == nullptr) return false;
  d.chunks = static_cast<PngChunk*>(grown);
  d.chunkCapacity = capacity;
  return true;
}
}  // namespace

int findChunk(const PngDecoder& d, const char type[4], int fromIndex) {
  for (int i = fromIndex < 0 ? 0 : fromIndex; i < d.chunkCount; ++i)
    if (sameType(d.chunks[i].type, type)) return i;
  return -1;
}

bool readChunk(PngDecoder& d, PngChunk& chunk) {
  const std::uint32_t p = d.readPosition;
  // Testing p first keeps the subtraction from wrapping; the 8 bytes are the length and type
  // fields.
  if (p > d.fileSize || d.fileSize - p < 8) return refuse(d, PngFailure::Truncated);
  const std::uint8_t* at = d.fileData + p;
  const std::uint32_t length = readBe32(at);
  // Compared against the bytes left, so a huge length cannot wrap the sum.
  if (length > d.fileSize - p - 8 || d.fileSize - p - 8 - length < 4) return refuse(d, PngFailure::Truncated);
  chunk.length = length;
  std::memcpy(chunk.type, at + 4, 4);
  chunk.data = at + 8;
  chunk.crc = readBe32(at + 8 + length);
  // Length, type and CRC take 12 bytes: an IHDR of 13 data bytes at position 8 moves the position
  // to 33.
  d.readPosition = p + 12 + length;
  // IDAT is checked as it is gathered, so that its bytes come from memory once, not twice.
  if (sameType(chunk.type, "IDAT")) return true;
  if (!crcMatches(chunk)) return refuse(d, PngFailure::BadCrc);
  return true;
}

bool readAllChunks(PngDecoder& d) {
  while (d.readPosition < d.fileSize) {
    if (!growChunks(d)) return refuse(d, PngFailure::OutOfMemory);
    if (!readChunk(d, d.chunks[d.chunkCount])) return false;
    // Counted only once read in full, so findChunk never meets a half-filled entry.
    ++d.chunkCount;
  }
  if (d.chunkCount < 3 || !sameType(d.chunks[d.chunkCount - 1].type, "IEND")) return refuse(d, PngFailure::ChunkOrder);
  return true;
}

bool validateHeader(PngDecoder& d) {
  bool depthOk = false;
  const int depth = d.bitDepth;
  switch (d.colourType) {
    case 0: depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
    case 3: depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
    case 2:
    case 4:
    case 6: depthOk = depth == 8 || depth == 16; break;
    default: break;
  }
  // Zero sizes are refused here, ahead of the divisions by height below.
  if (!depthOk || d.width == 0 || d.height == 0 || d.compressionMethod != 0 || d.filterMethod != 0 ||
      d.interlaceMethod > 1)
    return refuse(d, PngFailure::BadHeader);
  // Divided, not multiplied: two 32-bit sizes overflow even a 64-bit product.
  if (d.width > MaxImagePixels / d.height) return refuse(d, PngFailure::TooManyPixels);
  // Row padding needs its own cap: 5 x 10,000,000 is within the pixel cap, but its 32-byte rows
  // exceed the 26 bytes a row that MaxImageBytes leaves.
  if (alignedPitch(d.width, 32) > MaxImageBytes / d.height) return refuse(d, PngFailure::TooManyBytes);
  return true;
}

bool readHeader(PngDecoder& d) {
  if (findChunk(d, "IHDR", 0) != 0) return refuse(d, PngFailure::ChunkOrder);
  const PngChunk& header = d.chunks[0];
  if (header.length != 13) return refuse(d, PngFailure::BadHeader);
  d.width = readBe32(header.data);
  d.height = readBe32(header.data + 4);
  d.bitDepth = header.data[8];
  d.colourType = header.data[9];
  d.compressionMethod = header.data[10];
  d.filterMethod = header.data[11];
  d.interlaceMethod = header.data[12];
  return validateHeader(d);
}

// Goes over the IDAT chunks twice: first to sum their lengths and size the buffer, then to check
// each CRC and append the data in file order.
bool gatherImageData(PngDecoder& d) {
  // The sum is bounded by the file size, which is below 2^31.
  std::uint32_t total = 0;
  for (int i = findChunk(d, "IDAT", 0); i >= 0; i = findChunk(d, "IDAT", i + 1)) total += d.chunks[i].length;
  if (total == 0) return refuse(d, PngFailure::NoImageData);
  // The decoder owns the buffer from here on, so a CRC refusal below leaves it to
  // releasePngDecoder.
  d.imageData = allocateWorkBuffer(total);
  if (d.imageData == nullptr) return refuse(d, PngFailure::OutOfMemory);
  d.imageDataSize = total;
  std::uint8_t* out = d.imageData;
  for (int i = findChunk(d, "IDAT", 0); i >= 0; i = findChunk(d, "IDAT", i + 1)) {
    const PngChunk& chunk = d.chunks[i];
    if (!crcMatches(chunk)) return refuse(d, PngFailure::BadCrc);
    if (chunk.length > 0) std::memcpy(out, chunk.data, chunk.length);
    out += chunk.length;
  }
  return true;
}

bool readPalette(PngDecoder& d) {
  const int index = findChunk(d, "PLTE", 0);
  if (index < 0) return refuse(d, PngFailure::BadPalette);
  const PngChunk& chunk = d.chunks[index];
  const std::uint32_t count = chunk.length / 3;
  if (count > 256) return refuse(d, PngFailure::BadPalette);
  d.paletteCount = static_cast<std::int32_t>(count);
  for (std::uint32_t i = 0; i < count; ++i)
    d.palette[i] = PngColour{chunk.data[3 * i], chunk.data[3 * i + 1], chunk.data[3 * i + 2]};
  return true;
}

bool readTransparency(PngDecoder& d) {
  const int index = findChunk(d, "tRNS", 0);
  // A missing tRNS is no failure; paletteAlpha then stays zero, so it counts only when
  // hasTransparency is set.
  if (index < 0) return true;
  const PngChunk& chunk = d.chunks[index];
  d.hasTransparency = true;
  switch (d.colourType) {
    case 0:
      if (chunk.length != 2) return refuse(d, PngFailure::BadTransparency);
      d.transparentGrey = readBe16(chunk.data);
      return true;
    case 2:
      if (chunk.length != 6) return refuse(d, PngFailure::BadTransparency);
      d.transparentRed = readBe16(chunk.data);
      d.transparentGreen = readBe16(chunk.data + 2);
      d.transparentBlue = readBe16(chunk.data + 4);
      return true;
    case 3:
      if (chunk.length > 256) return refuse(d, PngFailure::BadTransparency);
      // The chunk may cover only the first entries: with 3 bytes, entries 3 to 255 become opaque.
      for (std::uint32_t i = 0; i < 256; ++i) d.paletteAlpha[i] = i < chunk.length ? chunk.data[i] : 255;
      return true;
    default:
      return refuse(d, PngFailure::BadTransparency);
  }
}

bool readPngStructure(PngDecoder& d) {
  d.readPosition = 0;
  if (d.fileSize < 8 || std::memcmp(d.fileData, PngSignature, 8) != 0) return refuse(d, PngFailure::BadSignature);
  d.readPosition = 8;
  return readAllChunks(d) && readHeader(d) && gatherImageData(d);
}

bool readPngColours(PngDecoder& d) {
  // Bytes per whole pixel, with 1 for depths below 8: 16-bit RGBA gives 2 x 4 = 8, 8-bit RGB gives
  // 3.
  d.pixelStride = d.bitDepth < 8 ? 1 : d.bitDepth / 8;
  if (d.colourType == 2) d.pixelStride *= 3;
  if (d.colourType == 4) d.pixelStride *= 2;
  if (d.colourType == 6) d.pixelStride *= 4;
  if (d.colourType == 3 && !readPalette(d)) return false;
  if (!readTransparency(d)) return false;
  d.parsed = true;
  return true;
}

// The pointers are cleared so that a second call frees nothing; d.failure is left for the caller
// to read.
void releasePngDecoder(PngDecoder& d) {
  std::free(d.chunks);
  releaseWorkBuffer(d.imageData);
  d.chunks = nullptr;
  d.imageData = nullptr;
  d.chunkCount = d.chunkCapacity = 0;
  d.imageDataSize = 0;
}
