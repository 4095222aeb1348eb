// The web page backend: the framebuffer shown in the page's canvas, the title in the page's
// title and status line, the browser's key-downs translated into our key texts, the pointer
// over the canvas. It reaches the page through platform/page_bridge.h.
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
// NumLock says. A held key's repeats are marked as such, as the SDL window marks them. The empty
// text for any other key, and when Ctrl or Meta is held (the browser's own shortcuts).
KeyText webKey(const char* key, const char* code, bool repeat, bool controlOrMeta);
