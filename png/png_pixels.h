// From inflated scanlines to pixels: scanline sizes, the inflate, filters undone pass by pass,
// every colour type and bit depth converted to 0xAARRGGBB.
#pragma once
#include <cstdint>

#include "cpu/kernel.h"
#include "png/image_buffer.h"
#include "png/png_chunks.h"

struct PngPass {
  std::uint32_t xStart, yStart, xStep, yStep;
};
// Entry 0 is the single pass of a non-interlaced image; entries 1 to 7 are Adam7.
extern const PngPass PngPasses[8];

int passCount(const PngDecoder& d);
// The pass table entry for pass 1..passCount(d).
const PngPass& passOf(const PngDecoder& d, int pass);
// Bytes of one filtered scanline of the pass, the filter byte included; 0 when no column.
std::int64_t passRowBytes(const PngDecoder& d, int pass);
std::int64_t passScanlines(const PngDecoder& d, int pass);
std::int64_t expectedDataSize(const PngDecoder& d);

// The inflate output buffer: expected x 1.2 + 12, rounded to nearest in floating point.
std::int64_t inflateCapacity(std::int64_t expected);

// On entry imageData holds the gathered IDAT bytes, on return the inflated scanlines (or
// nothing); the size must come out exactly as the header says. False with d.failure set.
bool inflateImageData(PngDecoder& d);

// The finished image, owned by the caller, or null. Unfilters imageData in place: the decoder
// is released right after, so no working copy is kept.
ImageBuffer* buildImage(PngDecoder& d);

// Fills d.lookup for palette and low-depth grey images, which convertRow then reads.
void preparePixelLookup(PngDecoder& d);

// One unfiltered scanline (its data bytes, after the filter byte) into the destination row
// whose pixel 0 is `destRow`; pixel j goes to column xStart + j * xStep, if below the width.
// Scalar runs the reference, every other kernel the lookup tables and SSE2 swizzles (where the
// build has vector kernels at all).
void convertRow(const PngDecoder& d, const std::uint8_t* row, std::uint32_t xStart, std::uint32_t xStep,
                std::uint32_t* destRow, std::int64_t rowBytes, Kernel kernel);
// The reference: one pixel at a time, straight from the conversion table.
void convertRowScalar(const PngDecoder& d, const std::uint8_t* row, std::uint32_t xStart, std::uint32_t xStep,
                      std::uint32_t* destRow, std::int64_t rowBytes);
