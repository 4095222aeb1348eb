// SDL events to key texts, the keypad, the pointer, and the key queue of a real SDL window
// on SDL's dummy video driver, also as the commands see it.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/window_sdl.h"
#include "viewer_rig.h"

namespace {
// Checks SDL input in two stages: pure translation of hand-built events, then the same kinds of
// event through an open window. The builders below fill in the fields the tests vary, and
// translateAll runs a list of them through translateSdlEvent with one shared state. Results are
// compared as the strings describe makes, so a mismatch prints its bytes. The window tests push
// events into SDL's queue first and then poll readKey, where a key of length 0 means that nothing
// is waiting. The last tests use the same window for viewer commands, frame display, titles and
// the pointer.
SDL_Event keyDown(SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod = KMOD_NONE, bool repeat = false) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.repeat = repeat ? 1 : 0;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = scancode;
  e.key.keysym.mod = mod;
  return e;
}

// Starts from keyDown so that press and release carry the same key code and scancode; only the
// type and the state differ.
SDL_Event keyUp(SDL_Keycode sym, SDL_Scancode scancode) {
  SDL_Event e = keyDown(sym, scancode);
  e.type = SDL_KEYUP;
  e.key.state = SDL_RELEASED;
  return e;
}

SDL_Event textInput(const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  // strncpy fills the space after a short text with zeros, so the short strings used here end
  // properly. The limit keeps the last byte of SDL's fixed array out of the copy.
  std::strncpy(e.text.text, text, sizeof e.text.text - 1);
  return e;
}

// The argument is an SDL_WINDOWEVENT_ code such as SDL_WINDOWEVENT_CLOSE, not a window id; no id
// is set.
SDL_Event windowEvent(Uint8 which) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = which;
  return e;
}

SDL_Event quitEvent() {
  SDL_Event e{};
  e.type = SDL_QUIT;
  return e;
}

// One SdlKeyState lives through the whole list, because the meaning of a text event depends on the
// key-down before it: after a repeat the text is repeated, after keypad 8 the digit is swallowed.
// Each call starts with a fresh state, so the cases cannot affect one another.
std::vector<KeyText> translateAll(const std::vector<SDL_Event>& events) {
  SdlKeyState state;
  std::vector<KeyText> keys;
  KeyText out[MaxKeysPerEvent];
  for (const SDL_Event& e : events) {
    // The count tells how much of out is valid for this event; later entries may be left over from
    // an earlier one. It can be 0, as for a key-up, or more than 1: the text "a€ b" gives three
    // keys.
    const int n = translateSdlEvent(e, state, out);
    keys.insert(keys.end(), out, out + n);
  }
  return keys;
}

// Writes each key as hex bytes in brackets, with its repeat flag. A repeated Up arrow, bytes 255
// and 'H', becomes "[ff 48 repeated]"; a key of length 0 becomes "[]" and an empty list the empty
// string, so those two stay distinguishable.
std::string describe(const std::vector<KeyText>& keys) {
  std::string s;
  char buffer[8];
  for (const KeyText& k : keys) {
    s += "[";
    for (int i = 0; i < k.length; ++i) {
      std::snprintf(buffer, sizeof buffer, i == 0 ? "%02x" : " %02x", k.bytes[i]);
      s += buffer;
    }
    s += k.repeated ? " repeated]" : "]";
  }
  return s;
}

// The one window SDL holds; ids grow with every window a test opens.
SDL_Window* onlyWindow() {
  // SDL window ids start at 1, and an id without a window gives null. The bound only stops the
  // search when no window is open.
  for (Uint32 id = 1; id < 1000; ++id) {
    if (SDL_Window* w = SDL_GetWindowFromID(id)) return w;
  }
  return nullptr;
}

// The cast goes through an unsigned byte because plain char may be signed.
KeyText one(char c) { return singleKey(static_cast<std::uint8_t>(c)); }

// Works on its own copy, so an expected list can hold a key and its repeat side by side.
KeyText repeatOf(KeyText key) {
  key.repeated = true;
  return key;
}

