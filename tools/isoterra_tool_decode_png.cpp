// isoterra-tool decode-png: the program's PNG loader on one file, its image block written out
// exactly as it lies in memory.
#include <cstdio>

#include "tools/isoterra_tool_common.h"
#include "tools/tool_commands.h"
#include "viewer/viewer.h"

int decodePngCommand(int argc, char** argv) {
  if (argc == 2 && isHelpOption(argv[1])) {
    std::fputs("usage: isoterra-tool decode-png IN OUT\n", stdout);
    return 0;
  }
  if (argc != 3) {
    std::fputs("usage: isoterra-tool decode-png IN OUT\n", stderr);
    return 2;
  }
  const char* why = nullptr;
  ImageBuffer* image = loadImageFile(argv[1], why);
  if (image == nullptr) {
    std::fprintf(stderr, "isoterra-tool decode-png: cannot load \"%s\": %s\n", argv[1], why);
    return 1;
  }
  // The block exactly as it lies in memory: header, then every row with its padding.
  const std::size_t blockBytes = static_cast<std::size_t>(ImageHeaderBytes) + std::size_t{image->pitch} * image->height;
  const bool written = writeToolOutput("decode-png", argv[2], image, blockBytes);
  releaseImage(image);
  return written ? 0 : 1;
}
