#include "platform/window_web.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/key_queue.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

namespace {
// The extended keys by the KeyboardEvent's key name, with their set-1 scan-code letters, as the
// SDL window gives them.
struct NamedKey {
  const char* name;
  std::uint8_t letter;
};
constexpr NamedKey ExtendedKeys[] = {
    {"Home", 'G'}, {"ArrowUp", 'H'},   {"PageUp", 'I'},   {"ArrowLeft", 'K'}, {"ArrowRight", 'M'},
    {"End", 'O'},  {"ArrowDown", 'P'}, {"PageDown", 'Q'}, {"Insert", 'R'},    {"Delete", 'S'},
    {"F1", ';'},   {"F2", '<'},        {"F3", '='},       {"F4", '>'},        {"F5", '?'},
    {"F6", '@'},   {"F7", 'A'},        {"F8", 'B'},       {"F9", 'C'},        {"F10", 'D'},
    {"F11", 'W'},  {"F12", 'X'},
};
// The keypad by the physical key, since `key` follows NumLock: "Numpad7" is "7" or "Home".
constexpr NamedKey KeypadKeys[] = {
    {"Numpad1", 'O'}, {"Numpad2", 'P'}, {"Numpad3", 'Q'}, {"Numpad4", 'K'},
    {"Numpad6", 'M'}, {"Numpad7", 'G'}, {"Numpad8", 'H'}, {"Numpad9", 'I'},
};

std::uint8_t controlByte(const char* key) {
  if (std::strcmp(key, "Escape") == 0) return EscapeKey;
  if (std::strcmp(key, "Enter") == 0) return 13;
  if (std::strcmp(key, "Backspace") == 0) return 8;
  if (std::strcmp(key, "Tab") == 0) return 9;
  return 0;
}

KeyText unmarkedWebKey(const char* key, const char* code) {
  for (const NamedKey& k : KeypadKeys) {
    if (std::strcmp(code, k.name) == 0) return extendedKey(k.letter);
  }
  const std::uint8_t control = controlByte(key);
  if (control != 0) return singleKey(control);
  for (const NamedKey& k : ExtendedKeys) {
    if (std::strcmp(key, k.name) == 0) return extendedKey(k.letter);
  }
  // One character, and only printable ASCII: keys are 8-bit, and a character beyond ASCII has
  // no key text (its UTF-8 is more than one byte; "Dead", "Shift" and the like are names).
  const auto c = static_cast<std::uint8_t>(key[0]);
  if (c < 0x20 || c > 0x7E || key[1] != '\0') return KeyText{};
  return singleKey(c);
}
}  // namespace

KeyText webKey(const char* key, const char* code, bool repeat, bool controlOrMeta) {
  if (controlOrMeta) return KeyText{};
  KeyText text = unmarkedWebKey(key, code);
  if (text.length != 0) text.repeated = repeat;
  return text;
}

#ifdef __EMSCRIPTEN__
namespace {
// The page's script (web/page.js) owns the canvas, the title, the status line and the
// listeners; these calls are the whole of what the program asks of it.
EM_JS(int, pageHasCanvas, (), { return Module.isoterraPage && Module.isoterraPage.canvas ? 1 : 0; });
EM_JS(void, pageShowFrame, (const void* rgba, int width, int height),
      { Module.isoterraPage.showFrame(HEAPU8, rgba, width, height); });
EM_JS(void, pageSetTitle, (const char* text, int length), {
  // Our text is 8-bit; each byte is its Latin-1 character.
  var s = "";
  for (var i = 0; i < length; ++i) s += String.fromCharCode(HEAPU8[text + i]);
  Module.isoterraPage.setTitle(s);
});
// The next key-down the page has seen, its key and code written as UTF-8; flags bit 0 repeat,
// bit 1 Ctrl or Meta. 0 when none waits.
EM_JS(int, pageTakeKeyDown, (char* key, int keyCapacity, char* code, int codeCapacity, int* flags), {
  var event = Module.isoterraPage.takeKeyDown();
  if (!event) return 0;
  stringToUTF8(event.key, key, keyCapacity);
  stringToUTF8(event.code, code, codeCapacity);
  HEAP32[flags >> 2] = (event.repeat ? 1 : 0) | (event.controlOrMeta ? 2 : 0);
  return 1;
});
// Whether the key queue still holds keys for later passes: the page's pause then stays short.
EM_JS(void, pageKeysWaiting, (int waiting), { Module.isoterraPage.keysWaiting = waiting != 0; });
// When the page's pause last ended, on the clock of emscripten_get_now.
EM_JS(double, pagePauseEndMs, (), { return Module.isoterraPage.pauseEndMs; });
// x, y and buttons in framebuffer pixels, all -1 with the pointer outside the canvas; then
// the buttons pressed since the last read and where the first of them was, which it forgets.
EM_JS(void, pageReadPointer, (int* out), {
  var p = Module.isoterraPage.pointer;
  HEAP32[out >> 2] = p.x;
  HEAP32[(out >> 2) + 1] = p.y;
  HEAP32[(out >> 2) + 2] = p.buttons;
  HEAP32[(out >> 2) + 3] = p.pressed;
  HEAP32[(out >> 2) + 4] = p.pressX;
  HEAP32[(out >> 2) + 5] = p.pressY;
  p.pressed = 0;
});
EM_JS(void, pageShowError, (const char* text), { Module.isoterraPage.showError(UTF8ToString(text)); });

// A key name is short ("ArrowRight"); anything longer is no key of ours.
constexpr int KeyNameCapacity = 32;
// Polls further apart than this mean the program computed without the browser's turns: the
// frame loop polls every few milliseconds after its pause, the generation run once a hill.
constexpr double BusyPollGapMs = 30;

class WebWindow : public Window {
 public:
  WebWindow() = default;
  ~WebWindow() override {
    std::free(storage);
    std::free(shown);
  }
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  bool open(int width, int height, std::string& error);
  Framebuffer& framebuffer() override { return fb; }
  void beginFrame() override { ++holdDepth; }
  void endFrame() override;
  void setWindowTitle(const char* text) override;
  KeyText readKey() override;
  MouseState readMouse() override;
  void showError(const char* text) override { pageShowError(text); }

