// The text services the titles are made with: numbers as the program writes them, a line that
// cuts rather than overflows, and the upper-casing of keys.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/text.h"
#include "platform/window.h"

namespace {
// The returned count is compared with strlen, so it must leave out the terminating NUL that the
// string comparison relies on.
TEST(TextServices, FormatInt) {
  struct Row {
    std::int32_t value;
    const char* text;
  };
  // INT32_MIN has no positive counterpart in 32 bits, so a conversion that simply negates the
  // value first would overflow on the last row.
  const Row rows[] = {{0, "0"}, {7, "7"}, {-1, "-1"}, {10, "10"}, {-100, "-100"}, {569154, "569154"},
                      {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    char out[16];
    EXPECT_EQ(formatInt(r.value, out), static_cast<int>(std::strlen(r.text)));
    EXPECT_STREQ(out, r.text);
  }
}

TEST(TextServices, FormatRealSixteenSignificantDigits) {
  struct Row {
    double value;
    const char* text;
  };
  // Sixteen digits expose the binary value: 0.07 is stored slightly high and 99.85 slightly low. A
  // 16-digit whole number stays plain, while a 17-digit one is rounded and takes an exponent.
  const Row rows[] = {{0.07, "0.07000000000000001"}, {99.85, "99.84999999999999"}, {27.13, "27.13"},
                      {100.0, "100"}, {0.0, "0"}, {0.5, "0.5"}, {-0.25, "-0.25"},
                      {1.0 / 3.0, "0.3333333333333333"}, {1e20, "1e+20"}, {1e-5, "1e-05"},
                      {1234567890123456.0, "1234567890123456"}, {12345678901234567.0, "1.234567890123457e+16"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    char out[32];
    EXPECT_EQ(formatReal(r.value, out), static_cast<int>(std::strlen(r.text)));
    EXPECT_STREQ(out, r.text);
  }
}

TEST(TextServices, TextLineAppendsAndCuts) {
  TextLine line;
  appendText(line, "Land ");
  appendInt(line, -12);
  appendText(line, " ");
  appendReal(line, 0.07);
  EXPECT_STREQ(line.text, "Land -12 0.07000000000000001");
  // 5 for "Land ", 3 for "-12", 1 for the space and 19 for the real make 28.
  EXPECT_EQ(line.length, 28);
  const std::string longText(400, 'x');
  appendText(line, longText.c_str());
  // The cut keeps the last byte for the NUL, so a full line holds one character less than its
  // capacity.
  EXPECT_EQ(line.length, TextLineCapacity - 1);
  EXPECT_EQ(line.text[TextLineCapacity - 1], '\0');
}

TEST(TextServices, UpperCaseIsAPlainRangeTest) {
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    // Bytes outside a to z, including those above 127, must come back unchanged; 'a' (97) becomes
    // 65.
    const std::uint8_t expected = (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 32) : static_cast<std::uint8_t>(c);
    EXPECT_EQ(upperCase(singleKey(static_cast<std::uint8_t>(c))), singleKey(expected));
  }
  // The leading 255 lies outside a to z, so upper-casing keeps the mark of an extended key.
  const KeyText up = upperCase(extendedKey('H'));
  EXPECT_EQ(up.length, 2);
  EXPECT_EQ(static_cast<int>(up.bytes[0]), 255);
  // The close request upper-cased would read as Left arrow; callers test for it first.
  EXPECT_EQ(upperCase(extendedKey('k')), extendedKey('K'));
  EXPECT_EQ(upperCase(KeyText{}).length, 0);
}
}  // namespace
