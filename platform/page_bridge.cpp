/*
 * Carries file, pause, frame, key and pointer calls to the page's JavaScript object under
 * Emscripten, and gives fixed answers for having no page elsewhere. Storing, restoring, pausing
 * and giving a turn suspend the program until a promise or timer wakes it; the other calls return
 * at once. pageKeepsFiles and pageHasCanvas can be asked without a page object, while storing,
 * showing a frame or reading input use that object unchecked, so the questions come first.
 */
#include "platform/page_bridge.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>

namespace {
// The page's object is Module.isoterraPage (web/page.js). The calls that wait suspend the
// program through Asyncify (each is named in ASYNCIFY_IMPORTS, cmake/web.cmake) and resume it
// through the runtime's callback wrapper, so that it ends when main returns.
EM_JS(int, jsPageKeepsFiles, (), { return Module.isoterraPage && Module.isoterraPage.storeWorld ? 1 : 0; });
EM_JS(int, jsPageStoreFile, (const char* name, const void* bytes, std::size_t size, char* words, int capacity), {
  return Asyncify.handleSleep(function(wakeUp) {
    // Gives a view into the program's memory, not a copy, and takes HEAPU8 afresh at each call
    // because growing the memory replaces it.
    var read = function(at, length) { return HEAPU8.subarray(bytes + at, bytes + at + length); };
    Module.isoterraPage.storeWorld(UTF8ToString(name), size, read).then(function(failure) {
      // Written before the wake-up, as the program reads the text as soon as it resumes;
      // stringToUTF8 cuts it to the capacity.
      if (failure) stringToUTF8(failure, words, capacity);
      callUserCallback(function() { wakeUp(failure ? 0 : 1); });
    });
  });
});
// The bytes that arrived, or -1 - that count when the restore failed part-way or at the start.
EM_JS(double, jsPageRestoreFile,
      (const char* name, void* bytes, std::size_t capacity, char* words, int wordsCapacity), {
  return Asyncify.handleSleep(function(wakeUp) {
    var got = 0;
    var write = function(at, piece) {
      // A piece reaching past the buffer is cut: 30 bytes at 90 with a capacity of 100 store 10.
      var length = Math.max(0, Math.min(piece.length, capacity - at));
      HEAPU8.set(length === piece.length ? piece : piece.subarray(0, length), bytes + at);
      // The furthest end reached, not a sum, so a piece sent twice is not counted twice.
      got = Math.max(got, at + length);
    };
    Module.isoterraPage.restoreWorld(UTF8ToString(name), write).then(function(found) {
      if (found.words) stringToUTF8(found.words, words, wordsCapacity);
      // The extra -1 keeps a failure with nothing received apart from an empty success: 0 bytes
      // give -1, and 40 give -41.
      callUserCallback(function() { wakeUp(found.size < 0 ? -1 - got : got); });
    });
  });
});
EM_JS(void, jsPagePause, (int milliseconds), {
  Asyncify.handleSleep(function(wakeUp) {
    var resume = function() { callUserCallback(wakeUp); };
    var page = Module.isoterraPage;
    // Without a page object a plain timer still ends the pause.
    if (page) page.pause(milliseconds, resume); else setTimeout(resume, milliseconds);
  });
});
EM_JS(int, jsPageTurnDue, (), { return Module.isoterraPage && Module.isoterraPage.turnDue() ? 1 : 0; });
EM_JS(void, jsPageGiveTurn, (), {
  Asyncify.handleSleep(function(wakeUp) {
    // Even a delay of 0 returns to the browser's event loop, so waiting events can run before the
    // program goes on.
    setTimeout(function() {
      Module.isoterraPage.turnTaken();
      callUserCallback(wakeUp);
    }, 0);
  });
});
EM_JS(int, jsPageHasCanvas, (), { return Module.isoterraPage && Module.isoterraPage.canvas ? 1 : 0; });
// Passes the whole heap and the frame's address in it, so no pixels are copied on the way.
EM_JS(void, jsPageShowFrame, (const void* rgba, int width, int height),
      { Module.isoterraPage.showFrame(HEAPU8, rgba, width, height); });
EM_JS(void, jsPageSetTitle, (const char* text, int length), {
  // Our text is 8-bit; each byte is its Latin-1 character.
  var s = "";
  for (var i = 0; i < length; ++i) s += String.fromCharCode(HEAPU8[text + i]);
  Module.isoterraPage.setTitle(s);
});
// Flag bit 1 is a repeat and bit 2 Control or Meta, so both give 3. The shift turns a byte address
// into an index of 32-bit values. Without an event it returns 0 and writes nothing.
EM_JS(int, jsPageTakeKeyDown, (char* key, int keyCapacity, char* code, int codeCapacity, int* flags), {
  var event = Module.isoterraPage.takeKeyDown();
  if (!event) return 0;
  stringToUTF8(event.key, key, keyCapacity);
  stringToUTF8(event.code, code, codeCapacity);
  HEAP32[flags >> 2] = (event.repeat ? 1 : 0) | (event.controlOrMeta ? 2 : 0);
  return 1;
});
EM_JS(void, jsPageKeysWaiting, (int waiting), { Module.isoterraPage.keysWaiting = waiting != 0; });
// Fills six ints in a fixed order, then clears `pressed` on the page so that a press is handed
// over once.
EM_JS(void, jsPageReadPointer, (int* out), {
  var p = Module.isoterraPage.pointer;
  HEAP32[out >> 2] = p.x;
  HEAP32[(out >> 2) + 1] = p.y;
  HEAP32[(out >> 2) + 2] = p.buttons;
  HEAP32[(out >> 2) + 3] = p.pressed;
  HEAP32[(out >> 2) + 4] = p.pressX;
  HEAP32[(out >> 2) + 5] = p.pressY;
  p.pressed = 0;
});
EM_JS(void, jsPageShowError, (const char* text), { Module.isoterraPage.showError(UTF8ToString(text)); });
}  // namespace

