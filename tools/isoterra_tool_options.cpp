/*
 * Matches a subcommand's argv against its option table and supplies the builders for the common
 * table entries. Each builder returns a ToolOption whose closures write through references into
 * the caller's variables, so those must outlive the reading. Errors travel as strings, empty for
 * success, up to readToolOptions, which prints the first one and turns it into the exit code.
 */
#include "tools/isoterra_tool_options.h"

#include <cstring>
#include <utility>

int toolUsageError(const ToolUsage& usage, const std::string& message) {
  if (!usage.textWithErrors) return usageFailure(usage.name, message);
  std::fprintf(stderr, "isoterra-tool %s: %s\n%s", usage.name, message.c_str(), usage.text);
  return 2;
}

int readToolOptions(const ToolUsage& usage, int argc, char** argv, std::span<const ToolOption> options) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Help is looked for at each option position, so an error in an earlier argument is reported
    // instead.
    if (isHelpOption(arg)) {
      std::fputs(usage.text, stdout);
      if (usage.more != nullptr) usage.more(stdout);
      return 0;
    }
    const ToolOption* option = nullptr;
    for (const ToolOption& o : options) {
      // Names match whole: "--seed=5" is an unknown option.
      if (std::strcmp(arg, o.name) == 0) {
        option = &o;
        break;
      }
    }
    if (option == nullptr) return toolUsageError(usage, std::string("unknown option ") + arg);
    // Asked before the value, so "--seed 1 --world" reports the conflict and not a missing value.
    if (option->refuse) {
      if (const std::string error = option->refuse(); !error.empty()) return toolUsageError(usage, error);
    }
    const char* value = nullptr;
    if (option->takesValue) {
      if (i + 1 >= argc) return toolUsageError(usage, std::string(arg) + " needs a value");
      // Stepping past the value keeps it from being read as an option: "--world --help" names a
      // file "--help".
      value = argv[++i];
    }
    if (const std::string error = option->take(value); !error.empty()) return toolUsageError(usage, error);
  }
  return OptionsRead;
}

ToolOption flagOption(const char* name, bool& flag) {
  return {name, false, [&flag](const char*) {
            flag = true;
            return std::string();
          }};
}

ToolOption textOption(const char* name, const char*& value) {
  return {name, true, [&value](const char* given) {
            value = given;
            return std::string();
          }};
}

ToolOption onceOption(const char* name, const char*& value) {
  return {name, true, [name, &value](const char* given) {
            // The pointer itself records that the option was given, so it must start null.
            if (value != nullptr) return std::string(name) + " given twice";
            value = given;
            return std::string();
          }};
}

ToolOption decimalOption(const char* name, std::uint64_t least, std::uint64_t most, std::uint64_t& value,
                         std::string error) {
  return {name, true, [&value, least, most, error = std::move(error)](const char* given) {
            std::uint64_t parsed = 0;
            // parseDecimal is handed only the upper bound; the lower one is checked here. A
            // refused number leaves `value` as it was.
            if (!parseDecimal(given, most, parsed) || parsed < least) return error;
            value = parsed;
            return std::string();
          }};
}

namespace {
// Shared by both source options, so a repeated --seed is refused just like --world after --seed.
std::string refuseSecondSource(const WorldSource& source) {
  return hasWorldSource(source) ? "give one of --seed and --world, once" : "";
}
}  // namespace

ToolOption worldSeedOption(WorldSource& source) {
  return {"--seed", true,
          [&source](const char* given) {
            if (!parseDecimal(given, UINT64_MAX, source.seed)) return std::string(SeedError);
            // Set only after a good parse, and kept apart from the number because 0 is a valid
            // seed.
            source.hasSeed = true;
            return std::string();
          },
          [&source] { return refuseSecondSource(source); }};
}

ToolOption worldFileOption(WorldSource& source) {
  return {"--world", true,
          [&source](const char* given) {
            source.file = given;
            return std::string();
          },
          [&source] { return refuseSecondSource(source); }};
}
