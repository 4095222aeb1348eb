// The frame loop allocates nothing once it runs: global operator new is replaced here to count
// every heap allocation, and frames after the first (drawing, status line, title, every kind of
// key command but the file ones, minimap clicks) must leave the count where it was.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/window_headless.h"
#include "viewer/viewer.h"

namespace {
std::atomic<long> heapAllocations{0};

void* countedAllocation(std::size_t size) {
  heapAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}

void* countedAlignedAllocation(std::size_t size, std::align_val_t alignment) {
  heapAllocations.fetch_add(1, std::memory_order_relaxed);
  void* p = nullptr;
  const std::size_t align = static_cast<std::size_t>(alignment) < sizeof(void*) ? sizeof(void*)
                                                                                  : static_cast<std::size_t>(alignment);
  return posix_memalign(&p, align, size == 0 ? 1 : size) == 0 ? p : nullptr;
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = countedAllocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = countedAllocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAllocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAllocation(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* p = countedAlignedAllocation(size, alignment)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  if (void* p = countedAlignedAllocation(size, alignment)) return p;
  throw std::bad_alloc();
}
// Every replacement above takes its memory from malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {
struct FrameInput {
  MouseState mouse;
  KeyText key;
};

TEST(FrameAllocationTest, FramesAfterTheFirstAllocateNothing) {
  ASSERT_EQ(chdir(ISOTERRA_SOURCE_DIR "/assets"), 0);
  auto viewer = std::make_unique<Viewer>();
  HeadlessWindow window(WindowWidth, WindowHeight);  // no title recording: that keeps strings
  Services services = replayServices(5);
  ASSERT_TRUE(prepareViewer(*viewer, stderr));
  for (const SpriteFile& sprite : SpriteFiles) {
    EXPECT_NE(viewer->images.slots[sprite.slot], nullptr) << sprite.path << " did not load; its blits go untested";
  }
  ASSERT_FALSE(startWorld(*viewer, window, services).ended);
  ASSERT_FALSE(runFrame(*viewer, window, services).ended);

  const FrameInput inputs[] = {
      {{-1, -1, -1}, {}},
      {{700, 300, 0}, singleKey('/')},
      {{700, 300, 0}, singleKey(' ')},
      {{1000, 100, 1}, {}},  // a minimap click
      {{1200, 200, 7}, extendedKey('M')},
      {{10, 690, 2}, extendedKey('P')},
      {{10, 690, 4}, extendedKey('Q')},
      {{0, 0, 0}, singleKey('f')},
      {{0, 0, 0}, singleKey('G')},
      {{0, 0, 0}, singleKey('t')},
      {{0, 0, 0}, singleKey('V')},
      {{0, 0, 0}, singleKey(',')},
      {{0, 0, 0}, singleKey('.')},
      {{0, 0, 0}, singleKey('a')},
      {{0, 0, 0}, singleKey('Z')},
      {{1365, 699, 31}, extendedKey('G')},
      {{856, 255, 1}, extendedKey('X')},
      {{5, 5, 0}, singleKey('q')},
  };
  // Only runFrame is counted: the test's own key queue grows by whole blocks now and then.
  // No gtest call inside the loop: a failure message would allocate.
  long allocated = 0;
  long firstAllocatingFrame = -1;
  long frame = 0;
  for (int round = 0; round < 40; ++round) {
    for (const FrameInput& input : inputs) {
      window.setMouse(input.mouse);
      if (input.key.length != 0) window.pushKey(input.key);
      const long start = heapAllocations.load();
      const RunEnd end = runFrame(*viewer, window, services);
      const long made = heapAllocations.load() - start;
      allocated += made;
      if (firstAllocatingFrame < 0 && (end.ended || made != 0)) firstAllocatingFrame = frame;
      ++frame;
    }
  }
  EXPECT_EQ(allocated, 0) << "first allocating (or ending) frame after the first: " << firstAllocatingFrame;
  EXPECT_EQ(firstAllocatingFrame, -1);
  releaseViewer(*viewer);
}
}  // namespace
