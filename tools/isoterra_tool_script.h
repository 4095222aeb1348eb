// The headless runner's input script: generation-run keys and frames with pointer states.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.h"

struct ScriptFrames {
  std::int64_t count = 1;
  MouseState mouse;
  bool hasKey = false;
  KeyText key;
};

struct Script {
  std::vector<KeyText> generationKeys;
  std::vector<ScriptFrames> frames;  // in file order; `frame` is a run of one
};

// False with a message naming the line in `error` when a line is malformed.
bool parseScript(std::string_view text, Script& script, std::string& error);

// A script that cannot be read (missing, not a regular file, unreadable) is a failure of the
// file, not of its lines; `error` says which and why.
enum class ScriptLoad { Loaded, Unreadable, Malformed };
ScriptLoad loadScript(const char* path, Script& script, std::string& error);
