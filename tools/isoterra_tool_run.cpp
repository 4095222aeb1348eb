// isoterra-tool run: the program's start-up, generation run and frame loop in a headless
// window, with a fixed seed, a simulated clock and input from a script.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "png/png_writer.h"
#include "platform/file_io.h"
#include "platform/window_headless.h"
#include "tools/isoterra_tool_common.h"
#include "tools/isoterra_tool_keys.h"
#include "tools/isoterra_tool_options.h"
#include "tools/isoterra_tool_script.h"
#include "tools/tool_commands.h"
#include "viewer/viewer.h"
#include "world/layout.h"

namespace {
const char* const RunUsage =
    "usage: isoterra-tool run --seed SEED --script FILE [--frame-raw OUT] [--frame-png OUT]\n"
    "                         [--titles OUT] [--world OUT]\n"
    "Runs start-up, the generation run and the frame loop headless; SEED is a decimal\n"
    "unsigned 64-bit integer. Script lines: gen HEX | frame MX MY BUTTONS [HEX] |\n"
    "frames N MX MY BUTTONS [HEX].\n"
    "Fields are separated by spaces and tabs only.\n"
    "MX, MY: the pointer in window pixels (0..1365, 0..699 inside the window; a script\n"
    "may give -1000000..1000000). N: 0..2147483647.\n"
    "BUTTONS: a signed 32-bit integer, bit 0 left, bit 1 right, bit 2 middle held.\n"
    "-1 -1 -1 is what the pointer poll gives with no pointer in the window; -1 has every\n"
    "bit set, so the title then shows all three buttons held, \"Buttons: LRM\".\n";

struct RunOptions {
  bool hasSeed = false;
  std::uint64_t seed = 0;
  const char* script = nullptr;
  const char* frameRaw = nullptr;
  const char* framePng = nullptr;
  const char* titles = nullptr;
  const char* world = nullptr;
};

// Each output is tried even when one before it failed; one that cannot have its memory
// fails alone, with its line.
bool writeOutput(const char* path, const std::function<std::vector<std::uint8_t>()>& encode) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = encode();
  } catch (const std::bad_alloc&) {
  }
  if (bytes.empty()) {
    std::fprintf(stderr, "isoterra-tool run: cannot write \"%s\": %s\n", path, std::strerror(ENOMEM));
    return false;
  }
  return writeToolOutput("run", path, bytes.data(), bytes.size());
}

bool writeOutputs(const RunOptions& options, Viewer& viewer, HeadlessWindow& window) {
  bool ok = true;
  Framebuffer& fb = window.framebuffer();
  if (options.frameRaw != nullptr) {
    ok &= writeOutput(options.frameRaw, [&] {
      std::vector<std::uint8_t> raw(static_cast<std::size_t>(fb.width) * fb.height * 4);
      std::size_t at = 0;
      for (int y = 0; y < fb.height; ++y) {
        const std::uint32_t* row = framebufferRow(fb, y);
        for (int x = 0; x < fb.width; ++x) {
          for (int b = 0; b < 4; ++b) raw[at++] = static_cast<std::uint8_t>(row[x] >> (8 * b));
        }
      }
      return raw;
    });
  }
  if (options.framePng != nullptr) {
    ok &= writeOutput(options.framePng, [&] { return encodePngArgb(fb.pixels, fb.width, fb.height, fb.stride, false); });
  }
  if (options.world != nullptr) ok &= writeToolOutput("run", options.world, viewer.grid.cells, GridBytes);
  return ok;
}
const ToolUsage Usage{"run", RunUsage, printKeyCodes, true};

int parseRunOptions(int argc, char** argv, RunOptions& options) {
  const ToolOption table[] = {
      textOption("--script", options.script),
      textOption("--frame-raw", options.frameRaw),
      textOption("--frame-png", options.framePng),
      textOption("--titles", options.titles),
      textOption("--world", options.world),
      {"--seed", true,
       [&](const char* value) {
         if (!parseDecimal(value, UINT64_MAX, options.seed)) return std::string(SeedError);
         options.hasSeed = true;
         return std::string();
       }},
  };
  if (const int code = readToolOptions(Usage, argc, argv, table); code != OptionsRead) return code;
  if (!options.hasSeed) return toolUsageError(Usage, "--seed is required");
  if (options.script == nullptr) return toolUsageError(Usage, "--script is required");
  return OptionsRead;
}

