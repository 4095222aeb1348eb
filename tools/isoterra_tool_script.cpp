#include "tools/isoterra_tool_script.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/file_io.h"
#include "tools/isoterra_tool_common.h"

namespace {
constexpr std::int64_t PointerLimit = 1000000;

bool parseInteger(std::string_view field, std::int64_t low, std::int64_t high, std::int64_t& value) {
  if (field.empty()) return false;
  std::size_t i = 0;
  bool negative = false;
  if (field[0] == '-' || field[0] == '+') {
    negative = field[0] == '-';
    i = 1;
  }
  if (i == field.size()) return false;
  std::int64_t v = 0;
  for (; i < field.size(); ++i) {
    const char c = field[i];
    if (c < '0' || c > '9') return false;
    if (v > (std::int64_t{1} << 40)) return false;  // far beyond every accepted range
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  if (v < low || v > high) return false;
  value = v;
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One or two bytes: a key text as the keyboard poll returns it.
bool parseKey(std::string_view field, KeyText& key) {
  if (field.size() != 2 && field.size() != 4) return false;
  key = KeyText{};
  for (std::size_t i = 0; i < field.size(); i += 2) {
    const int high = hexDigit(field[i]);
    const int low = hexDigit(field[i + 1]);
    if (high < 0 || low < 0) return false;
    key.bytes[key.length++] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return true;
}

// The first fields of a line as views into it, and how many it has in all: no directive takes
// more than six, so a line of millions of fields costs nothing beyond the line itself.
struct LineFields {
  static constexpr std::size_t Kept = 6;
  std::string_view kept[Kept];
  std::size_t count = 0;
  std::string_view operator[](std::size_t i) const { return kept[i]; }
  std::size_t size() const { return count; }
};

// Fields are separated by spaces and tabs only: any other byte, a vertical tab or form feed
// included, belongs to a field and makes it malformed.
LineFields splitFields(std::string_view line) {
  LineFields fields;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    if (fields.count < LineFields::Kept) fields.kept[fields.count] = line.substr(start, end - start);
    ++fields.count;
    at = end;
  }
  return fields;
}

bool parseMouse(const LineFields& f, std::size_t at, MouseState& mouse) {
  std::int64_t x = 0, y = 0, buttons = 0;
  // BUTTONS is any signed 32-bit value, exactly what the pointer poll can return.
  if (!parseInteger(f[at], -PointerLimit, PointerLimit, x) || !parseInteger(f[at + 1], -PointerLimit, PointerLimit, y) ||
      !parseInteger(f[at + 2], INT32_MIN, INT32_MAX, buttons)) {
    return false;
  }
  mouse.x = static_cast<std::int32_t>(x);
  mouse.y = static_cast<std::int32_t>(y);
  mouse.buttons = static_cast<std::int32_t>(buttons);
  return true;
}

bool parseLine(const LineFields& f, Script& script, std::string& why) {
  const std::string_view directive = f[0];
  if (directive == "gen") {
    KeyText key;
    if (f.size() != 2 || !parseKey(f[1], key)) {
      why = "expected: gen HEX";
      return false;
    }
    script.generationKeys.push_back(key);
    return true;
  }
  const bool many = directive == "frames";
  if (!many && directive != "frame") {
    why = "unknown directive " + quoteForMessage(directive);
    return false;
  }
  const std::size_t first = many ? 2 : 1;
  ScriptFrames frames;
  if (f.size() != first + 3 && f.size() != first + 4) {
    why = many ? "expected: frames N MX MY BUTTONS [HEX]" : "expected: frame MX MY BUTTONS [HEX]";
    return false;
  }
  if (many && !parseInteger(f[1], 0, INT32_MAX, frames.count)) {
    why = "frame count must be a whole number from 0 to 2147483647";
    return false;
  }
  if (!parseMouse(f, first, frames.mouse)) {
    why = "MX and MY must be integers from -1000000 to 1000000, BUTTONS a signed 32-bit integer";
    return false;
  }
  if (f.size() == first + 4) {
    if (!parseKey(f[first + 3], frames.key)) {
      why = "HEX must be one or two bytes as hex pairs";
      return false;
    }
    frames.hasKey = true;
  }
  script.frames.push_back(frames);
  return true;
}
}  // namespace

bool parseScript(std::string_view text, Script& script, std::string& error) {
  std::int64_t number = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const LineFields fields = splitFields(line);
    if (fields.size() == 0 || fields[0][0] == '#') continue;
    std::string why;
    if (!parseLine(fields, script, why)) {
      error = "line " + std::to_string(number) + ": " + why + ": " + quoteForMessage(line);
      return false;
    }
  }
  return true;
}

ScriptLoad loadScript(const char* path, Script& script, std::string& error) {
  std::int64_t size = 0;
  std::uint8_t* bytes = nullptr;
  if (const int why = readRegularFile(path, INT64_MAX - 1, bytes, size); why != 0) {
    error = std::string("cannot read the script \"") + path + "\": " + fileErrorText(why);
    return ScriptLoad::Unreadable;
  }
  // Parsed where it was read: a copy would double the cost of a long script.
  const bool parsed = parseScript(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)),
                                  script, error);
  std::free(bytes);
  if (!parsed) {
    error = std::string(path) + " " + error;
    return ScriptLoad::Malformed;
  }
  return ScriptLoad::Loaded;
}
