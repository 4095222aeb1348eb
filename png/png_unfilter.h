// Undoing the scanline filters in place: a plain reference of each filter and SSE2 fast paths.
#pragma once
#include <cstdint>

#include "cpu/kernel.h"

// Each works on the rowBytes - 1 data bytes at `row` (just after the filter-type byte). The
// previous scanline of the same pass lies rowBytes bytes before `row`; rowIndex 0 marks a pass's
// first scanline, whose previous scanline counts as zeros. `stride` is bytes per pixel (1 to 8).
// These run the widest code the kernel allows (kernelEntry): the reference for Scalar, SSE2,
// and SSE4.1 for Paeth from Sse41 on.
void unfilterSubUp(std::uint8_t* row, int filterType, std::int64_t rowIndex, std::int64_t rowBytes, int stride,
                   Kernel kernel);
void unfilterAverage(std::uint8_t* row, std::int64_t rowIndex, std::int64_t rowBytes, int stride, Kernel kernel);
void unfilterPaeth(std::uint8_t* row, std::int64_t rowIndex, std::int64_t rowBytes, int stride, Kernel kernel);

// The references, byte by byte as the filters are defined.
void unfilterSubUpScalar(std::uint8_t* row, int filterType, std::int64_t rowIndex, std::int64_t rowBytes,
                         int stride);
void unfilterAverageScalar(std::uint8_t* row, std::int64_t rowIndex, std::int64_t rowBytes, int stride);
void unfilterPaethScalar(std::uint8_t* row, std::int64_t rowIndex, std::int64_t rowBytes, int stride);

// The Paeth predictor without branches, and the textbook form it must equal on all 2^24 inputs.
inline std::uint8_t paethPredictor(int a, int b, int c) {
  // pa = |p - a| = |b - c| and pb = |p - b| = |a - c|: the same comparisons with no p formed,
  // and each choice a select, so the loop has no data-dependent branch.
  const int pa0 = b - c;
  const int pb0 = a - c;
  const int pa = pa0 < 0 ? -pa0 : pa0;
  const int pb = pb0 < 0 ? -pb0 : pb0;
  const int pc0 = pa0 + pb0;
  const int pc = pc0 < 0 ? -pc0 : pc0;
  const int bc = pb <= pc ? b : c;
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : bc);
}
inline std::uint8_t paethPredictorTextbook(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}