bool pageKeepsFiles() { return jsPageKeepsFiles() != 0; }

bool pageStoreFile(const char* name, const void* bytes, std::size_t size, char (&words)[PageWordsCapacity]) {
  // Emptied first, so the text is a valid empty string when the page reports no failure.
  words[0] = '\0';
  return jsPageStoreFile(name, bytes, size, words, static_cast<int>(sizeof words)) != 0;
}

bool pageRestoreFile(const char* name, void* bytes, std::size_t capacity, std::size_t& got,
                     char (&words)[PageWordsCapacity]) {
  words[0] = '\0';
  // A double holds byte counts beyond the range of a 32-bit int exactly.
  const double result = jsPageRestoreFile(name, bytes, capacity, words, static_cast<int>(sizeof words));
  // Undoes the failure coding: -41 gives 40 bytes, so `got` is meaningful after a failure too.
  got = static_cast<std::size_t>(result < 0 ? -1 - result : result);
  return result >= 0;
}

void pagePause(int milliseconds) { jsPagePause(milliseconds); }

void pageGiveTurnIfDue() {
  // Asking does not suspend, so the program stops only when the page says that a turn is due.
  if (jsPageTurnDue() != 0) jsPageGiveTurn();
}

bool pageHasCanvas() { return jsPageHasCanvas() != 0; }
void pageShowFrame(const void* rgba, int width, int height) { jsPageShowFrame(rgba, width, height); }
void pageSetTitle(const char* text, int length) { jsPageSetTitle(text, length); }
bool pageTakeKeyDown(char* key, int keyCapacity, char* code, int codeCapacity, int& flags) {
  return jsPageTakeKeyDown(key, keyCapacity, code, codeCapacity, &flags) != 0;
}
void pageKeysWaiting(bool waiting) { jsPageKeysWaiting(waiting ? 1 : 0); }
void pageReadPointer(int (&pointer)[6]) { jsPageReadPointer(pointer); }
void pageShowError(const char* text) { jsPageShowError(text); }
#else
// No page: the world file is a file, and nothing shows in a page.
bool pageKeepsFiles() { return false; }
bool pageStoreFile(const char*, const void*, std::size_t, char (&words)[PageWordsCapacity]) {
  words[0] = '\0';
  return false;
}
bool pageRestoreFile(const char*, void*, std::size_t, std::size_t& got, char (&words)[PageWordsCapacity]) {
  got = 0;
  words[0] = '\0';
  return false;
}
void pagePause(int) {}
void pageGiveTurnIfDue() {}
bool pageHasCanvas() { return false; }
void pageShowFrame(const void*, int, int) {}
void pageSetTitle(const char*, int) {}
bool pageTakeKeyDown(char*, int, char*, int, int& flags) {
  flags = 0;
  return false;
}
void pageKeysWaiting(bool) {}
void pageReadPointer(int (&pointer)[6]) {
  // notePress and takeMouse read these values as no press and no button held.
  pointer[0] = pointer[1] = pointer[2] = pointer[4] = pointer[5] = -1;
  pointer[3] = 0;
}
void pageShowError(const char*) {}
#endif
