// Every call the program makes into its browser page (web/page.js, and through it
// web/storage.js): the one place, with the page's scripts, that knows the browser. Outside a
// page (natively, or the tool under Node.js) there is no page: pageKeepsFiles() is false and
// nothing else here is called.
#pragma once
#include <cstddef>

// The words a page gives for a failed store or restore: one line's worth.
constexpr std::size_t PageWordsCapacity = 512;

// Whether the program runs in the page, where the world file is kept in the browser's storage.
bool pageKeepsFiles();

// Stores `size` bytes as the file `name` in the browser's storage, the browser running
// meanwhile; the old stored file stays whole until the new one is. True once stored; false
// with `words` saying why nothing changed.
bool pageStoreFile(const char* name, const void* bytes, std::size_t size, char (&words)[PageWordsCapacity]);

// Reads the stored file `name` into `bytes`, at most `capacity` of them, waiting as above.
// `got` is how many arrived (0 when nothing is stored); false with `words` when not all did.
bool pageRestoreFile(const char* name, void* bytes, std::size_t capacity, std::size_t& got,
                     char (&words)[PageWordsCapacity]);

// The frame loop's pause: the browser's turn, as long as the page says (longer for a still
// picture, shorter on input).
void pagePause(int milliseconds);

// At each poll for keys: a turn for the browser when the page says the program has gone
// without one too long.
void pageGiveTurnIfDue();

// The window's side: whether the page has a canvas; a frame of 0xFF'RGBA bytes shown; a title
// (8-bit text) shown; the next key-down's KeyboardEvent key and code as UTF-8 with its flags
// (bit 0 repeat, bit 1 Ctrl or Meta), false when none waits; whether the window still holds
// keys (the page's pause then stays short); the pointer in framebuffer pixels (x, y, buttons;
// all -1 outside the canvas), then the buttons pressed since the last read and where the first
// of them was (which the page then forgets); a failed save or load's line, shown in the page.
bool pageHasCanvas();
void pageShowFrame(const void* rgba, int width, int height);
void pageSetTitle(const char* text, int length);
bool pageTakeKeyDown(char* key, int keyCapacity, char* code, int codeCapacity, int& flags);
void pageKeysWaiting(bool waiting);
void pageReadPointer(int (&pointer)[6]);
void pageShowError(const char* text);
