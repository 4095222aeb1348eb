// The subcommands' command lines: each declares its options in a table, one reader walks argv.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>

#include "tools/isoterra_tool_common.h"

// One option. A flag's `take` gets null; an option with a value gets the next argument, and a
// missing one is refused as "NAME needs a value". `take` returns the usage error, empty when the
// option is taken. `refuse`, when set, is asked first, before any value is looked for.
struct ToolOption {
  const char* name;
  bool takesValue;
  std::function<std::string(const char* value)> take;
  std::function<std::string()> refuse = nullptr;
};

// How a subcommand answers --help and a usage error.
struct ToolUsage {
  const char* name;   // "stats"
  const char* text;   // the --help text, on stdout
  void (*more)(std::FILE* out) = nullptr;  // printed after the text on --help
  // The error line followed by the whole text, instead of the one line that points to --help.
  bool textWithErrors = false;
};

// What readToolOptions returns when argv is read whole.
constexpr int OptionsRead = -1;

// Reads argv[1..] in order: --help or -h prints the help and returns 0; an unknown option or an
// error from the table prints the usage error and returns 2. Otherwise OptionsRead. An option
// given again is taken again: the table says when that is an error.
int readToolOptions(const ToolUsage& usage, int argc, char** argv, std::span<const ToolOption> options);

// A usage error in the subcommand's way; returns 2. For the checks made after the reading.
int toolUsageError(const ToolUsage& usage, const std::string& message);

// A flag that sets `flag`, however often given.
ToolOption flagOption(const char* name, bool& flag);
// An option whose value is kept as it stands; a later one replaces it.
ToolOption textOption(const char* name, const char*& value);
// An option whose value is kept as it stands, refused as "NAME given twice" the second time.
ToolOption onceOption(const char* name, const char*& value);
// A decimal in `least..most`; a later one replaces it. `error` is the whole message for a bad value.
ToolOption decimalOption(const char* name, std::uint64_t least, std::uint64_t most, std::uint64_t& value,
                         std::string error);
// --seed SEED and --world FILE: one of them, once.
ToolOption worldSeedOption(WorldSource& source);
ToolOption worldFileOption(WorldSource& source);

// Whether --seed or --world was given, and the message for when neither was.
inline bool hasWorldSource(const WorldSource& source) { return source.hasSeed || source.file != nullptr; }
inline constexpr const char* NoWorldSourceError = "give --seed or --world";

// The message for a SEED that is not a decimal unsigned 64-bit integer.
inline constexpr const char* SeedError = "SEED must be a decimal unsigned 64-bit integer";
