// The SDL2 window backend, the one place that knows SDL: a streaming texture shown once per
// frame, SDL's key and text events translated into our key texts, the pointer and buttons.
#pragma once
#include <memory>
#include <string>

#include "platform/window.h"

// Null, with SDL's reason in `error`, when the window cannot be opened.
std::unique_ptr<Window> openSdlWindow(int width, int height, std::string& error);
