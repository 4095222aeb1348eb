#include "platform/clock.h"

#include <chrono>
#include <thread>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>

namespace {
// The page's pause (web/page.js), which waits longer after a pass that showed nothing new and
// ends early on input; a plain timer where there is no page. The program resumes as after
// emscripten_sleep, through the runtime's callback wrapper, so that it ends when main returns.
EM_JS(void, pauseInPage, (int milliseconds), {
  Asyncify.handleSleep(function(wakeUp) {
    var resume = function() { callUserCallback(wakeUp); };
    var page = Module.isoterraPage;
    if (page) page.pause(milliseconds, resume); else setTimeout(resume, milliseconds);
  });
});
}  // namespace
#endif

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
  if (clock.simulated) return (1000 + static_cast<std::uint64_t>(clock.sleptMs)) * 1000000;
  return steadyNanoseconds();
}

void sleepMs(Clock& clock, int milliseconds) {
  clock.sleptMs += milliseconds;
  if (clock.simulated) return;
#ifdef __EMSCRIPTEN__
  // The page's only thread: the pause is the browser's turn to paint and to deliver input.
  pauseInPage(milliseconds);
#else
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
#endif
}
