// A small PNG writer on zlib: 8-bit RGB, RGBA or 16-bit greyscale, one IDAT, no filtering.
#pragma once
#include <cstdint>
#include <vector>

// Builds the file bytes. `rowStride` counts elements of the source from one row to the next.
std::vector<std::uint8_t> encodePngArgb(const std::uint32_t* pixels, int width, int height, int rowStride,
                                        bool keepAlpha);
std::vector<std::uint8_t> encodePngGrey16(const std::uint16_t* values, int width, int height, int rowStride);

// The chunk framing: length, type, data, CRC over type and data.
void appendPngChunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data,
                    std::size_t length);
void appendBe32(std::vector<std::uint8_t>& out, std::uint32_t value);
