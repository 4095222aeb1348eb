// The windows' input queues, shared by the SDL window and the page: a fixed ring of key texts,
// and the pointer's presses between two polls.
#pragma once
#include "platform/window.h"

constexpr int KeyQueueCapacity = 32;

struct KeyQueue {
  KeyText keys[KeyQueueCapacity];
  int head = 0;
  int count = 0;
};

// When the queue is full, the newest of the keys that matter least makes room for a key that
// matters more, and the rest keep their order; else the new key goes. The close button matters
// most, then Escape, then a press, then a held key's repeat: typing is lost only to typing, an
// Escape only behind a queue of Escapes and closes, a close only behind closes, so a flood of
// keys never keeps the program from ending.
void pushKey(KeyQueue& queue, const KeyText& key);
// The empty text when nothing waits.
KeyText popKey(KeyQueue& queue);

// The buttons pressed since the last poll, so that a click let go before the next poll counts.
struct PressLatch {
  std::int32_t buttons = 0;  // bits as in MouseState
  std::int32_t x = -1;       // where the first of them was pressed, in framebuffer pixels
  std::int32_t y = -1;
};

// A press of the buttons in `pressed` with the pointer at (x, y).
void notePress(PressLatch& latch, std::int32_t x, std::int32_t y, std::int32_t pressed);

// The poll's result from the pointer as it is `now`: a button pressed since the last poll and
// already let go is reported down for this poll, at the place of its press; a held button and
// the pointer without a press report as they are. Empties the latch.
MouseState takeMouse(PressLatch& latch, const MouseState& now);
