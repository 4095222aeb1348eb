// The uniform random source: a 64-bit Mersenne Twister, 53 random bits per draw, so every
// value r satisfies 0 <= r < 1. The program reseeds it from the clock; the headless runner
// fixes the seed so runs replay exactly.
#pragma once
#include <cstdint>
#include <random>

#include "platform/clock.h"

struct Random {
  std::mt19937_64 engine;
  bool seedFixed = false;
  std::uint64_t fixedSeed = 0;
};

inline Random randomWithFixedSeed(std::uint64_t seed) {
  Random random;
  random.seedFixed = true;
  random.fixedSeed = seed;
  random.engine.seed(seed);
  return random;
}

// Restarts the source: from the fixed seed when one is set, else from the clock's reading in
// nanoseconds, so a simulated clock replays too.
void reseedRandom(Random& random, const Clock& clock);

inline double nextRandom(Random& random) {
  return static_cast<double>(random.engine() >> 11) * 0x1.0p-53;
}
