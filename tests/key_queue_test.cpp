// The windows' key queue: order kept across the ring's end, and a full queue that gives up what
// matters least, so that Escape and the close button always get through.
#include <gtest/gtest.h>

#include <vector>

#include "platform/key_queue.h"

namespace {
KeyText repeatOf(KeyText key) {
  key.repeated = true;
  return key;
}

std::vector<KeyText> drain(KeyQueue& queue) {
  std::vector<KeyText> got;
  for (KeyText k = popKey(queue); k.length != 0; k = popKey(queue)) got.push_back(k);
  return got;
}

TEST(KeyQueue, KeepsOrderAndWraps) {
  KeyQueue queue;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < KeyQueueCapacity - 1; ++i) pushKey(queue, singleKey(static_cast<std::uint8_t>('a' + i % 26)));
    for (int i = 0; i < KeyQueueCapacity - 1; ++i) {
      EXPECT_TRUE(popKey(queue) == singleKey(static_cast<std::uint8_t>('a' + i % 26))) << round << " " << i;
    }
    EXPECT_EQ(popKey(queue).length, 0);
  }
}

struct FullQueueCase {
  const char* what;
  KeyText fill;  // the key the queue is full of, after one older press
  KeyText key;
  bool kept;  // the new key is in the queue, last
};

const FullQueueCase FullQueueCases[] = {
    {"a press behind presses is dropped", extendedKey('M'), singleKey('x'), false},
    {"a repeat behind presses is dropped", extendedKey('M'), repeatOf(singleKey('x')), false},
    {"Escape behind presses is kept", extendedKey('M'), singleKey(EscapeKey), true},
    {"the close button behind presses is kept", extendedKey('M'), extendedKey('k'), true},
    {"a press behind repeats is kept", repeatOf(extendedKey('M')), singleKey('x'), true},
    {"a repeat behind repeats is dropped", repeatOf(extendedKey('M')), repeatOf(extendedKey('K')), false},
    {"Escape behind repeats is kept", repeatOf(extendedKey('M')), singleKey(EscapeKey), true},
    {"the close button behind Escapes is kept", singleKey(EscapeKey), extendedKey('k'), true},
    {"Escape behind Escapes takes the older press's place", singleKey(EscapeKey), singleKey(EscapeKey), true},
};

TEST(KeyQueue, FullQueueGivesUpWhatMattersLeast) {
  for (const FullQueueCase& c : FullQueueCases) {
    KeyQueue queue;
    pushKey(queue, singleKey('a'));  // older than the flood; stays first unless it matters least
    for (int i = 1; i < KeyQueueCapacity; ++i) pushKey(queue, c.fill);
    pushKey(queue, c.key);
    const std::vector<KeyText> got = drain(queue);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(KeyQueueCapacity)) << c.what;
    EXPECT_EQ(got.back() == c.key && got.back().repeated == c.key.repeated, c.kept) << c.what;
    if (c.kept && !(c.fill == singleKey(EscapeKey))) {
      EXPECT_TRUE(got.front() == singleKey('a')) << c.what;
    }
  }
}

TEST(KeyQueue, AFloodOfEscapesStillEnds) {
  KeyQueue queue;
  for (int i = 0; i < KeyQueueCapacity + 3; ++i) pushKey(queue, singleKey(EscapeKey));
  int escapes = 0;
  for (const KeyText& k : drain(queue)) escapes += k == singleKey(EscapeKey);
  EXPECT_EQ(escapes, KeyQueueCapacity);
}
}  // namespace
