// isoterra-tool decode-png: the program's PNG loader on one file, its image block written out
// exactly as it lies in memory.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "png/png_decoder.h"
#include "png/png_writer.h"
#include "tools/isoterra_tool_common.h"
#include "tools/tool_commands.h"

int decodePngCommand(int argc, char** argv) {
  if (argc == 2 && isHelpOption(argv[1])) {
    std::fputs("usage: isoterra-tool decode-png IN OUT\n", stdout);
    return 0;
  }
  if (argc != 3) {
    std::fputs("usage: isoterra-tool decode-png IN OUT\n", stderr);
    return 2;
  }
  ImageBuffer* image = loadPngImage(argv[1]);
  if (image == nullptr) {
    std::fprintf(stderr, "isoterra-tool decode-png: \"%s\" is not a PNG this loader accepts\n", argv[1]);
    return 1;
  }
  // The block exactly as it lies in memory: header, then every row with its padding.
  const std::size_t blockBytes = static_cast<std::size_t>(ImageHeaderBytes) + std::size_t{image->pitch} * image->height;
  const bool written = writeFileAtomically(argv[2], image, blockBytes);
  const int writeError = errno;
  releaseImage(image);
  if (!written) {
    std::fprintf(stderr, "isoterra-tool decode-png: cannot write \"%s\": %s\n", argv[2], std::strerror(writeError));
    return 1;
  }
  return 0;
}
