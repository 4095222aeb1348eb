#include "platform/window_headless.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

HeadlessWindow::HeadlessWindow(int width, int height) {
  // Without it the framebuffer stays 0 x 0, so nothing is drawn through null; callers check ready().
  storage = allocateFramebuffer(fb, width, height);
}

HeadlessWindow::~HeadlessWindow() { std::free(storage); }

void HeadlessWindow::setWindowTitle(const char* text) {
  std::size_t n = std::strlen(text);
  if (n > static_cast<std::size_t>(TitleLimit)) n = TitleLimit;
  if (titleFile != nullptr) {
    std::fwrite(text, 1, n, titleFile);
    std::fputc('\n', titleFile);
  }
  if (titleLog != nullptr) titleLog->emplace_back(text, n);
}

KeyText HeadlessWindow::readKey() {
  if (keys.empty()) return KeyText{};
  const KeyText key = keys.front();
  keys.pop_front();
  return key;
}
