// libFuzzer target: raw bytes into decodePngMemory. Built without libFuzzer it replays the
// files named on the command line, so a crasher can be rerun outside the fuzzer.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "png/png_decoder.h"
#include "png/png_unfilter.h"
#include "png/png_writer.h"
#include "tests/png_file.h"

namespace {
// The same bytes as two scanlines through the unfilter of each kernel (one this processor
// lacks runs the widest it has) and the reference: any difference is a fault, reported as a
// crash.
void compareUnfilters(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return;
  const int stride = 1 + data[0] % 8;
  const int filterType = 1 + (data[0] >> 3) % 4;
  const std::int64_t rowIndex = data[0] >> 7;
  const std::int64_t rowBytes = static_cast<std::int64_t>((size - 1) / 2);
  const std::vector<std::uint8_t> filtered(data + 1, data + 1 + 2 * rowBytes);
  std::vector<std::uint8_t> reference = filtered;
  std::uint8_t* referenceRow = reference.data() + rowBytes;
  if (filterType <= 2) unfilterSubUpScalar(referenceRow, filterType, rowIndex, rowBytes, stride);
  if (filterType == 3) unfilterAverageScalar(referenceRow, rowIndex, rowBytes, stride);
  if (filterType == 4) unfilterPaethScalar(referenceRow, rowIndex, rowBytes, stride);
  for (const Kernel kernel : AllKernels) {
    std::vector<std::uint8_t> fast = filtered;
    std::uint8_t* fastRow = fast.data() + rowBytes;
    if (filterType <= 2) unfilterSubUp(fastRow, filterType, rowIndex, rowBytes, stride, kernel);
    if (filterType == 3) unfilterAverage(fastRow, rowIndex, rowBytes, stride, kernel);
    if (filterType == 4) unfilterPaeth(fastRow, rowIndex, rowBytes, stride, kernel);
    if (fast != reference) std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  compareUnfilters(data, size);
  ImageBuffer* image = decodePngMemory(data, static_cast<std::int64_t>(size));
  if (image != nullptr) {
    // Touch the last byte of the block, so a short allocation shows up under ASan.
    volatile std::uint8_t last =
        reinterpret_cast<const std::uint8_t*>(image)[ImageHeaderBytes + std::int64_t{image->pitch} * image->height - 1];
    (void)last;
    releaseImage(image);
  }
  return 0;
}

#if !defined(PNG_FUZZ_REPLAY)
// Plain byte mutations almost always break a CRC or the deflate stream, and the decoder then
// stops long before the filters and converters. So the mutator usually repairs the CRCs, and
// every third time mutates the inflated scanlines and compresses them again.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct Chunk {
  std::size_t at;  // offset of the length field
  std::uint32_t length;
};

std::vector<Chunk> walkChunks(const std::uint8_t* data, std::size_t size) {
  std::vector<Chunk> chunks;
  std::size_t at = 8;
  while (size >= 12 && at <= size - 12) {
    const std::uint32_t length = be32(data + at);
    if (length > size - 12 - at) break;
    chunks.push_back({at, length});
    at += 12 + std::size_t{length};
  }
  return chunks;
}

void repairCrcs(std::uint8_t* data, std::size_t size) {
  for (const Chunk& c : walkChunks(data, size)) {
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0L, data + c.at + 4, 4 + c.length));
    std::uint8_t* out = data + c.at + 8 + c.length;
    out[0] = static_cast<std::uint8_t>(crc >> 24);
    out[1] = static_cast<std::uint8_t>(crc >> 16);
    out[2] = static_cast<std::uint8_t>(crc >> 8);
    out[3] = static_cast<std::uint8_t>(crc);
  }
}

// Zero when the file has no inflatable IDAT data or the result would not fit.
std::size_t mutateScanlines(std::uint8_t* data, std::size_t size, std::size_t maxSize) {
  const std::vector<Chunk> chunks = walkChunks(data, size);
  std::vector<std::uint8_t> packed;
  std::size_t firstIdat = 0;
  bool found = false;
  for (const Chunk& c : chunks) {
    if (std::memcmp(data + c.at + 4, "IDAT", 4) != 0) continue;
    if (!found) firstIdat = c.at;
    found = true;
    packed.insert(packed.end(), data + c.at + 8, data + c.at + 8 + c.length);
  }
  if (!found) return 0;
  static std::vector<std::uint8_t> raw(1 << 20);  // kept: zero-filling it per call is the cost
  uLongf rawSize = raw.size();
  if (uncompress(raw.data(), &rawSize, packed.data(), packed.size()) != Z_OK) return 0;
  rawSize = LLVMFuzzerMutate(raw.data(), rawSize, raw.size());
  uLongf packedSize = compressBound(rawSize);
  std::vector<std::uint8_t> repacked(packedSize);
  if (compress2(repacked.data(), &packedSize, raw.data(), rawSize, 1) != Z_OK) return 0;
  std::vector<std::uint8_t> out(data, data + 8);
  for (const Chunk& c : chunks) {
    const bool idat = std::memcmp(data + c.at + 4, "IDAT", 4) == 0;
    if (idat && c.at == firstIdat) appendPngChunk(out, "IDAT", repacked.data(), packedSize);
    if (!idat) out.insert(out.end(), data + c.at, data + c.at + 12 + c.length);
  }
  if (out.size() > maxSize) return 0;
  std::memcpy(data, out.data(), out.size());
  return out.size();
}
}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
  if (seed % 3 == 0) {
    const std::size_t mutated = mutateScanlines(data, size, maxSize);
    if (mutated != 0) return mutated;
  }
  size = LLVMFuzzerMutate(data, size, maxSize);
  if (seed % 16 != 1) repairCrcs(data, size);
  return size;
}
#else
int main(int argc, char** argv) {
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    std::int64_t size = 0;
    std::uint8_t* bytes = readWholeFile(argv[i], size);
    if (bytes == nullptr) {
      std::fprintf(stderr, "png_fuzz_replay: cannot read %s\n", argv[i]);
      ++failures;
      continue;
    }
    LLVMFuzzerTestOneInput(bytes, static_cast<std::size_t>(size));
    std::free(bytes);
  }
  std::printf("png_fuzz_replay: %d file(s) replayed\n", argc - 1 - failures);
  return failures == 0 ? 0 : 1;
}
#endif