// One row: the events in the order SDL would send them, and the complete list of keys they must
// give. A key too many fails the row just as a missing one does.
struct SequenceCase {
  const char* name;
  std::vector<SDL_Event> events;
  std::vector<KeyText> expected;
};

// Printable characters are expected from text events, and Escape, Enter, Tab, Backspace and the
// navigation and function keys from key-downs. The rows check that no press is counted by both
// routes: Return followed by the text "\r" gives one 13, and keypad 8 followed by the text "8"
// gives only Up.
TEST(SdlKeyTranslation, EventSequencesGiveTheirKeyTexts) {
  // The modifier accompanies the key-down, but the expected character is the one in the text:
  // shift+7 with the text "/" must give '/', whatever the key's own code says.
  const Uint16 shift = KMOD_LSHIFT;
  const SequenceCase cases[] = {
      {"a letter types once, from its text event",
       {keyDown(SDLK_a, SDL_SCANCODE_A), textInput("a"), keyUp(SDLK_a, SDL_SCANCODE_A)},
       {one('a')}},
      {"a capital comes as typed",
       {keyDown(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT), keyDown(SDLK_q, SDL_SCANCODE_Q, shift), textInput("Q")},
       {one('Q')}},
      {"slash where the layout puts it on shift+7",
       {keyDown(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT), keyDown(SDLK_7, SDL_SCANCODE_7, shift), textInput("/")},
       {one('/')}},
      {"comma, period and space from text",
       {keyDown(SDLK_COMMA, SDL_SCANCODE_COMMA), textInput(","), keyDown(SDLK_PERIOD, SDL_SCANCODE_PERIOD),
        textInput("."), keyDown(SDLK_SPACE, SDL_SCANCODE_SPACE), textInput(" ")},
       {one(','), one('.'), one(' ')}},
      {"a key-down without text types nothing",
       {keyDown(SDLK_a, SDL_SCANCODE_A), keyDown(SDLK_LCTRL, SDL_SCANCODE_LCTRL), keyDown(SDLK_CAPSLOCK, SDL_SCANCODE_CAPSLOCK)},
       {}},
      {"Escape, Enter, keypad Enter, Backspace and Tab from key-down",
       {keyDown(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), keyDown(SDLK_RETURN, SDL_SCANCODE_RETURN),
        keyDown(SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER), keyDown(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE),
        keyDown(SDLK_TAB, SDL_SCANCODE_TAB)},
       {singleKey(27), singleKey(13), singleKey(13), singleKey(8), singleKey(9)}},
      {"control characters in a text event never repeat a key-down",
       {keyDown(SDLK_RETURN, SDL_SCANCODE_RETURN), textInput("\r"), keyDown(SDLK_TAB, SDL_SCANCODE_TAB),
        textInput("\t"), textInput("\x1b"), textInput("\x7f")},
       {singleKey(13), singleKey(9)}},
      {"held keys repeat",
       {keyDown(SDLK_x, SDL_SCANCODE_X), textInput("x"), keyDown(SDLK_x, SDL_SCANCODE_X, KMOD_NONE, true), textInput("x"),
        keyDown(SDLK_UP, SDL_SCANCODE_UP), keyDown(SDLK_UP, SDL_SCANCODE_UP, KMOD_NONE, true)},
       {one('x'), repeatOf(one('x')), extendedKey('H'), repeatOf(extendedKey('H'))}},
      {"only the text right after a repeat is repeated",
       {keyDown(SDLK_s, SDL_SCANCODE_S, KMOD_NONE, true), textInput("s"), textInput("s"), keyDown(SDLK_s, SDL_SCANCODE_S),
        textInput("s"), keyDown(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, KMOD_NONE, true)},
       {repeatOf(one('s')), one('s'), one('s'), repeatOf(singleKey(27))}},
      {"a key-up ends the repeat",
       {keyDown(SDLK_l, SDL_SCANCODE_L, KMOD_NONE, true), keyUp(SDLK_l, SDL_SCANCODE_L), textInput("l")},
       {one('l')}},
      {"navigation keys", 
       {keyDown(SDLK_HOME, SDL_SCANCODE_HOME), keyDown(SDLK_UP, SDL_SCANCODE_UP), keyDown(SDLK_PAGEUP, SDL_SCANCODE_PAGEUP),
        keyDown(SDLK_LEFT, SDL_SCANCODE_LEFT), keyDown(SDLK_RIGHT, SDL_SCANCODE_RIGHT), keyDown(SDLK_END, SDL_SCANCODE_END),
        keyDown(SDLK_DOWN, SDL_SCANCODE_DOWN), keyDown(SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN),
        keyDown(SDLK_INSERT, SDL_SCANCODE_INSERT), keyDown(SDLK_DELETE, SDL_SCANCODE_DELETE)},
       {extendedKey('G'), extendedKey('H'), extendedKey('I'), extendedKey('K'), extendedKey('M'), extendedKey('O'),
        extendedKey('P'), extendedKey('Q'), extendedKey('R'), extendedKey('S')}},
      {"function keys F1 to F12",
       {keyDown(SDLK_F1, SDL_SCANCODE_F1), keyDown(SDLK_F2, SDL_SCANCODE_F2), keyDown(SDLK_F3, SDL_SCANCODE_F3),
        keyDown(SDLK_F4, SDL_SCANCODE_F4), keyDown(SDLK_F5, SDL_SCANCODE_F5), keyDown(SDLK_F6, SDL_SCANCODE_F6),
        keyDown(SDLK_F7, SDL_SCANCODE_F7), keyDown(SDLK_F8, SDL_SCANCODE_F8), keyDown(SDLK_F9, SDL_SCANCODE_F9),
        keyDown(SDLK_F10, SDL_SCANCODE_F10), keyDown(SDLK_F11, SDL_SCANCODE_F11), keyDown(SDLK_F12, SDL_SCANCODE_F12)},
       {extendedKey(';'), extendedKey('<'), extendedKey('='), extendedKey('>'), extendedKey('?'), extendedKey('@'),
        extendedKey('A'), extendedKey('B'), extendedKey('C'), extendedKey('D'), extendedKey('W'), extendedKey('X')}},
      {"keypad 8 without NumLock is Up, and a later main-row 8 still types",
       {keyDown(SDLK_KP_8, SDL_SCANCODE_KP_8), keyDown(SDLK_8, SDL_SCANCODE_8), textInput("8")},
       {extendedKey('H'), one('8')}},
      {"keypad 8 with NumLock is Up and its digit is not typed",
       {keyDown(SDLK_KP_8, SDL_SCANCODE_KP_8, KMOD_NUM), textInput("8")},
       {extendedKey('H')}},
      {"keypad by scancode even when the keymap names a digit",
       {keyDown(SDLK_7, SDL_SCANCODE_KP_7, KMOD_NUM), textInput("7")},
       {extendedKey('G')}},
      {"a held keypad key with NumLock repeats without digits",
       {keyDown(SDLK_KP_4, SDL_SCANCODE_KP_4, KMOD_NUM), textInput("4"),
        keyDown(SDLK_KP_4, SDL_SCANCODE_KP_4, KMOD_NUM, true), textInput("4")},
       {extendedKey('K'), repeatOf(extendedKey('K'))}},
      {"keypad 5, 0 and period type their text under NumLock",
       {keyDown(SDLK_KP_5, SDL_SCANCODE_KP_5, KMOD_NUM), textInput("5"), keyDown(SDLK_KP_0, SDL_SCANCODE_KP_0, KMOD_NUM),
        textInput("0"), keyDown(SDLK_KP_PERIOD, SDL_SCANCODE_KP_PERIOD, KMOD_NUM), textInput(".")},
       {one('5'), one('0'), one('.')}},
      {"keypad 5, 0 and period give nothing without NumLock",
       {keyDown(SDLK_KP_5, SDL_SCANCODE_KP_5), keyDown(SDLK_KP_0, SDL_SCANCODE_KP_0),
        keyDown(SDLK_KP_PERIOD, SDL_SCANCODE_KP_PERIOD)},
       {}},
      {"a lagging NumLock flag never doubles a keypad key",
       {keyDown(SDLK_KP_8, SDL_SCANCODE_KP_8), textInput("8"), keyDown(SDLK_KP_0, SDL_SCANCODE_KP_0), textInput("0"),
        keyDown(SDLK_KP_2, SDL_SCANCODE_KP_2, KMOD_NUM)},
       {extendedKey('H'), one('0'), extendedKey('P')}},
      {"keypad operators type their text", 
       {keyDown(SDLK_KP_DIVIDE, SDL_SCANCODE_KP_DIVIDE, KMOD_NUM), textInput("/")},
       {one('/')}},
      {"characters beyond ASCII give no key; ASCII around them does",
       {textInput("\xc3\xa9"), textInput("\xc3\xbf"), textInput("a\xe2\x82\xac b")},
       {one('a'), one(' '), one('b')}},
      {"the close button once, though SDL reports the window close and then quit",
       {windowEvent(SDL_WINDOWEVENT_CLOSE), quitEvent()},
       {extendedKey('k')}},
      {"quit alone is a close request",
       {quitEvent()},
       {extendedKey('k')}},
      {"two separate clicks of the close button are two requests",
       {windowEvent(SDL_WINDOWEVENT_CLOSE), quitEvent(), keyDown(SDLK_a, SDL_SCANCODE_A), windowEvent(SDL_WINDOWEVENT_CLOSE)},
       {extendedKey('k'), extendedKey('k')}},
      {"other window events give no key",
       {windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED), windowEvent(SDL_WINDOWEVENT_EXPOSED), windowEvent(SDL_WINDOWEVENT_LEAVE)},
       {}},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<KeyText> keys = translateAll(c.events);
    // Comparing the strings checks number, order, length, bytes and repeat flag at once.
    EXPECT_EQ(describe(keys), describe(c.expected));
  }
}

