// The isometric draw order: the columns around the camera with their screen anchors, back
// to front, computed once at start-up.
#pragma once
#include "viewer/view_state.h"

void buildDrawOrderTable(DrawOrderTable& table);
