#include "platform/window_web.h"

#include <cstdlib>
#include <cstring>

#include "platform/key_queue.h"
#include "platform/page_bridge.h"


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
// A key name is short ("ArrowRight"); anything longer is no key of ours.
constexpr int KeyNameCapacity = 32;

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
  void beginFrame() override { holdFrame(hold); }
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
  FrameHold hold;
  KeyQueue keys;
  ShownTitle title;
};

bool WebWindow::open(int width, int height, std::string& error) {
  if (!pageHasCanvas()) {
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
  canvasBytes(shown, fb.pixels, static_cast<std::size_t>(fb.width) * fb.height, bestKernel());
  pageShowFrame(shown, fb.width, fb.height);
  fb.changed = false;
}

void WebWindow::endFrame() {
  if (releaseFrame(hold)) present();
}

void WebWindow::setWindowTitle(const char* text) {
  if (drawingPending(hold, fb)) present();
  if (!takeTitle(title, text)) return;
  pageSetTitle(title.text, title.length);
}

void WebWindow::pumpKeys() {
  char key[KeyNameCapacity];
  char code[KeyNameCapacity];
  int flags = 0;
  while (pageTakeKeyDown(key, sizeof key, code, sizeof code, flags)) {
    const KeyText text = webKey(key, code, (flags & 1) != 0, (flags & 2) != 0);
    if (text.length != 0) pushKey(keys, text);
  }
}

KeyText WebWindow::readKey() {
  if (drawingPending(hold, fb)) present();
  // The frame loop's pause gives the browser its turns; outside it, the page may ask for one.
  pageGiveTurnIfDue();
  pumpKeys();
  const KeyText key = popKey(keys);
  pageKeysWaiting(keys.count != 0);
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
