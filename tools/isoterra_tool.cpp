// isoterra-tool: the program's own start-up, generation and frame loop driven from a script,
// and the PNG loader, for tests, benchmarks and screenshots.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "tools/isoterra_tool_common.h"
#include "tools/tool_commands.h"

namespace {
struct Subcommand {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* summary;
};

const Subcommand Subcommands[] = {
    {"run", runCommand, "run --seed SEED --script FILE [--frame-raw OUT] [--frame-png OUT] [--titles OUT] [--world OUT]"},
    {"decode-png", decodePngCommand, "decode-png IN OUT"},
    {"stats", statsCommand, "stats (--seed SEED | --world FILE) [--json]"},
    {"world-check", worldCheckCommand, "world-check FILE"},
    {"export", exportCommand, "export (--seed SEED | --world FILE) (--map OUT.png | --heightmap OUT.png [--stretch])"},
    {"bench", benchCommand, "bench [--seed SEED] [--frames N]"},
#ifdef ISOTERRA_TOOL_MAP
    // Its threads and its exchange of folders are for the desktop; the WebAssembly build
    // that checks the libraries under Node.js goes without it.
    {"map", mapCommand, "map (--seed SEED | --world FILE) --out DIR [--jobs N] [--force]"},
#endif
};

void printUsage(std::FILE* out) {
  std::fprintf(out, "usage: isoterra-tool SUBCOMMAND ...\n");
  for (const Subcommand& s : Subcommands) std::fprintf(out, "  isoterra-tool %s\n", s.summary);
  std::fprintf(out, "  isoterra-tool SUBCOMMAND --help\n");
}
}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && isHelpOption(argv[1])) {
    printUsage(stdout);
    return 0;
  }
  if (argc < 2) {
    printUsage(stderr);
    return 2;
  }
  for (const Subcommand& s : Subcommands) {
    if (std::strcmp(argv[1], s.name) != 0) continue;
    // The core never throws; the tools' own buffers are standard containers, and a want of
    // memory in them must end as every other failure does: one line, exit 1.
    try {
      return s.run(argc - 1, argv + 1);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "isoterra-tool %s: cannot reserve memory: %s\n", s.name, std::strerror(ENOMEM));
      return 1;
    }
  }
  std::fprintf(stderr, "isoterra-tool: unknown subcommand \"%s\"\n", argv[1]);
  printUsage(stderr);
  return 2;
}
