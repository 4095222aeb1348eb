// The windows' key queue: a fixed ring of key texts, shared by the SDL window and the page.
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
