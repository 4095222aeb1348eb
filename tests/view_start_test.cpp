// Where the program's start leaves the view, as its first frame shows it: the camera on the
// world's first column with no scroll, and the camera's ring around that column on the minimap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "platform/framebuffer.h"
#include "viewer_rig.h"
#include "world/layout.h"

namespace {
// The ring the scene draws around the camera on the minimap.
constexpr std::uint32_t RingColour = 0xFFFF0000u;
constexpr int RingRadius = 7;

TEST(ViewStart, TheFirstFrameShowsTheCameraAtTheFirstColumnWithItsRing) {
  ViewerRig rig;
  ASSERT_TRUE(rig.ready());
  // The run makes a minimap of its own; the program has none before it.
  releaseImage(rig.v().minimap);
  rig.v().minimap = nullptr;
  ASSERT_FALSE(startWorld(rig.v(), rig.window, rig.services).ended);
  ASSERT_FALSE(rig.frame(noPointer()).ended);
  EXPECT_EQ(rig.view().camX, 0);
  EXPECT_EQ(rig.view().camY, 0);
  EXPECT_EQ(rig.view().scrollX, 0);
  EXPECT_EQ(rig.view().scrollY, 0);

  // Every ring pixel on the minimap lies on the circle around its top-left corner, column
  // (0, 0), and the ring shows there.
  Framebuffer& fb = rig.window.framebuffer();
  int ringPixels = 0;
  for (int y = 0; y < MinimapHeight; ++y) {
    const std::uint32_t* row = framebufferRow(fb, y);
    for (int x = MinimapLeft; x < WindowWidth; ++x) {
      if (row[x] != RingColour) continue;
      ++ringPixels;
      const double distance = std::hypot(x - MinimapLeft, y);
      EXPECT_NEAR(distance, RingRadius, 1.0) << x << "," << y;
    }
  }
  EXPECT_GE(ringPixels, RingRadius);
  EXPECT_EQ(framebufferRow(fb, 0)[MinimapLeft + RingRadius], RingColour);
  EXPECT_EQ(framebufferRow(fb, RingRadius)[MinimapLeft], RingColour);
}
}  // namespace
