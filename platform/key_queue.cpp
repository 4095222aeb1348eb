/*
 * Keeps input between polls: a ring that gives up its least important key when full, and a latch
 * for mouse presses already let go. `slot` maps an age, 0 being the oldest, to a ring place.
 */
#include "platform/key_queue.h"

namespace {
int keepRank(const KeyText& key) {
  if (isCloseRequest(key)) return 3;
  if (key == singleKey(EscapeKey)) return 2;
  return key.repeated ? 0 : 1;
}

int slot(const KeyQueue& queue, int i) { return (queue.head + i) % KeyQueueCapacity; }
}  // namespace

void pushKey(KeyQueue& queue, const KeyText& key) {
  if (queue.count == KeyQueueCapacity) {
    int at = -1;
    int least = keepRank(key);
    for (int i = queue.count - 1; i >= 0; --i) {
      const int rank = keepRank(queue.keys[slot(queue, i)]);
      // Strictly less, from the newest back: among equals the newest goes, and a key outranking
      // none is itself dropped.
      if (rank < least) {
        least = rank;
        at = i;
      }
    }
    if (at < 0) return;
    for (; at + 1 < queue.count; ++at) queue.keys[slot(queue, at)] = queue.keys[slot(queue, at + 1)];
    --queue.count;
  }
  queue.keys[slot(queue, queue.count)] = key;
  ++queue.count;
}

KeyText popKey(KeyQueue& queue) {
  if (queue.count == 0) return KeyText{};
  const KeyText key = queue.keys[queue.head];
  queue.head = slot(queue, 1);
  --queue.count;
  return key;
}

void notePress(PressLatch& latch, std::int32_t x, std::int32_t y, std::int32_t pressed) {
  if (pressed == 0 || x < 0 || y < 0) return;
  if (latch.buttons == 0) {
    latch.x = x;
    latch.y = y;
  }
  latch.buttons |= pressed;
}

MouseState takeMouse(PressLatch& latch, const MouseState& now) {
  const std::int32_t held = now.buttons > 0 ? now.buttons : 0;
  // With 3 latched and 1 still held, 2 was missed, so 3 is reported at the latched place.
  const std::int32_t missed = latch.buttons & ~held;
  MouseState mouse = now;
  if (missed != 0) mouse = MouseState{latch.x, latch.y, held | missed};
  latch = PressLatch{};
  return mouse;
}
