#include "tools/isoterra_tool_keys.h"

namespace {
struct KeyCodeRow {
  const char* codes;   // hex key texts, as a script writes them
  const char* keys;    // the keys that give them
  const char* effect;  // what the program does with them
};

// Extended keys are 255 and the key's set-1 scan-code letter. Letters are upper-cased
// before their command is looked up, so both cases act alike; the close button is tested
// before that, since upper-casing would make it the Left arrow.
const KeyCodeRow KeyCodeRows[] = {
    {"1b", "Escape", "ends the program, exit 0"},
    {"ff6b", "the close button", "ends the program, exit 0"},
    {"ff48", "Up arrow, keypad 8", "camera (+1, -1): blocks down 8"},
    {"ff50", "Down arrow, keypad 2", "camera (-1, +1): blocks up 8"},
    {"ff4b", "Left arrow, keypad 4", "camera (-1, -1): blocks right 16"},
    {"ff4d", "Right arrow, keypad 6", "camera (+1, +1): blocks left 16"},
    {"ff47", "Home, keypad 7", "camera (0, -1): blocks right 8, down 4"},
    {"ff4f", "End, keypad 1", "camera (-1, 0): blocks right 8, up 4"},
    {"ff49", "Page Up, keypad 9", "camera (+1, 0): blocks left 8, down 4"},
    {"ff51", "Page Down, keypad 3", "camera (0, +1): blocks left 8, up 4"},
    {"ff52 ff53", "Insert, Delete", "nothing"},
    {"ff3b to ff44", "F1 to F10", "nothing"},
    {"ff57 ff58", "F11, F12", "nothing"},
    {"20", "space", "erase the cell (MX, MY, edit level)"},
    {"2f", "\"/\", keypad /", "place the brush kind in that cell"},
    {"2c 2e", "\",\" \".\" (keypad . too)", "brush kind -1 / +1 (3..26, wrapping)"},
    {"41 61", "A a", "edit level +1 (at most 60)"},
    {"5a 7a", "Z z", "edit level -1 (at least 1)"},
    {"54 74", "T t", "blocks 1 px up"},
    {"56 76", "V v", "blocks 1 px down"},
    {"46 66", "F f", "blocks 1 px left; at -16 camera (+1, +1)"},
    {"47 67", "G g", "blocks 1 px right; at 16 camera (-1, -1)"},
    {"53 73", "S s", "save the world to TestMap.map"},
    {"4c 6c", "L l", "load the world from TestMap.map"},
    {"51 71", "Q q", "nothing; in gen lines: stop generating"},
    {"0d", "Enter, keypad Enter", "nothing"},
    {"08 09", "Backspace, Tab", "nothing"},
    {"21 to 7e", "any other printable key", "nothing"},
};
}  // namespace

void printKeyCodes(std::FILE* out) {
  std::fputs("Key codes (HEX), as the program's window gives them:\n", out);
  for (const KeyCodeRow& row : KeyCodeRows) {
    std::fprintf(out, "  %-12s %-23s %s\n", row.codes, row.keys, row.effect);
  }
  std::fputs("Letters act alike in either case; the close button is told apart before that, so\n"
             "ff6b ends the program while ff4b is the Left arrow. Each hill of the generation\n"
             "run polls one key, and gen keys are read there first: q stops the run after that\n"
             "hill, ff6b ends the program after it, and any other key is used up.\n",
             out);
}
