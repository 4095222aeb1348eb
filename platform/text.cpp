/*
 * Formats numbers as decimal text and appends to a fixed-size line; appendInt and appendReal
 * format into a stack buffer, then rely on appendText to cut.
 */
#include "platform/text.h"

#include <cstdio>
#include <cstring>

int formatInt(std::int32_t value, char* out) {
  char digits[12];
  int n = 0;
  // Work in 64 bits so that the most negative value has a positive counterpart.
  std::int64_t v = value;
  const bool negative = v < 0;
  if (negative) v = -v;
  // Digits come out lowest first, 120 as 0, 2, 1; testing last lets zero give "0".
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  int length = 0;
  if (negative) out[length++] = '-';
  while (n > 0) out[length++] = digits[--n];
  out[length] = '\0';
  return length;
}

int formatReal(double value, char* out) { return std::snprintf(out, 32, "%.16g", value); }

void appendText(TextLine& line, const char* text) {
  // One byte stays kept for the NUL: at length 250, five more fit.
  const int room = TextLineCapacity - 1 - line.length;
  int n = static_cast<int>(std::strlen(text));
  if (n > room) n = room;
  std::memcpy(line.text + line.length, text, static_cast<std::size_t>(n));
  line.length += n;
  line.text[line.length] = '\0';
}

void appendInt(TextLine& line, std::int32_t value) {
  // The longest, -2147483648, takes 12 bytes with its NUL.
  char buffer[16];
  formatInt(value, buffer);
  appendText(line, buffer);
}

void appendReal(TextLine& line, double value) {
  char buffer[32];
  formatReal(value, buffer);
  appendText(line, buffer);
}
