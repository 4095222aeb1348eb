// The key codes a script can send, as the program's window gives them, with what the program
// does with each: printed by `run --help` and kept equal to the manual's table by a test.
#pragma once
#include <cstdio>

// The table as `run --help` ends: a heading, one row a line (codes in 12 columns, keys in 23,
// then the effect), and a note on case and on the generation run's keys.
void printKeyCodes(std::FILE* out);
