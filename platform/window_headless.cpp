#include "platform/window_headless.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

HeadlessWindow::HeadlessWindow(int width, int height) {
  const std::size_t bytes = sizeof(std::uint32_t) * static_cast<std::size_t>(width) * height;
  storage_ = static_cast<std::uint32_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
  // Without it the framebuffer stays 0 x 0, so nothing is drawn through null; callers check ready().
  if (storage_ == nullptr) return;
  fb_.pixels = storage_;
  fb_.width = width;
  fb_.height = height;
  fb_.stride = width;
  // A fresh window holds undefined pixels on a real screen; zero keeps runs repeatable.
  std::memset(storage_, 0, bytes);
}

HeadlessWindow::~HeadlessWindow() { std::free(storage_); }

void HeadlessWindow::setWindowTitle(const char* text) {
  std::size_t n = std::strlen(text);
  if (n > static_cast<std::size_t>(TitleLimit)) n = TitleLimit;
  std::memcpy(lastTitle_, text, n);
  lastTitle_[n] = '\0';
  ++titleCount_;
  if (titleFile_ != nullptr) {
    std::fwrite(lastTitle_, 1, n, titleFile_);
    std::fputc('\n', titleFile_);
  }
  if (titleLog_ != nullptr) titleLog_->emplace_back(lastTitle_, n);
}

KeyText HeadlessWindow::readKey() {
  if (keys_.empty()) return KeyText{};
  const KeyText key = keys_.front();
  keys_.pop_front();
  return key;
}
