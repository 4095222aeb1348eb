// The headless window: the same framebuffer and drawing as the real one; showing does
// nothing, keys and the pointer are set from outside, and titles are recorded.
#pragma once
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "platform/window.h"

class HeadlessWindow : public Window {
 public:
  HeadlessWindow(int width, int height);
  ~HeadlessWindow() override;
  HeadlessWindow(const HeadlessWindow&) = delete;
  HeadlessWindow& operator=(const HeadlessWindow&) = delete;

  Framebuffer& framebuffer() override { return fb_; }
  void beginFrame() override { ++holdDepth_; }
  void endFrame() override {
    if (holdDepth_ > 0) --holdDepth_;
    if (holdDepth_ == 0) ++framesShown_;
  }
  void setWindowTitle(const char* text) override;
  KeyText readKey() override;
  MouseState readMouse() override { return mouse_; }

  void pushKey(const KeyText& key) { keys_.push_back(key); }
  void setMouse(const MouseState& mouse) { mouse_ = mouse; }
  int holdDepth() const { return holdDepth_; }
  std::size_t keysWaiting() const { return keys_.size(); }
  const char* lastTitle() const { return lastTitle_; }
  long titleCount() const { return titleCount_; }
  // How many frames a real window would have shown: outermost endFrame calls.
  long framesShown() const { return framesShown_; }

  // Every title as the window shows it, one per line, streamed to `file` (not owned).
  void recordTitlesTo(std::FILE* file) { titleFile_ = file; }
  // Every title kept in memory, for tests.
  void recordTitlesIn(std::vector<std::string>* titles) { titleLog_ = titles; }

 private:
  Framebuffer fb_;
  std::uint32_t* storage_ = nullptr;
  int holdDepth_ = 0;
  std::deque<KeyText> keys_;
  MouseState mouse_;
  char lastTitle_[TitleLimit + 1] = {0};
  long titleCount_ = 0;
  long framesShown_ = 0;
  std::FILE* titleFile_ = nullptr;
  std::vector<std::string>* titleLog_ = nullptr;
};
