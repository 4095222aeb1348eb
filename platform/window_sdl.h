// The SDL2 window backend, the one place that knows SDL: the framebuffer shown through the
// cheapest path the machine has, SDL's key and text events translated into our key texts,
// the pointer and buttons.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/window.h"

// Declared, not included, so that only window_sdl.cpp and the tests that build events see SDL.
union SDL_Event;

// How the framebuffer reaches the screen. Texture: a streaming texture drawn by SDL's default
// renderer, cheap on a GPU. WindowSurface: a copy into the window's own memory, which X11
// shows through shared memory; far cheaper when the renderer rasterises on the CPU, as a
// software GL (llvmpipe) does, spread over many threads. SoftwareRenderer: SDL's software
// renderer. Automatic takes the window surface when softwareRasteriser holds for the default
// renderer (or there is none), else the texture. The program always opens with Automatic;
// the others are there to be measured and tested.
enum class PresentPath { Automatic, Texture, WindowSurface, SoftwareRenderer };

// Null when the window cannot be opened; `error` then says why in our words, then SDL's.
std::unique_ptr<Window> openSdlWindow(int width, int height, std::string& error,
                                      PresentPath path = PresentPath::Automatic);

// The path an SDL window chose (never Automatic); Automatic for any other window.
PresentPath presentPathOf(const Window& window);

// Whether a renderer draws on the CPU: SDL's "software" renderer, or a GL renderer whose
// GL_RENDERER string names a software rasteriser ("llvmpipe (LLVM 15.0.6, 256 bits)").
bool softwareRasteriser(const char* rendererName, const char* glRendererName);

// What the key translation carries from one event to the next.
struct SdlKeyState {
  // The digit whose text event belongs to the keypad key just pressed, so it is not also
  // typed; 0 when none is due.
  std::uint8_t keypadTextDue = 0;
  // A window close was just queued; the quit event SDL sends after it is the same click.
  bool closeQueued = false;
  // The key just pressed is a held key's auto-repeat, and so is its text event.
  bool textRepeated = false;
};

// One SDL text event may carry a whole committed string.
constexpr int MaxKeysPerEvent = 32;

// The keys that one SDL event gives the key queue, in order, into `out` (room for
// MaxKeysPerEvent); returns how many. Printable ASCII comes only from text events, so every
// layout types its own characters; Escape, Enter, Backspace, Tab and the extended keys come
// from key-down events. A key-down that SDL marks as a repeat, and the text right after it,
// give repeated keys. Call for every event, in SDL's order.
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