// Pins the raw bytes, which describe-based tests check only against the same helper functions that
// build the expected keys.
TEST(SdlKeyTranslation, KeyTextsAreBytes) {
  const std::vector<KeyText> keys = translateAll({keyDown(SDLK_LEFT, SDL_SCANCODE_LEFT), quitEvent()});
  // Has to stop the test on failure, since both elements are indexed below.
  ASSERT_EQ(keys.size(), 2u);
  // 255 must compare as 255, which a signed char would not.
  EXPECT_EQ(keys[0].length, 2);
  EXPECT_EQ(static_cast<int>(keys[0].bytes[0]), 255);
  EXPECT_EQ(keys[0].bytes[1], 'K');
  EXPECT_TRUE(isCloseRequest(keys[1]));
  // Left is 255 'K' and the close request 255 'k'. They differ only in the case of the second
  // letter, so a test of the first byte alone, or one that ignores case, would take an arrow for a
  // close.
  EXPECT_FALSE(isCloseRequest(keys[0]));
  EXPECT_EQ(static_cast<int>(keys[1].bytes[0]), 255);
  EXPECT_EQ(keys[1].bytes[1], 'k');
}

// Covers the lookup by itself, without events or NumLock. Keypad 5, 0, period and Enter have no
// navigation meaning, and the main-row 8 and the arrow Up must not be taken for keypad keys
// although keypad 8 means Up too.
TEST(SdlKeyTranslation, KeypadNavigationByScancode) {
  struct Row {
    SDL_Scancode scancode;
    const char* name;
    std::uint8_t letter;  // extended letter, 0 for none
  };
  const Row rows[] = {
      {SDL_SCANCODE_KP_1, "1 End", 'O'},   {SDL_SCANCODE_KP_2, "2 Down", 'P'},  {SDL_SCANCODE_KP_3, "3 PgDn", 'Q'},
      {SDL_SCANCODE_KP_4, "4 Left", 'K'},  {SDL_SCANCODE_KP_5, "5", 0},         {SDL_SCANCODE_KP_6, "6 Right", 'M'},
      {SDL_SCANCODE_KP_7, "7 Home", 'G'},  {SDL_SCANCODE_KP_8, "8 Up", 'H'},    {SDL_SCANCODE_KP_9, "9 PgUp", 'I'},
      {SDL_SCANCODE_KP_0, "0", 0},         {SDL_SCANCODE_KP_PERIOD, ".", 0},    {SDL_SCANCODE_KP_ENTER, "Enter", 0},
      {SDL_SCANCODE_8, "main-row 8", 0},   {SDL_SCANCODE_UP, "arrow Up", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A letter of 0 stands for an expected empty key, so both sides then read "[]".
    EXPECT_EQ(describe({keypadKey(r.scancode)}), describe({r.letter != 0 ? extendedKey(r.letter) : KeyText{}}));
  }
}

// The pointer counts only when the window has focus, SDL places the pointer in it and the position
// lies within its bounds; otherwise position and buttons are withheld together. The bounds need
// their own check because SDL can report positions outside the window during a drag, hence the
// rows with both flags true.
TEST(SdlPointer, PositionAndButtonsOnlyWithFocusAndInside) {
  struct Row {
    const char* name;
    bool focused, inWindow;
    int x, y;
    std::uint32_t sdlButtons;
    int windowWidth, windowHeight;
    MouseState expected;
  };
  // The expected "no pointer" is whatever a default MouseState holds, so changing those defaults
  // changes what these rows demand.
  const MouseState none{};
  // Right and middle trade places: SDL's masks are left 1, middle 2, right 4, while the result has
  // left 1, right 2, middle 4. In the stretched row 2731 * 1366 / 2732 is 1365.5 and 1399 * 700 /
  // 1400 is 699.5; both round down, so the last window pixel maps to the last picture pixel, 1365
  // and 699, and not past it.
  const Row rows[] = {
      {"inside, no button", true, true, 700, 300, 0, 1366, 700, {700, 300, 0}},
      {"left", true, true, 0, 0, SDL_BUTTON_LMASK, 1366, 700, {0, 0, 1}},
      {"right is bit 1", true, true, 1365, 699, SDL_BUTTON_RMASK, 1366, 700, {1365, 699, 2}},
      {"middle is bit 2", true, true, 5, 6, SDL_BUTTON_MMASK, 1366, 700, {5, 6, 4}},
      {"all three, side buttons ignored", true, true, 5, 6,
       SDL_BUTTON_LMASK | SDL_BUTTON_MMASK | SDL_BUTTON_RMASK | SDL_BUTTON_X1MASK | SDL_BUTTON_X2MASK, 1366, 700, {5, 6, 7}},
      {"no input focus", false, true, 700, 300, SDL_BUTTON_LMASK, 1366, 700, none},
      {"pointer elsewhere", true, false, 700, 300, 0, 1366, 700, none},
      {"dragged beyond the right edge", true, true, 1366, 300, SDL_BUTTON_LMASK, 1366, 700, none},
      {"dragged beyond the bottom edge", true, true, 10, 700, SDL_BUTTON_LMASK, 1366, 700, none},
      {"dragged beyond the left edge", true, true, -1, 300, SDL_BUTTON_LMASK, 1366, 700, none},
      {"dragged beyond the top edge", true, true, 10, -40, SDL_BUTTON_LMASK, 1366, 700, none},
      {"a window stretched to twice the size", true, true, 2731, 1399, 0, 2732, 1400, {1365, 699, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The window's size comes before the picture's, which is fixed at 1366 by 700 here. They
    // differ only in the stretched row.
    const MouseState m = mouseFromSdl(r.focused, r.inWindow, r.x, r.y, r.sdlButtons, r.windowWidth, r.windowHeight, 1366, 700);
    EXPECT_EQ(m.x, r.expected.x);
    EXPECT_EQ(m.y, r.expected.y);
    EXPECT_EQ(m.buttons, r.expected.buttons);
  }
}

// A real SDL window on the dummy video driver: events pushed into SDL's queue come out of
// readKey in order, one per poll.
class DummySdlWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the window opens, because SDL reads the hint when it starts its video
    // system.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    std::string error;
    window = openSdlWindow(64, 32, error);
    // A skip in SetUp also keeps the test body from running, so the tests can use window without
    // checking it for null.
    if (!window) GTEST_SKIP() << "no dummy SDL window: " << error;
  }
  // Owned by the fixture and closed with it, so each test opens its own; onlyWindow depends on
  // there being just one at a time.
  std::unique_ptr<Window> window;
};

// Six events give four keys: the key-down of 'a' yields nothing by itself, and the "9" after
// keypad 9 is swallowed.
TEST_F(DummySdlWindow, KeysQueueInOrderAndPollsNeverWait) {
  // With no input waiting the poll returns an empty key at once instead of blocking.
  EXPECT_EQ(window->readKey().length, 0);
  SDL_Event events[] = {keyDown(SDLK_a, SDL_SCANCODE_A), textInput("a"), keyDown(SDLK_KP_9, SDL_SCANCODE_KP_9, KMOD_NUM),
                        textInput("9"), keyDown(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), quitEvent()};
  for (SDL_Event& e : events) ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  EXPECT_EQ(describe({window->readKey()}), describe({one('a')}));
  EXPECT_EQ(describe({window->readKey()}), describe({extendedKey('I')}));
  EXPECT_EQ(describe({window->readKey()}), describe({singleKey(27)}));
  EXPECT_TRUE(isCloseRequest(window->readKey()));
  EXPECT_EQ(window->readKey().length, 0);
}

// Typing beyond the queue's room is lost, but a close request arriving last must still get
// through.
TEST_F(DummySdlWindow, AFullQueueDropsTypingButKeepsTheCloseRequest) {
  for (int i = 0; i < 100; ++i) {
    SDL_Event e = textInput("z");
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  SDL_Event quit = quitEvent();
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  KeyText key;
  int typed = 0;
  bool closed = false;
  // Drains the window until the empty key, so nothing kept in the queue escapes the counts below.
  while ((key = window->readKey()).length != 0) {
    if (isCloseRequest(key)) {
      closed = true;
    } else {
      EXPECT_EQ(describe({key}), describe({one('z')}));
      ++typed;
    }
  }
  EXPECT_TRUE(closed);
  EXPECT_GT(typed, 0);
  // Holds only while the window keeps fewer than 100 keys. If its queue grows to that size, the
  // number of events pushed above has to grow with it, or the test no longer fills the queue.
  EXPECT_LT(typed, 100);
}

// Whatever fills the queue, Escape and the close button still come out, after the keys
// kept before them.
TEST_F(DummySdlWindow, AFullQueueStillDeliversEscapeAndTheCloseButton) {
  const SDL_Event escape = keyDown(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
  // Carries the repeat flag, so the "s" text sent after it comes out as a repeated key.
  const SDL_Event sHeld = keyDown(SDLK_s, SDL_SCANCODE_S, KMOD_NONE, true);
  const struct {
    const char* name;
    std::vector<SDL_Event> filler;  // pushed 100 times
    // What one round of filler comes out as. The held-key row gives a plain 's' although its
    // fillers are repeats, so it relies on the comparison below ignoring the repeat flag.
    KeyText fillerKey;
    std::vector<SDL_Event> then;
    std::vector<KeyText> expected;  // what comes out besides the filler, in order
  } rows[] = {
      {"Escape after typing", {textInput("z")}, one('z'), {escape}, {singleKey(EscapeKey)}},
      {"Escape, then the close button", {textInput("z")}, one('z'), {escape, quitEvent()},
       {singleKey(EscapeKey), extendedKey('k')}},
      {"the close button, then Escape", {textInput("z")}, one('z'), {windowEvent(SDL_WINDOWEVENT_CLOSE), escape},
       {extendedKey('k'), singleKey(EscapeKey)}},
      {"the close button after a queue of Escapes", {escape}, singleKey(EscapeKey), {quitEvent()},
       {extendedKey('k')}},
      {"a press after a held key's repeats", {sHeld, textInput("s")}, one('s'),
       {keyDown(SDLK_a, SDL_SCANCODE_A), textInput("a")}, {one('a')}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (int i = 0; i < 100; ++i) {
      // Copies each event, since the row is const and SDL_PushEvent wants a pointer it may write
      // through.
      for (SDL_Event e : row.filler) ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    for (SDL_Event e : row.then) ASSERT_EQ(SDL_PushEvent(&e), 1);
    std::vector<KeyText> others;
    int fillers = 0;
    for (KeyText key; (key = window->readKey()).length != 0;) {
      // Fillers count only until the first other key. A 'z' coming out after the Escape would land
      // in others and fail the comparison, which is how the order is checked.
      if (key == row.fillerKey && others.empty()) {
        ++fillers;
      } else {
        others.push_back(key);
      }
    }
    EXPECT_EQ(describe(others), describe(row.expected));
    // Guards against a queue that makes room for the late keys by throwing out everything typed
    // earlier.
    EXPECT_GT(fillers, 0);
  }
}

// A held S or L, as SDL reports it: one save or load for the press, none for its repeats.
TEST_F(DummySdlWindow, AHeldFileKeyActsOnce) {
  ViewerRig rig;
  ASSERT_TRUE(rig.ready());
  // A folder that does not exist: each save or load fails at once and says so in a line.
  rig.v().worldFile.fileName = "/nonexistent-isoterra-folder/TestMap.map";
  const struct {
    const char* name;
    SDL_Keycode sym;
    SDL_Scancode scancode;
    const char* text;
  } rows[] = {{"S", SDLK_s, SDL_SCANCODE_S, "s"}, {"L", SDLK_l, SDL_SCANCODE_L, "l"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new file for each row, so the lines counted below belong to this key alone.
    std::FILE* lines = std::tmpfile();
    ASSERT_NE(lines, nullptr);
    rig.v().worldFile.diagnostics = lines;
    std::vector<SDL_Event> events = {keyDown(row.sym, row.scancode), textInput(row.text)};
    // Each repeat is a key-down and a text, as SDL sends them while a key is held. These five must
    // add no attempt.
    for (int i = 0; i < 5; ++i) {
      events.push_back(keyDown(row.sym, row.scancode, KMOD_NONE, true));
      events.push_back(textInput(row.text));
    }
    events.push_back(keyUp(row.sym, row.scancode));
    // Pressed again after the release: a second press acts again.
    events.push_back(keyDown(row.sym, row.scancode));
    events.push_back(textInput(row.text));
    for (SDL_Event& e : events) ASSERT_EQ(SDL_PushEvent(&e), 1);
    const std::uint64_t editsBefore = rig.v().gridEdits;
    // The events hold seven keys: one press, five repeats and a second press. Ten polls take them
    // all, and the last ones find the queue empty, which must not end the session either.
    for (int i = 0; i < 10; ++i) {
      PendingCamera pending;
      EXPECT_FALSE(runKeyCommand(rig.v(), *window, pending).ended);
    }
    std::rewind(lines);
    int failures = 0;
    // Each failed attempt writes one line, so counting line ends counts the attempts.
    for (int c; (c = std::fgetc(lines)) != EOF;) failures += c == '\n';
    std::fclose(lines);
    // The file is closed by now, so the viewer must not keep the pointer to it.
    rig.v().worldFile.diagnostics = nullptr;
    EXPECT_EQ(failures, 2) << "one attempt for each press";
    if (row.sym == SDLK_l) {
      // A load counts as a grid edit even when it fails, so two presses raise the counter by two.
      // Saving is not checked for this.
      EXPECT_EQ(rig.v().gridEdits - editsBefore, 2u);
    }
  }
}

// Follows the framebuffer's changed flag, which drawing sets and showing the picture clears. That
// makes it possible to tell when the window shows something without looking at a screen.
TEST_F(DummySdlWindow, FramesNestAndTitlesAreCut) {
  Framebuffer& fb = window->framebuffer();
  ASSERT_EQ(fb.width, 64);
  ASSERT_EQ(fb.height, 32);
  window->beginFrame();
  window->beginFrame();
  clearWindow(fb);
  window->endFrame();
  EXPECT_TRUE(fb.changed) << "an inner endFrame shows nothing";
  window->endFrame();
  EXPECT_FALSE(fb.changed) << "the outermost endFrame shows the frame";
  plotPixel(fb, 1, 1, 0xFFFFFFFFu);
  EXPECT_TRUE(fb.changed);
  // Called for its side effect; the key it returns does not matter here.
  window->readKey();
  EXPECT_FALSE(fb.changed) << "a key poll shows plots made outside a frame";
  plotPixel(fb, 2, 1, 0xFFFFFFFFu);
  window->beginFrame();
  window->readKey();
  EXPECT_TRUE(fb.changed) << "nothing is shown inside a frame";
  window->endFrame();
  plotPixel(fb, 3, 1, 0xFFFFFFFFu);
  const std::string longTitle(300, 'x');
  window->setWindowTitle(longTitle.c_str());
  EXPECT_FALSE(fb.changed) << "a title change shows plots made outside a frame";
  SDL_Window* sdlWindow = onlyWindow();
  ASSERT_NE(sdlWindow, nullptr);
  // The 300 characters are cut to 127.
  EXPECT_EQ(std::string(SDL_GetWindowTitle(sdlWindow)), std::string(127, 'x'));
  window->setWindowTitle("\xff\xe9");
  // Each byte above 127 becomes two in UTF-8: ff turns into c3 bf and e9 into c3 a9. Passed on
  // unchanged, the two bytes would not be valid UTF-8.
  EXPECT_EQ(std::string(SDL_GetWindowTitle(sdlWindow)), "\xc3\xbf\xc3\xa9") << "8-bit titles go over as Latin-1";
}

// Whether a new window has focus is the driver's choice (SDL 2.32's dummy driver gives it, 2.26's
// does not); a hidden window has none on either, while SDL still holds a pointer inside it.
TEST_F(DummySdlWindow, NoPointerWithoutFocus) {
  SDL_Window* sdlWindow = onlyWindow();
  ASSERT_NE(sdlWindow, nullptr);
  SDL_HideWindow(sdlWindow);
  SDL_WarpMouseInWindow(sdlWindow, 10, 5);
  // Lets SDL work through the hide and the warp before its state is read.
  SDL_PumpEvents();
  // These two asserts establish the situation to be tested: no focus, yet a position SDL still
  // reports. Without them the -1 values below could come from some other cause.
  ASSERT_NE(SDL_GetKeyboardFocus(), sdlWindow);
  int x = 0;
  int y = 0;
  SDL_GetMouseState(&x, &y);
  ASSERT_EQ(x, 10) << "SDL itself still reports the pointer";
  const MouseState hidden = window->readMouse();
  EXPECT_EQ(hidden.x, -1);
  EXPECT_EQ(hidden.y, -1);
  EXPECT_EQ(hidden.buttons, -1);
  SDL_ShowWindow(sdlWindow);
  SDL_PumpEvents();
  // The second half runs only if the driver gives the shown window both keyboard and pointer
  // focus; otherwise there is nothing to compare. The pointer has not moved since the warp, so 10
  // and 5 are expected again.
  if (SDL_GetKeyboardFocus() == sdlWindow && SDL_GetMouseFocus() == sdlWindow) {
    const MouseState shown = window->readMouse();
    EXPECT_EQ(shown.x, 10);
    EXPECT_EQ(shown.y, 5);
    EXPECT_EQ(shown.buttons, 0);
  }
}
}  // namespace
