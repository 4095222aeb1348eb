// The decoder's large working buffers (gathered and inflated image data), not zero-filled.
#pragma once
#include <cstdint>

// Null when size <= 0 or the memory cannot be had. Release with releaseWorkBuffer.
std::uint8_t* allocateWorkBuffer(std::int64_t size);
void releaseWorkBuffer(std::uint8_t* buffer);
