// The status line in the title, the minimap hit zone it tests and the frame counter.
#include "viewer/status_line.h"

#include <gtest/gtest.h>

#include <string>

#include "viewer_rig.h"

namespace {
constexpr const char* Tail = "   Total Tiles=8806 - 4403   ";
const std::string Head = "Highest Peak =60   Land : 47.68%     Qty of Land: 1000000    FPS=58";

// The world of the worked examples: peak 60, 1,000,000 land columns, 47.68 percent, 58 FPS.
void setExampleWorld(Viewer& viewer) {
  viewer.grid.highestPoint = 60;
  viewer.stats.landCount = 1000000;
  viewer.stats.landPercent = 47.68;
  viewer.counter.fpsValue = 58;
}

struct MouseCase {
  const char* name;
  MouseState mouse;
  const char* mousePart;  // from "     Mouse (" to the last button letter
  bool jumps;
  std::int32_t camX;  // the camera after a frame with this pointer (it starts at (7, 9))
  std::int32_t camY;
};

const MouseCase MouseCases[] = {
    {"no button inside", {700, 300, 0}, "     Mouse (700,300)  Buttons: ", false, 7, 9},
    {"left on the minimap", {900, 100, 1}, "     Mouse (900,100)  Buttons: L MiniMap! ", true, 180, 400},
    {"no pointer shows every button", {-1, -1, -1}, "     Mouse (-1,-1)  Buttons: LRM", false, 7, 9},
    {"x = 855 is not in the zone", {855, 100, 1}, "     Mouse (855,100)  Buttons: L", false, 7, 9},
    {"x = 856, y = 255 is", {856, 255, 1}, "     Mouse (856,255)  Buttons: L MiniMap! ", true, 4, 1020},
    {"y = 256 is not", {856, 256, 1}, "     Mouse (856,256)  Buttons: L", false, 7, 9},
    {"all three buttons, in order", {900, 100, 7}, "     Mouse (900,100)  Buttons: L MiniMap! RM", true, 180, 400},
    {"right and middle never hit", {900, 100, 6}, "     Mouse (900,100)  Buttons: RM", false, 7, 9},
    {"right alone", {10, 10, 2}, "     Mouse (10,10)  Buttons: R", false, 7, 9},
    {"middle alone", {10, 10, 4}, "     Mouse (10,10)  Buttons: M", false, 7, 9},
    {"higher bits add nothing", {10, 10, 8}, "     Mouse (10,10)  Buttons: ", false, 7, 9},
    {"left far right of the window", {1000000, 0, 1}, "     Mouse (1000000,0)  Buttons: L MiniMap! ", true,
     3996580, 0},
    {"left above the window", {900, -1000000, 1}, "     Mouse (900,-1000000)  Buttons: L MiniMap! ", true, 180,
     -4000000},
};

TEST(StatusLine, JoinsTheStatisticsTheMouseAndTheTable) {
  for (const MouseCase& row : MouseCases) {
    SCOPED_TRACE(row.name);
    ViewerRig rig;
    ASSERT_TRUE(rig.ready());
    setExampleWorld(rig.v());
    rig.view().camX = 7;
    rig.view().camY = 9;
    rig.v().mouse = row.mouse;
    buildStatusLine(rig.v());
    const std::string line = rig.v().statusLine.text;
    EXPECT_EQ(line, Head + row.mousePart + Tail);
    EXPECT_EQ(rig.v().statusLine.length, static_cast<int>(line.size()));
    EXPECT_EQ(minimapHit(row.mouse), row.jumps);
    // Building the text moves nothing; the frame makes the jump.
    EXPECT_EQ(rig.view().camX, 7);
    EXPECT_EQ(rig.view().camY, 9);
    ASSERT_FALSE(rig.frame(row.mouse).ended);
    EXPECT_EQ(rig.view().camX, row.camX);
    EXPECT_EQ(rig.view().camY, row.camY);
  }
}

TEST(StatusLine, ShowsTheLandShareAsSixteenSignificantDigits) {
  const struct {
    double percent;
    const char* text;
  } rows[] = {{47.68, "47.68"}, {0.0, "0"}, {0.07, "0.07000000000000001"}, {99.99, "99.98999999999999"}, {50.0, "50"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    ViewerRig rig;
    ASSERT_TRUE(rig.ready());
    rig.v().stats.landPercent = row.percent;
    rig.v().mouse = pointerAt(1, 2);
    buildStatusLine(rig.v());
    EXPECT_EQ(std::string(rig.v().statusLine.text),
              std::string("Highest Peak =0   Land : ") + row.text +
                  "%     Qty of Land: 0    FPS=0     Mouse (1,2)  Buttons: " + Tail);
  }
}

// Through the frame loop, so the title is what the window was given, cut as the window cuts.
TEST(StatusLine, TitleHoldsTheFirst127Characters) {
  const struct {
    const char* name;
    MouseState mouse;
    std::size_t fullLength;
    const char* titleEnd;
  } rows[] = {
      {"the 127-character line is whole", {700, 300, 0}, 127, "Buttons:    Total Tiles=8806 - 4403   "},
      {"the 138-character line is cut", {900, 100, 1}, 138, "Buttons: L MiniMap!    Total Tiles=880"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ViewerRig rig;
    ASSERT_TRUE(rig.ready());
    setExampleWorld(rig.v());
    // A period that has not ended keeps the 58 of the example.
    rig.v().counter.fpsDeadline = 1e9;
    ASSERT_FALSE(rig.frame(row.mouse).ended);
    const std::string line = rig.v().statusLine.text;
    ASSERT_EQ(line.size(), row.fullLength);
    ASSERT_EQ(rig.titles.size(), 1u);
    EXPECT_EQ(rig.titles[0], line.substr(0, 127));
    const std::string end = row.titleEnd;
    EXPECT_EQ(rig.titles[0].substr(127 - end.size()), end);
  }
}

TEST(StatusLine, TitleIsSetEveryFrameAndShowsTheJump) {
  ViewerRig rig;
  ASSERT_TRUE(rig.ready());
  // Dragging across the minimap moves the camera on every frame, before the key command.
  const MouseState drag[] = {{856, 0, 1}, {900, 10, 1}, {1365, 255, 1}, {1365, 255, 1}};
  const std::int32_t wantX[] = {4, 180, 2040, 2040};
  const std::int32_t wantY[] = {0, 40, 1020, 1020};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(rig.frame(drag[i]).ended);
    EXPECT_EQ(rig.view().camX, wantX[i]);
    EXPECT_EQ(rig.view().camY, wantY[i]);
  }
  ASSERT_EQ(rig.titles.size(), 4u);
  EXPECT_EQ(rig.titles[2], rig.titles[3]);
  // The first second of the loop shows no frame rate yet.
  for (const std::string& title : rig.titles) EXPECT_NE(title.find("    FPS=0     Mouse ("), std::string::npos);
}

// Each row: the simulated milliseconds between ticks, the tick at which the figure first
// changes and what it then shows: the passes from one period-ending pass (counted) to the next.
TEST(FrameCounter, FirstPeriodIsEmptyThenCountsPasses) {
  const struct {
    int stepMs;
    int firstChange;
    int value;
  } rows[] = {{1, 1001, 1001}, {500, 3, 3}, {1500, 1, 1}, {250, 5, 5}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stepMs);
    Clock clock = simulatedClock();
    FrameCounter counter;
    for (int tick = 0; tick <= row.firstChange; ++tick) {
      tickFrameCounter(counter, clock);
      if (tick < row.firstChange) {
        ASSERT_EQ(counter.fpsValue, 0) << "tick " << tick;
      } else {
        EXPECT_EQ(counter.fpsValue, row.value);
        EXPECT_EQ(counter.fpsFrameCount, 1);
      }
      sleepMs(clock, row.stepMs);
    }
  }
}
}  // namespace
