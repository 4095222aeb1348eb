// What the subcommands beyond run share: option values, a world grown from a seed exactly as
// `run` grows it or read whole from a world file, and the one-line error habit.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/window_headless.h"
#include "viewer/viewer.h"

// A decimal integer in 0..max, digits only; false on anything else or on overflow.
bool parseDecimal(const char* text, std::uint64_t max, std::uint64_t& value);

// "--help" or "-h".
bool isHelpOption(const char* arg);

// One line on stderr, "isoterra-tool NAME: MESSAGE (see isoterra-tool NAME --help)"; returns 2.
int usageFailure(const char* name, const std::string& message);
// Prints "isoterra-tool NAME: MESSAGE" on stderr; returns 1.
int failure(const char* name, const std::string& message);

// At most the first MessageQuoteBytes bytes of `text` in double quotes, every byte outside
// printable ASCII (and the quote and backslash) escaped, so that a line echoed from input
// stays one short line on a terminal; a longer text is marked as cut and its length given.
constexpr std::size_t MessageQuoteBytes = 80;
std::string quoteForMessage(std::string_view text);

// The text in double quotes as it stands, for a path in a message. Not named `quoted`: for a
// std::string argument, lookup would find std::quoted as well wherever <iomanip> comes in.
std::string quotedPath(const std::string& text);

// "1 byte", "2 bytes".
std::string byteCount(std::uint64_t count);

// Writes one output whole (platform's writeOutputFile). On failure one line,
// "isoterra-tool NAME: cannot write "PATH": REASON", and false.
bool writeToolOutput(const char* name, const char* path, const void* bytes, std::size_t size);

// Flushes standard output: 0 when everything printed reached it, else the one line
// "isoterra-tool NAME: cannot write the output: REASON" and 1. A verdict that did not reach
// its reader is no verdict.
int finishOutput(const char* name);

// Where a world comes from: grown from a seed, or read from a file.
struct WorldSource {
  bool hasSeed = false;
  std::uint64_t seed = 0;
  const char* file = nullptr;
};

// A world and what was made alongside it. The viewer is released with the record.
struct ToolWorld {
  std::unique_ptr<Viewer> viewer = std::make_unique<Viewer>();
  std::unique_ptr<HeadlessWindow> window;  // only for a generated world
  Services services;
  bool generated = false;
  ToolWorld() = default;
  ToolWorld(const ToolWorld&) = delete;
  ToolWorld& operator=(const ToolWorld&) = delete;
  ~ToolWorld() { releaseViewer(*viewer); }
};

// Where the tool reads its sprites: the working directory when it holds an Ashvale or a
// Thornkin entry, as the program does; else, for an installed tool started elsewhere (the
// home folder, say), the sprite folder installed beside it. `installed` is that folder's
// name, made from where this program lies, and is empty when it cannot be told.
struct ToolSprites {
  std::string workingFolder;
  std::string installed;
  std::string installedWhy;  // why `installed` is empty
  bool inWorking = false;  // the working directory holds an Ashvale or a Thornkin entry
  bool fromInstalled = false;
  SpriteLoadReport report;
};

// Prepares the viewer with the tool's sprites. False only when the grid's memory cannot be had.
bool prepareToolViewer(Viewer& viewer, ToolSprites& sprites);

// Says on stderr, each line starting "isoterra-tool NAME:", that the installed sprites are
// used when they are, and which sprites did not load.
void reportToolSprites(const char* name, const ToolSprites& sprites);

// Reads a world file into the grid. It must be a regular file (a FIFO is refused without
// waiting on it) of exactly GridBytes bytes: a shorter or longer file is refused rather than
// padded the way "L" pads it.
bool readToolWorld(const char* path, ToolWorld& world, std::string& error);

// The world of `source`: read from its file, or grown from its seed as `isoterra-tool run --seed
// SEED` grows it with no gen lines (the program's start-up in a headless window, replay
// services, the whole generation run). Statistics and exports draw no sprite, so what of them
// fails to load is not said.
bool openToolWorld(const WorldSource& source, ToolWorld& world, std::string& error);

// For a subcommand whose pictures are made of the sprites: the world of `source`, refused in
// `error` before any work when not one block sprite loads (its pictures would be all black),
// naming every place the sprites were looked for.
bool openToolWorldWithSprites(const char* name, const WorldSource& source, ToolWorld& world, std::string& error);
