// The SDL2 window backend, the one place that knows SDL: a streaming texture shown once per
// frame, SDL's key and text events translated into our key texts, the pointer and buttons.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/window.h"

// Declared, not included, so that only window_sdl.cpp and the tests that build events see SDL.
union SDL_Event;

// Null when the window cannot be opened; `error` then says why in our words, then SDL's.
std::unique_ptr<Window> openSdlWindow(int width, int height, std::string& error);

// What the key translation carries from one event to the next.
struct SdlKeyState {
  // The digit whose text event belongs to the keypad key just pressed, so it is not also
  // typed; 0 when none is due.
  std::uint8_t keypadTextDue = 0;
  // A window close was just queued; the quit event SDL sends after it is the same click.
  bool closeQueued = false;
};

// One SDL text event may carry a whole committed string.
constexpr int MaxKeysPerEvent = 32;

// The keys that one SDL event gives the key queue, in order, into `out` (room for
// MaxKeysPerEvent); returns how many. Printable ASCII comes only from text events, so every
// layout types its own characters; Escape, Enter, Backspace, Tab and the extended keys come
// from key-down events. Call for every event, in SDL's order.
int translateSdlEvent(const SDL_Event& event, SdlKeyState& state, KeyText* out);

// The keypad's navigation keys by SDL scancode: 1-4 and 6-9 are End, Down, PgDn, Left,
// Right, Home, Up, PgUp whatever NumLock says (the digit's text event is then dropped).
// The empty text for every other scancode: the rest of the keypad types its text, if any.
KeyText keypadKey(int scancode);

// The pointer as readMouse reports it, from SDL's window-relative position and button mask:
// all -1 without input focus or with the pointer outside the window (SDL keeps reporting a
// dragged pointer beyond the edges while a button is held). A window stretched by the
// system maps back onto the framebuffer's pixels.
MouseState mouseFromSdl(bool focused, bool pointerInWindow, int x, int y, std::uint32_t sdlButtons,
                        int windowWidth, int windowHeight, int framebufferWidth, int framebufferHeight);
