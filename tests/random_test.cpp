// The random source's reseed from the clock it is given.
#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"
#include "platform/random.h"

namespace {
// A source without a fixed seed restarts from the clock it is given: the same simulated
// reading replays the same values, another reading gives others; a fixed seed wins.
TEST(RandomSource, ReseedFollowsTheClockGiven) {
  auto firstDraws = [](Random random, const Clock& clock) {
    reseedRandom(random, clock);
    std::vector<double> values;
    for (int i = 0; i < 4; ++i) values.push_back(nextRandom(random));
    return values;
  };
  Clock later = simulatedClock();
  sleepMs(later, 250);
  EXPECT_EQ(clockNanoseconds(simulatedClock()), 1000000000u);
  EXPECT_EQ(clockNanoseconds(later), 1250000000u);
  EXPECT_EQ(firstDraws(Random{}, simulatedClock()), firstDraws(Random{}, simulatedClock()));
  EXPECT_NE(firstDraws(Random{}, simulatedClock()), firstDraws(Random{}, later));
  EXPECT_EQ(firstDraws(randomWithFixedSeed(9), simulatedClock()), firstDraws(randomWithFixedSeed(9), later));
}
}  // namespace
