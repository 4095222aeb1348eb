// The page backend's keys: the browser's key-downs as the SDL window's key texts, repeats marked.
#include <gtest/gtest.h>

#include "platform/window_web.h"

namespace {
struct KeyCase {
  const char* key;
  const char* code;
  bool repeat;
  bool controlOrMeta;
  KeyText expected;
};

// The layout's own character, not the physical key's: a German keyboard's "/" is Shift+7.
const KeyCase Cases[] = {
    {"/", "Digit7", false, false, singleKey('/')},
    {"/", "Slash", false, false, singleKey('/')},
    {"a", "KeyQ", false, false, singleKey('a')},  // AZERTY's "a" where QWERTY has "q"
    {"A", "KeyA", false, false, singleKey('A')},
    {" ", "Space", false, false, singleKey(' ')},
    {"~", "Backquote", false, false, singleKey('~')},
    {"Escape", "Escape", false, false, singleKey(27)},
    {"Escape", "Escape", true, false, singleKey(27)},
    {"Enter", "Enter", false, false, singleKey(13)},
    {"Enter", "NumpadEnter", false, false, singleKey(13)},
    {"Backspace", "Backspace", false, false, singleKey(8)},
    {"Tab", "Tab", false, false, singleKey(9)},
    {"ArrowUp", "ArrowUp", false, false, extendedKey('H')},
    {"ArrowUp", "ArrowUp", true, false, extendedKey('H')},
    {"ArrowLeft", "ArrowLeft", false, false, extendedKey('K')},
    {"ArrowRight", "ArrowRight", false, false, extendedKey('M')},
    {"ArrowDown", "ArrowDown", false, false, extendedKey('P')},
    {"Home", "Home", false, false, extendedKey('G')},
    {"End", "End", false, false, extendedKey('O')},
    {"PageUp", "PageUp", false, false, extendedKey('I')},
    {"PageDown", "PageDown", false, false, extendedKey('Q')},
    {"Delete", "Delete", false, false, extendedKey('S')},
    {"F1", "F1", false, false, extendedKey(';')},
    {"F12", "F12", false, false, extendedKey('X')},
    // The keypad by its physical key, NumLock on ("7") or off ("Home").
    {"7", "Numpad7", false, false, extendedKey('G')},
    {"Home", "Numpad7", false, false, extendedKey('G')},
    {"8", "Numpad8", false, false, extendedKey('H')},
    {"ArrowUp", "Numpad8", false, false, extendedKey('H')},
    {"9", "Numpad9", false, false, extendedKey('I')},
    {"4", "Numpad4", false, false, extendedKey('K')},
    {"6", "Numpad6", false, false, extendedKey('M')},
    {"1", "Numpad1", false, false, extendedKey('O')},
    {"2", "Numpad2", false, false, extendedKey('P')},
    {"3", "Numpad3", false, false, extendedKey('Q')},
    {"PageDown", "Numpad3", true, false, extendedKey('Q')},
    // The rest of the keypad types its text, if any.
    {"5", "Numpad5", false, false, singleKey('5')},
    {"Clear", "Numpad5", false, false, KeyText{}},
    {"+", "NumpadAdd", false, false, singleKey('+')},
    // Repeats give the key too, marked, so that the commands can let held S and L act once.
    {"s", "KeyS", true, false, singleKey('s')},
    {"L", "KeyL", true, false, singleKey('L')},
    {"s", "KeyS", false, false, singleKey('s')},
    {"t", "KeyT", true, false, singleKey('t')},
    {",", "Comma", true, false, singleKey(',')},
    // Names, characters beyond ASCII and the browser's shortcuts give nothing.
    {"Shift", "ShiftLeft", false, false, KeyText{}},
    {"Dead", "BracketLeft", false, false, KeyText{}},
    {"Unidentified", "", false, false, KeyText{}},
    {"\xC3\xA9", "Digit2", false, false, KeyText{}},
    {"\xC3\xBF", "KeyY", false, false, KeyText{}},
    {"", "", false, false, KeyText{}},
    {"s", "KeyS", false, true, KeyText{}},
    {"r", "KeyR", false, true, KeyText{}},
};

TEST(WebKeys, KeyDownsGiveTheSdlWindowsKeyTexts) {
  for (const KeyCase& c : Cases) {
    const KeyText got = webKey(c.key, c.code, c.repeat, c.controlOrMeta);
    EXPECT_TRUE(got == c.expected && got.repeated == (c.repeat && got.length != 0))
        << "key \"" << c.key << "\" code \"" << c.code << "\" repeat " << c.repeat
                                   << " ctrl " << c.controlOrMeta << ": length " << int(got.length) << " bytes "
                                   << int(got.bytes[0]) << " " << int(got.bytes[1]);
  }
}

}  // namespace