// Null, with its line, when the titles' output cannot be opened.
std::FILE* openTitles(const char* path) {
  int fd = -1;
  int error = openStreamingOutput(path, fd);
  std::FILE* file = error != 0 ? nullptr : fdopen(fd, "wb");
  if (file == nullptr) {
    if (error == 0) error = errno;
    if (fd >= 0) close(fd);
    std::fprintf(stderr, "isoterra-tool run: cannot write \"%s\": %s\n", path, fileErrorText(error));
  }
  return file;
}

// A run that failed before it could play: its one line, and no output but the titles so far.
int failRun(const char* why, std::FILE* titleFile) {
  std::fprintf(stderr, "isoterra-tool run: %s\n", why);
  if (titleFile != nullptr) std::fclose(titleFile);
  return 1;
}

// Writes the outputs and releases the viewer; the exit code the run ends with.
int finishRun(const RunOptions& options, Viewer& viewer, HeadlessWindow& window, std::FILE* titleFile,
              int exitCode) {
  bool ok = writeOutputs(options, viewer, window);
  // The program never releases; the runner does, so leak checks see only real leaks.
  releaseViewer(viewer);
  if (titleFile != nullptr) {
    const bool failed = std::ferror(titleFile) != 0;
    const int closed = std::fclose(titleFile) == 0 ? 0 : errno;
    if (failed || closed != 0) {
      std::fprintf(stderr, "isoterra-tool run: cannot write \"%s\": %s\n", options.titles,
                   std::strerror(closed != 0 ? closed : EIO));
      ok = false;
    }
  }
  return ok ? exitCode : 1;
}

// The script's frames, until the last or until the program ends.
RunEnd playScript(const Script& script, Viewer& viewer, HeadlessWindow& window, Services& services) {
  RunEnd end;
  for (const ScriptFrames& frames : script.frames) {
    for (std::int64_t n = 0; n < frames.count; ++n) {
      window.setMouse(frames.mouse);
      if (frames.hasKey) window.pushKey(frames.key);
      end = runFrame(viewer, window, services);
      if (end.ended) return end;
    }
  }
  return end;
}
}  // namespace

int runCommand(int argc, char** argv) {
  RunOptions options;
  if (const int code = parseRunOptions(argc, argv, options); code != OptionsRead) return code;
  Script script;
  std::string error;
  if (const ScriptLoad loaded = loadScript(options.script, script, error); loaded != ScriptLoad::Loaded) {
    std::fprintf(stderr, "isoterra-tool run: %s\n", error.c_str());
    return loaded == ScriptLoad::Malformed ? 2 : 1;
  }
  std::FILE* titleFile = nullptr;
  if (options.titles != nullptr && (titleFile = openTitles(options.titles)) == nullptr) return 1;

  auto viewer = std::make_unique<Viewer>();
  viewer->worldFile.voice = "isoterra-tool run";
  auto window = std::make_unique<HeadlessWindow>(WindowWidth, WindowHeight);
  if (!window->ready()) return failRun("cannot reserve memory for the headless window", titleFile);
  window->recordTitlesTo(titleFile);
  for (const KeyText& key : script.generationKeys) window->pushKey(key);
  Services services = replayServices(options.seed);
  ToolSprites sprites;
  if (!prepareToolViewer(*viewer, sprites)) return failRun("cannot reserve memory for the world grid", titleFile);
  reportToolSprites("run", sprites);
  RunEnd end = startWorld(*viewer, *window, services);
  if (end.exitCode != 0) {
    // The frame and the world would be of a world that never finished growing: a run that failed
    // writes none of them. The titles already streamed stay, the record of how far it came.
    releaseViewer(*viewer);
    return failRun("cannot reserve memory for growing the world", titleFile);
  }
  if (!end.ended) end = playScript(script, *viewer, *window, services);
  return finishRun(options, *viewer, *window, titleFile, end.ended ? end.exitCode : 0);
}
