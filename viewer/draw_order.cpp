#include "viewer/draw_order.h"

void buildDrawOrderTable(DrawOrderTable& table) { (void)table; }