 private:
  void present();
  void pumpKeys();

  Framebuffer fb;
  std::uint32_t* storage = nullptr;
  std::uint32_t* shown = nullptr;  // the canvas's RGBA bytes, which the page's ImageData views in place
  int holdDepth = 0;
  KeyQueue keys;
  ShownTitle title;
  double lastPollMs = 0;
};

bool WebWindow::open(int width, int height, std::string& error) {
  if (pageHasCanvas() == 0) {
    error = "the page has no canvas for the picture";
    return false;
  }
  Framebuffer canvas;
  storage = allocateFramebuffer(fb, width, height);
  shown = allocateFramebuffer(canvas, width, height);
  if (storage == nullptr || shown == nullptr) {
    error = "no memory for the framebuffer";
    return false;
  }
  present();
  return true;
}

void WebWindow::present() {
  // 0xAARRGGBB words to the canvas's R, G, B, A bytes; every pixel opaque, as on the desktop.
  const std::size_t count = static_cast<std::size_t>(fb.width) * fb.height;
  const std::uint32_t* from = fb.pixels;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t p = from[i];
    shown[i] = 0xFF000000u | ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
  }
  pageShowFrame(shown, fb.width, fb.height);
  fb.changed = false;
}

void WebWindow::endFrame() {
  if (holdDepth > 0) --holdDepth;
  if (holdDepth == 0) present();
}

void WebWindow::setWindowTitle(const char* text) {
  if (holdDepth == 0 && fb.changed) present();
  if (!takeTitle(title, text)) return;
  pageSetTitle(title.text, title.length);
}

void WebWindow::pumpKeys() {
  char key[KeyNameCapacity];
  char code[KeyNameCapacity];
  int flags = 0;
  while (pageTakeKeyDown(key, sizeof key, code, sizeof code, &flags) != 0) {
    const KeyText text = webKey(key, code, (flags & 1) != 0, (flags & 2) != 0);
    if (text.length != 0) pushKey(keys, text);
  }
}

KeyText WebWindow::readKey() {
  if (holdDepth == 0 && fb.changed) present();
  // The frame loop's pause gives the browser its turns; outside it, a poll does, so that the
  // generation run's titles and overview are painted and its keys heard. A long pause of a
  // still picture was such a turn too: the key that ended it is read now, not a turn later.
  const double lastTurnMs = std::max(lastPollMs, pagePauseEndMs());
  if (emscripten_get_now() - lastTurnMs > BusyPollGapMs) emscripten_sleep(0);
  lastPollMs = emscripten_get_now();
  pumpKeys();
  const KeyText key = popKey(keys);
  pageKeysWaiting(keys.count);
  return key;
}

MouseState WebWindow::readMouse() {
  int pointer[6] = {-1, -1, -1, 0, -1, -1};
  pageReadPointer(pointer);
  PressLatch presses;
  notePress(presses, pointer[4], pointer[5], pointer[3]);
  return takeMouse(presses, MouseState{pointer[0], pointer[1], pointer[2]});
}
}  // namespace

std::unique_ptr<Window> openWebWindow(int width, int height, std::string& error) {
  auto window = std::make_unique<WebWindow>();
  if (!window->open(width, height, error)) return nullptr;
  return window;
}
#else
std::unique_ptr<Window> openWebWindow(int, int, std::string& error) {
  error = "only a build for the browser shows the program in a page";
  return nullptr;
}
#endif
