// Number-to-text conversion and a fixed-size text line, so titles are built without touching
// the heap.
#pragma once
#include <cstdint>

constexpr int TextLineCapacity = 256;

struct TextLine {
  char text[TextLineCapacity] = {0};
  int length = 0;
};

// Decimal digits, "-" before negatives; writes a terminating NUL; returns the length.
int formatInt(std::int32_t value, char* out);
// printf's "%.16g"; out needs 32 bytes; returns the length.
int formatReal(double value, char* out);

inline void clearText(TextLine& line) {
  line.length = 0;
  line.text[0] = '\0';
}
// Appends as much as fits; the line stays NUL-terminated.
void appendText(TextLine& line, const char* text);
void appendInt(TextLine& line, std::int32_t value);
void appendReal(TextLine& line, double value);
