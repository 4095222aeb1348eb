#include "tools/isoterra_tool_script.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {
constexpr std::int64_t PointerLimit = 1000000;

bool parseInteger(const std::string& field, std::int64_t low, std::int64_t high, std::int64_t& value) {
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
bool parseKey(const std::string& field, KeyText& key) {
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

bool parseMouse(const std::vector<std::string>& f, std::size_t at, MouseState& mouse) {
  std::int64_t x = 0, y = 0, buttons = 0;
  // BUTTONS is any 32-bit value, written signed or unsigned.
  if (!parseInteger(f[at], -PointerLimit, PointerLimit, x) || !parseInteger(f[at + 1], -PointerLimit, PointerLimit, y) ||
      !parseInteger(f[at + 2], INT32_MIN, UINT32_MAX, buttons)) {
    return false;
  }
  mouse.x = static_cast<std::int32_t>(x);
  mouse.y = static_cast<std::int32_t>(y);
  mouse.buttons = static_cast<std::int32_t>(static_cast<std::uint32_t>(buttons));
  return true;
}

bool parseLine(const std::vector<std::string>& f, Script& script, std::string& why) {
  const std::string& directive = f[0];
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
    why = "unknown directive \"" + directive + "\"";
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
    why = "MX and MY must be integers from -1000000 to 1000000, BUTTONS a 32-bit integer";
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

bool parseScript(const std::string& text, Script& script, std::string& error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    if (fields.empty() || fields[0][0] == '#') continue;
    std::string why;
    if (!parseLine(fields, script, why)) {
      error = "line " + std::to_string(number) + ": " + why + ": \"" + line + "\"";
      return false;
    }
  }
  return true;
}

bool loadScript(const char* path, Script& script, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::string("cannot read the script \"") + path + "\"";
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  if (!parseScript(text.str(), script, error)) {
    error = std::string(path) + " " + error;
    return false;
  }
  return true;
}
