// The key codes a script can send, as the program's window gives them, with what the program
// does with each: printed by `run --help` and kept equal to the manual's table by a test.
#pragma once
#include <cstdio>

struct KeyCodeRow {
  const char* codes;   // hex key texts, as a script writes them
  const char* keys;    // the keys that give them
  const char* effect;  // what the program does with them
};

extern const KeyCodeRow KeyCodeRows[];
extern const int KeyCodeRowCount;

// The table as `run --help` ends: a heading, then one row a line.
void printKeyCodes(std::FILE* out);
