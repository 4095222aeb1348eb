// The midpoint circle's walk along one octant, shared by the circle outline and the hills'
// discs so that both trace the same circle.
#pragma once

// Calls visit(x, y) for each step of the octant from (0, radius) to the diagonal, x rising by
// one a step: the other seven octants are the caller's mirror images of each point.
template <class Visit>
void walkCircleOctant(int radius, Visit&& visit) {
  int x = 0;
  int y = radius;
  int d = 1 - radius;  // (5 - 4r) / 4 rounded, for every integer r
  visit(x, y);
  while (x < y) {
    ++x;
    if (d < 0) {
      d += 2 * x + 1;
    } else {
      --y;
      d += 2 * (x - y) + 1;
    }
    visit(x, y);
  }
}
