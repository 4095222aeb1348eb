/*
 * Keeps waiting keys in a ring: pushKey adds at the tail, dropping one key when full, and popKey
 * takes from the head.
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
    // Starting from the new key's own rank with a strict test, newest to oldest, means an equal
    // key is never displaced and the newest of the lowest rank goes.
    int least = keepRank(key);
    for (int i = queue.count - 1; i >= 0; --i) {
      const int rank = keepRank(queue.keys[slot(queue, i)]);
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
