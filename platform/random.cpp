/*
 * Restarts the engine from the fixed seed or the clock.
 */
#include "platform/random.h"

void reseedRandom(Random& random, const Clock& clock) {
  if (random.seedFixed) {
    random.engine.seed(random.fixedSeed);
    return;
  }
  random.engine.seed(clockNanoseconds(clock));
}
