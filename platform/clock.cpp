/*
 * Readings branch on the clock's simulated flag: simulated time moves only as sleepMs adds to
 * sleptMs, real time comes from the steady clock.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

#include "platform/page_bridge.h"

std::uint64_t steadyNanoseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

double clockSeconds(const Clock& clock) {
  if (clock.simulated) return 1.0 + static_cast<double>(clock.sleptMs) / 1000.0;
  return static_cast<double>(steadyNanoseconds()) * 1e-9;
}

std::uint64_t clockNanoseconds(const Clock& clock) {
  // Integer arithmetic keeps this exact: 250 ms slept gives 1250 * 1000000 = 1250000000 ns.
  if (clock.simulated) return (1000 + static_cast<std::uint64_t>(clock.sleptMs)) * 1000000;
  return steadyNanoseconds();
}

void sleepMs(Clock& clock, int milliseconds) {
  // Added before the branch, so a real clock also totals its requested pauses, though its readings
  // ignore them.
  clock.sleptMs += milliseconds;
  if (clock.simulated) return;
#ifdef __EMSCRIPTEN__
  // The page's only thread: the pause is the browser's turn to paint and to deliver input.
  pagePause(milliseconds);
#else
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
#endif
}
