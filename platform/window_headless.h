// The headless window: the same framebuffer and drawing as the real one; showing does
// nothing, keys and the pointer are set from outside, and titles and errors are recorded.
#pragma once
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "platform/window.h"

class HeadlessWindow : public Window {
 public:
  // Check ready() before use: the framebuffer's memory may not be had.
  HeadlessWindow(int width, int height);
  ~HeadlessWindow() override;
  HeadlessWindow(const HeadlessWindow&) = delete;
  HeadlessWindow& operator=(const HeadlessWindow&) = delete;

  bool ready() const { return storage != nullptr; }
  Framebuffer& framebuffer() override { return fb; }
  // Nothing is shown, so a hold has nothing to hold back.
  void beginFrame() override {}
  void endFrame() override {}
  void setWindowTitle(const char* text) override;
  KeyText readKey() override;
  MouseState readMouse() override { return mouse; }
  void showError(const char* text) override { errorsShown.emplace_back(text); }

  void pushKey(const KeyText& key) { keys.push_back(key); }
  void setMouse(const MouseState& state) { mouse = state; }
  std::size_t keysWaiting() const { return keys.size(); }
  const std::vector<std::string>& errors() const { return errorsShown; }

  // Every title as the window shows it, one per line, streamed to `file` (not owned).
  void recordTitlesTo(std::FILE* file) { titleFile = file; }
  // Every title kept in memory, for tests.
  void recordTitlesIn(std::vector<std::string>* titles) { titleLog = titles; }

 private:
  Framebuffer fb;
  std::uint32_t* storage = nullptr;
  std::deque<KeyText> keys;
  MouseState mouse;
  std::FILE* titleFile = nullptr;
  std::vector<std::string>* titleLog = nullptr;
  std::vector<std::string> errorsShown;
};
