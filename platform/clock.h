// The clock and the pause: a steady clock in the program, a simulated one in the headless
// runner, where seconds = 1 + slept milliseconds / 1000 and a pause only adds to that total.
#pragma once
#include <cstdint>

struct Clock {
  bool simulated = false;
  std::int64_t sleptMs = 0;
};

inline Clock simulatedClock() { return Clock{true, 0}; }

double clockSeconds(const Clock& clock);
// The same reading in whole nanoseconds: the steady clock's, or the simulated total's.
std::uint64_t clockNanoseconds(const Clock& clock);
void sleepMs(Clock& clock, int milliseconds);
// Nanoseconds of the steady clock, for seeding and for diagnostics.
std::uint64_t steadyNanoseconds();
