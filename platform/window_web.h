// The web page backend, the one place besides the page's script that knows the browser: the
// framebuffer shown in the page's canvas, the title in the page's title and status line, the
// browser's key-downs translated into our key texts, the pointer over the canvas.
#pragma once
#include <memory>
#include <string>

#include "platform/window.h"

// Null when the page has no canvas to show the framebuffer in; `error` then says why. Only in
// a build for the browser.
std::unique_ptr<Window> openWebWindow(int width, int height, std::string& error);

// What one key-down gives the key queue, from the KeyboardEvent's `key` and `code`: printable
// ASCII from `key`, so that every layout types its own characters; Escape, Enter, Backspace and
// Tab as their bytes; the navigation and function keys as the extended keys the SDL window
// gives; keypad 1-4 and 6-9 by `code` as End, Down, PgDn, Left, Right, Home, Up, PgUp whatever
// NumLock says. A repeated S or L gives nothing, so that holding it does not queue saves or
// loads. The empty text for any other key, and when Ctrl or Meta is held (the browser's own
// shortcuts).
KeyText webKey(const char* key, const char* code, bool repeat, bool controlOrMeta);

// The key queue of the page, a fixed ring. When it is full, the newest of the keys that matter
// least makes room for a key that matters more, and the rest keep their order: Escape matters
// most, then a press, then a held key's repeat. So typing is lost only to typing, and a flood of
// keys cannot keep the program from ending.
constexpr int WebKeyQueueCapacity = 32;
struct WebKeyQueue {
  KeyText keys[WebKeyQueueCapacity];
  bool repeated[WebKeyQueueCapacity] = {};
  int head = 0;
  int count = 0;
};
void pushWebKey(WebKeyQueue& queue, const KeyText& key, bool repeated);
// The empty text when nothing waits.
KeyText popWebKey(WebKeyQueue& queue);
