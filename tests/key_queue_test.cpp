// The windows' key queue: order kept across the ring's end, and a full queue that gives up what
// matters least, so that Escape and the close button always get through. The pointer's press
// latch: a click shorter than a pass counts once.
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
// Presses noted between two polls, the pointer as the poll finds it, and what that poll and the
// next report.
TEST(PressLatch, AClickBetweenTwoPollsCountsOnceWhereItWasPressed) {
  struct Press {
    std::int32_t x, y, buttons;
  };
  const struct {
    const char* name;
    std::vector<Press> presses;
    MouseState now, want;
  } rows[] = {
      {"a click let go", {{900, 100, 1}}, {950, 120, 0}, {900, 100, 1}},
      {"a click, then the pointer left the window", {{900, 100, 1}}, {-1, -1, -1}, {900, 100, 1}},
      {"a held button reports as it is", {{900, 100, 1}}, {910, 105, 1}, {910, 105, 1}},
      {"a right click beside a held left one", {{10, 20, 2}}, {30, 40, 1}, {10, 20, 3}},
      {"two clicks: both, at the first one's place", {{10, 20, 1}, {50, 60, 4}}, {70, 80, 0}, {10, 20, 5}},
      {"no press: the pointer as it is", {}, {5, 6, 0}, {5, 6, 0}},
      {"no press and no pointer", {}, {-1, -1, -1}, {-1, -1, -1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PressLatch latch;
    for (const Press& p : row.presses) notePress(latch, p.x, p.y, p.buttons);
    const MouseState first = takeMouse(latch, row.now);
    EXPECT_EQ(first.x, row.want.x);
    EXPECT_EQ(first.y, row.want.y);
    EXPECT_EQ(first.buttons, row.want.buttons);
    const MouseState next = takeMouse(latch, row.now);
    EXPECT_EQ(next.x, row.now.x);
    EXPECT_EQ(next.y, row.now.y);
    EXPECT_EQ(next.buttons, row.now.buttons);
  }
}
}  // namespace
