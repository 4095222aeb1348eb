// The window interface: one framebuffer, frame holds, title, key and mouse polls, errors shown. The SDL
// window, the web page and the headless framebuffer are its backends.
#pragma once
#include <cstdint>
#include <cstring>

#include "platform/framebuffer.h"

constexpr int KeyTextCapacity = 2;
constexpr std::uint8_t ExtendedKeyPrefix = 255;
constexpr std::uint8_t EscapeKey = 27;
constexpr int TitleLimit = 127;

// A key as the keyboard poll returns it: empty, one byte, or 255 followed by the key's
// set-1 scan-code letter. Bytes, so that 255 compares as 255.
struct KeyText {
  std::uint8_t length = 0;
  std::uint8_t bytes[KeyTextCapacity] = {0, 0};
  // Sent by the keyboard's auto-repeat of a held key, not by a press; equality ignores it.
  bool repeated = false;
};

inline KeyText singleKey(std::uint8_t c) { return KeyText{1, {c, 0}}; }
inline KeyText extendedKey(std::uint8_t letter) { return KeyText{2, {ExtendedKeyPrefix, letter}}; }
inline bool operator==(const KeyText& a, const KeyText& b) {
  return a.length == b.length && (a.length < 1 || a.bytes[0] == b.bytes[0]) &&
         (a.length < 2 || a.bytes[1] == b.bytes[1]);
}
// The window's close button arrives as 255 followed by a lower-case "k".
inline bool isCloseRequest(const KeyText& key) { return key == extendedKey('k'); }

// "a".."z" become capitals; every other byte, 255 included, stays.
inline std::uint8_t upperCaseByte(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
}
inline KeyText upperCase(KeyText key) {
  for (int i = 0; i < key.length; ++i) key.bytes[i] = upperCaseByte(key.bytes[i]);
  return key;
}

// The title a backend shows, cut to TitleLimit bytes, so that it passes on only a change.
struct ShownTitle {
  char text[TitleLimit + 1] = {0};
  int length = 0;
  bool shown = false;
};
// False when `text`, cut, is the title shown already; else it becomes the one shown.
inline bool takeTitle(ShownTitle& title, const char* text) {
  std::size_t n = std::strlen(text);
  if (n > static_cast<std::size_t>(TitleLimit)) n = TitleLimit;
  if (title.shown && std::strncmp(title.text, text, n) == 0 && title.text[n] == '\0') return false;
  std::memcpy(title.text, text, n);
  title.text[n] = '\0';
  title.length = static_cast<int>(n);
  title.shown = true;
  return true;
}

// The frame holds of a backend that shows its framebuffer on a screen (see Window below): the
// depth of nested frames. Both showing backends follow it the same way.
struct FrameHold {
  int depth = 0;
};
inline void holdFrame(FrameHold& hold) { ++hold.depth; }
// True when the outermost frame has ended: the framebuffer is shown now.
inline bool releaseFrame(FrameHold& hold) {
  if (hold.depth > 0) --hold.depth;
  return hold.depth == 0;
}
// Drawing outside any frame that the screen does not show yet (or lost): shown at the next
// setWindowTitle or readKey.
inline bool drawingPending(const FrameHold& hold, const Framebuffer& fb) { return hold.depth == 0 && fb.changed; }

struct MouseState {
  std::int32_t x = -1;
  std::int32_t y = -1;
  std::int32_t buttons = -1;  // bit 0 left, bit 1 right, bit 2 middle; all -1 without a pointer
};

// When the framebuffer reaches the screen: drawing inside a frame (beginFrame to the outermost
// endFrame) shows whole at that endFrame and not before. Drawing outside a frame, such as the
// generation run's plots, shows at the next setWindowTitle or readKey. Those two also show
// the framebuffer again when the screen lost it (the window uncovered, restored or resized),
// so the screen keeps the last picture while the caller draws nothing new. Nothing else
// shows anything.
class Window {
 public:
  virtual ~Window() = default;
  virtual Framebuffer& framebuffer() = 0;
  // Nothing drawn between beginFrame and endFrame is shown before endFrame; holds nest.
  virtual void beginFrame() = 0;
  virtual void endFrame() = 0;
  // Shows at most the first 127 characters of the text; shows pending drawing (see above).
  virtual void setWindowTitle(const char* text) = 0;
  // Never waits: the empty text when no key is waiting. Shows pending drawing (see above).
  virtual KeyText readKey() = 0;
  // Since the last poll, also a press already let go: a click shorter than one pass counts,
  // at the place it was pressed.
  virtual MouseState readMouse() = 0;
  // A failure the user must not miss (a save or a load that failed), told in the window's own
  // terms, since standard error may reach nobody. May wait until the user dismisses it.
  virtual void showError(const char* text) = 0;
};
