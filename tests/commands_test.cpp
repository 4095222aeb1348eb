// The key table, the camera bounds test, the minimap jump and single-block edits.
#include "viewer/commands.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lock_holder.h"
#include "scratch_folder.h"
#include "viewer_rig.h"

namespace {
// The cast makes the character an unsigned byte first, so its value lies in 0 to 255 whether or
// not char is signed on the platform.
KeyText ascii(char c) { return singleKey(static_cast<std::uint8_t>(c)); }
// Takes the second byte of an extended key as a letter. Case matters to the caller: 'K' is Left
// and 'k' is the close button.
KeyText extended(char c) { return extendedKey(static_cast<std::uint8_t>(c)); }

// The view fields that the keys in these tests change. The tables fill it by position, so the
// order of the members is part of the tables: {1001, 499, 0, 0, 16, 3} reads as camera, scroll,
// edit level, brush. fieldsOf relies on the same order.
struct ViewFields {
  std::int32_t camX, camY, scrollX, scrollY, editLevel, brushKind;
};

ViewFields fieldsOf(const ViewState& v) {
  return {v.camX, v.camY, v.scrollX, v.scrollY, v.editLevel, v.brushKind};
}

// Compares field by field rather than as a whole, so a failure names the value that differs. It
// also holds the shown levels at 1 to 60, which no key used with it may move.
void expectFields(const ViewState& view, const ViewFields& want) {
  const ViewFields got = fieldsOf(view);
  EXPECT_EQ(got.camX, want.camX);
  EXPECT_EQ(got.camY, want.camY);
  EXPECT_EQ(got.scrollX, want.scrollX);
  EXPECT_EQ(got.scrollY, want.scrollY);
  EXPECT_EQ(got.editLevel, want.editLevel);
  EXPECT_EQ(got.brushKind, want.brushKind);
  EXPECT_EQ(view.lowestShownLevel, 1);
  EXPECT_EQ(view.highestShownLevel, 60);
}

// Bytes of the grid that are not 0, counted a block at a time against a zero block.
std::size_t nonZeroBytes(const BlockGrid& grid) {
  // Static, so the 64 KiB of zeros stay off the stack and are set up once.
  static const std::uint8_t zeros[1 << 16] = {};
  std::size_t count = 0;
  for (std::size_t at = 0; at < GridBytes; at += sizeof zeros) {
    // GridBytes is no multiple of the block: 4134 whole blocks cover 270925824 bytes and the last
    // step compares the remaining 3201. Without the shorter length, memcmp would read past the end
    // of the grid.
    const std::size_t n = GridBytes - at < sizeof zeros ? GridBytes - at : sizeof zeros;
    // Nearly the whole grid is zero in these tests, so most blocks end here and the byte loop runs
    // just for a block that holds something.
    if (std::memcmp(grid.cells + at, zeros, n) == 0) continue;
    for (std::size_t i = 0; i < n; ++i) count += grid.cells[at + i] != 0;
  }
  return count;
}

// What a tmpfile holds from its start.
std::string textOf(std::FILE* file) {
  // Output and input on one stream need a flush or a reposition between them. The read leaves the
  // position at the end of the file.
  std::fflush(file);
  std::rewind(file);
  std::string text;
  // The character is kept as an int, since a byte of 255 stored in a char could be taken for EOF.
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

// From the camera (1000, 500), scroll (0, 0), level 16, brush 3.
TEST(KeyCommand, EveryKeyOfTheTable) {
  // The arrows move the camera along both grid axes at once, while Home, End, Page Up and Page
  // Down move it along one. Up gives (1001, 499), which is Home's step in y and Page Up's step in
  // x together. Comma expects 26 because the brush steps down from 3, its lowest kind, and comes
  // round to the highest.
  const struct {
    const char* name;
    KeyText key;
    ViewFields want;
  } rows[] = {
      {"Home", extended('G'), {1000, 499, 0, 0, 16, 3}},
      {"Up", extended('H'), {1001, 499, 0, 0, 16, 3}},
      {"Page Up", extended('I'), {1001, 500, 0, 0, 16, 3}},
      {"Left", extended('K'), {999, 499, 0, 0, 16, 3}},
      {"Right", extended('M'), {1001, 501, 0, 0, 16, 3}},
      {"End", extended('O'), {999, 500, 0, 0, 16, 3}},
      {"Down", extended('P'), {999, 501, 0, 0, 16, 3}},
      {"Page Down", extended('Q'), {1000, 501, 0, 0, 16, 3}},
      {"lower-case extended letters act as capitals", extended('h'), {1001, 499, 0, 0, 16, 3}},
      {"comma", ascii(','), {1000, 500, 0, 0, 16, 26}},
      {"full stop", ascii('.'), {1000, 500, 0, 0, 16, 4}},
      {"A", ascii('A'), {1000, 500, 0, 0, 17, 3}},
      {"a", ascii('a'), {1000, 500, 0, 0, 17, 3}},
      {"Z", ascii('Z'), {1000, 500, 0, 0, 15, 3}},
      {"z", ascii('z'), {1000, 500, 0, 0, 15, 3}},
      {"T", ascii('T'), {1000, 500, 0, -1, 16, 3}},
      {"t", ascii('t'), {1000, 500, 0, -1, 16, 3}},
      {"V", ascii('V'), {1000, 500, 0, 1, 16, 3}},
      {"v", ascii('v'), {1000, 500, 0, 1, 16, 3}},
      {"F", ascii('F'), {1000, 500, -1, 0, 16, 3}},
      {"f", ascii('f'), {1000, 500, -1, 0, 16, 3}},
      {"G", ascii('G'), {1000, 500, 1, 0, 16, 3}},
      {"g", ascii('g'), {1000, 500, 1, 0, 16, 3}},
      {"Q does nothing", ascii('Q'), {1000, 500, 0, 0, 16, 3}},
      {"q does nothing", ascii('q'), {1000, 500, 0, 0, 16, 3}},
      {"no key", KeyText{}, {1000, 500, 0, 0, 16, 3}},
      {"an unbound key", ascii('x'), {1000, 500, 0, 0, 16, 3}},
      {"a lone 255", singleKey(255), {1000, 500, 0, 0, 16, 3}},
      {"an unbound extended key", extended('R'), {1000, 500, 0, 0, 16, 3}},
      {"extended g is Home, not the letter G", extended('g'), {1000, 499, 0, 0, 16, 3}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new rig for each row, so no row starts from what an earlier key left in the view.
    ViewerRig rig;
    ASSERT_TRUE(rig.ready());
    // Far from every edge of the grid, so the bounds test drops no step and a wrong step can't
    // hide behind it.
    rig.view().camX = 1000;
    rig.view().camY = 500;
    EXPECT_FALSE(rig.press(row.key).ended);
    expectFields(rig.view(), row.want);
  }
}

// The close button arrives as an extended lower-case 'k'. Other extended letters act as their
// capitals, so 'k' has to be told apart before the case is folded, or closing the window would
// move the camera left instead.
TEST(KeyCommand, EscapeAndTheCloseButtonEndTheProgram) {
  const struct {
    const char* name;
    KeyText key;
    bool ends;
  } rows[] = {
      {"Escape", singleKey(EscapeKey), true},
      {"close button", extended('k'), true},
      {"Left arrow is not the close button", extended('K'), false},
      {"q", ascii('q'), false},
      {"Q", ascii('Q'), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ViewerRig rig;
    ASSERT_TRUE(rig.ready());
    // Away from the edge, so that Left has room to show its step.
    rig.view().camX = 5;
    rig.view().camY = 5;
    // Through the whole frame loop: no other key and no pointer state ends it.
    const RunEnd end = rig.frame(pointerAt(10, 10), row.key);
    EXPECT_EQ(end.ended, row.ends);
    EXPECT_EQ(end.exitCode, 0);
    // Left takes x from 5 to 4. The keys that end the program and the unbound ones leave the
    // camera where it was.
    EXPECT_EQ(rig.view().camX, row.key == extended('K') ? 4 : 5);
    EXPECT_EQ(rig.window.keysWaiting(), 0u);
  }
}

// A held key's repeats act as its presses do, but for S and L, which act once a press.
TEST(KeyCommand, RepeatsActAsPressesButForSaveAndLoad) {
  ViewerRig rig;
  ASSERT_TRUE(rig.ready());
  // A folder that does not exist: each save or load fails at once and says so in a line.
  rig.v().worldFile.fileName = "/nonexistent-isoterra-folder/TestMap.map";
  std::FILE* lines = std::tmpfile();
  ASSERT_NE(lines, nullptr);
  rig.v().worldFile.diagnostics = lines;
  // The key is taken by value, so the mark is set on a copy and the caller's key stays a plain
  // press.
  auto repeatOf = [](KeyText key) {
    key.repeated = true;
    return key;
  };
  rig.view().camX = 1000;
  rig.view().camY = 500;
  EXPECT_FALSE(rig.press(repeatOf(extended('H'))).ended);
  EXPECT_FALSE(rig.press(repeatOf(ascii('.'))).ended);
  EXPECT_FALSE(rig.press(repeatOf(ascii('t'))).ended);
  // One step from each repeat: Up moves the camera from (1000, 500) to (1001, 499), the full stop
  // takes the brush from 3 to 4, and t takes the vertical scroll from 0 to -1.
  expectFields(rig.view(), {1001, 499, 0, -1, 16, 4});
  for (char c : {'s', 'S', 'l', 'L'}) EXPECT_FALSE(rig.press(repeatOf(ascii(c))).ended);
  // The position in the stream also counts text still in its buffer, so 0 means that no line was
  // written at all. It is read before the presses below add theirs.
  EXPECT_EQ(std::ftell(lines), 0L) << "no repeat saves or loads";
  EXPECT_EQ(rig.v().gridEdits, 0u);
  rig.press(ascii('s'));
  rig.press(ascii('l'));
  std::rewind(lines);
  int failures = 0;
  for (int c; (c = std::fgetc(lines)) != EOF;) failures += c == '\n';
  EXPECT_EQ(failures, 2) << "a press saves, a press loads";
  EXPECT_EQ(rig.v().gridEdits, 1u);
  // The viewer is still used after this, so it must let go of the stream before fclose ends the
  // stream's life.
  rig.v().worldFile.diagnostics = nullptr;
  std::fclose(lines);
  EXPECT_TRUE(rig.press(repeatOf(singleKey(EscapeKey))).ended);
}

// While S waits for another program's save, the window is heard: Escape or the close button
// gives the save up in one line and ends the program, and the S pressed again meanwhile
// queues no second wait.
TEST(KeyCommand, EscapeOrCloseEndsASaveWaitingForAnotherProgram) {
  // One folder serves both endings. Neither may leave a world file in it, or the second round's
  // check that nothing was written would fail.
  ScratchFolder folder(1 << 20);
  ASSERT_TRUE(folder.ready()) << folder.skipReason;
  const std::string path = folder.at(WorldFileName);
  for (const KeyText& ending : {singleKey(EscapeKey), extended('k')}) {
    SCOPED_TRACE(ending.bytes[0]);
    ViewerRig rig;
    ASSERT_TRUE(rig.ready());
    rig.v().worldFile.fileName = path.c_str();
    std::FILE* lines = std::tmpfile();
    ASSERT_NE(lines, nullptr);
    rig.v().worldFile.diagnostics = lines;
    // Taken before any key is handled, so the first s finds the folder's saves held by another and
    // has to wait. It is released by hand further down, once the command has returned.
    LockHolder other(path);
    ASSERT_TRUE(other.held);
    // All four keys are queued before the command runs. The first starts the save, and the other
    // three are met while it waits: two more saves that must add nothing, then the key that ends
    // the program.
    for (const KeyText& key : {ascii('s'), ascii('s'), ascii('S'), ending}) rig.window.pushKey(key);
    PendingCamera pending;
    // Called directly instead of through the rig's press, because the keys are already in the
    // window's queue.
    const RunEnd end = runKeyCommand(rig.v(), rig.window, pending);
    EXPECT_TRUE(end.ended);
    EXPECT_EQ(end.exitCode, 0);
    // The wait has taken the extra saves out of the queue too, so none is left to start a save of
    // its own later.
    EXPECT_EQ(rig.window.keysWaiting(), 0u);
    // The whole text is compared, so a second line from either of the repeated saves would fail
    // here.
    EXPECT_EQ(textOf(lines), "isoterra: cannot save \"" + path +
                                 "\": given up while waiting for other programs' saves into its folder; nothing is "
                                 "written\n");
    EXPECT_TRUE(rig.window.errors().empty()) << "the program ends instead";
    other.release();
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "nothing is written";
    rig.v().worldFile.diagnostics = nullptr;
    std::fclose(lines);
  }
}

// A failed save or load is shown in the window in the words of its line on standard error; a
// save that works shows nothing.
TEST(KeyCommand, FailedSaveAndLoadAreShownInTheWindow) {
  // Two rows here do write and read a world file, so the size asked for is the grid's bytes and 16
  // MiB more, against 1 MiB in the test where nothing is written.
  ScratchFolder folder(GridBytes + (16 << 20));
  ASSERT_TRUE(folder.ready()) << folder.skipReason;
  const std::string missingFolder = "/nonexistent-isoterra-folder/TestMap.map";
  const std::string missingFile = folder.at("missing.map");
  const std::string saved = folder.at(WorldFileName);
  // The order of the rows matters: the load that works reads the file that the save before it
  // made. The file member is a reference, so the three strings above must outlive the table.
  const struct {
    const char* name;
    const std::string& file;
    char key;
    bool fails;
  } rows[] = {
      {"a save into a missing folder", missingFolder, 's', true},
      {"a load of a missing file", missingFile, 'l', true},
      {"a save that works", saved, 's', false},
      {"a load that works", saved, 'l', false},
  };
  ViewerRig rig;
  ASSERT_TRUE(rig.ready());
  // One rig serves all rows and its list of errors keeps growing, so each row is measured against
  // the count before it. After the two failures the count is 2, and the two rows that work must
  // leave it at 2.
  std::size_t shown = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::FILE* lines = std::tmpfile();
    ASSERT_NE(lines, nullptr);
    rig.v().worldFile.diagnostics = lines;
    rig.v().worldFile.fileName = row.file.c_str();
    EXPECT_FALSE(rig.press(ascii(row.key)).ended);
    const std::string line = textOf(lines);
    ASSERT_EQ(rig.window.errors().size(), shown + (row.fails ? 1 : 0));
    if (row.fails) {
      // The window's text has no line end, while the line in the stream does.
      EXPECT_EQ(rig.window.errors().back() + "\n", line);
      EXPECT_NE(line, "");
    } else {
      EXPECT_EQ(line, "");
    }
    shown = rig.window.errors().size();
    rig.v().worldFile.diagnostics = nullptr;
    std::fclose(lines);
  }
}

// Both limits belong to the grid: x runs from 0 to 2048 and y from 0 to 1024. Up at (0, 0) asks
// for (1, -1), so x is taken and y refused, giving (1, 0). Right at (2048, 500) asks for (2049,
// 501) and ends at (2048, 501).
TEST(CameraBounds, DropsOnlyTheAxisThatLeavesTheGrid) {
  const struct {
    const char* name;
    std::int32_t camX, camY;
    KeyText key;
    std::int32_t wantX, wantY;
  } rows[] = {
      {"Left at the start changes nothing", 0, 0, extended('K'), 0, 0},
      {"Up at the start still moves x", 0, 0, extended('H'), 1, 0},
      {"Home at the start", 0, 0, extended('G'), 0, 0},
      {"End at the start", 0, 0, extended('O'), 0, 0},
      {"Right at x = 2048 takes the y step", 2048, 500, extended('M'), 2048, 501},
      {"Right in the far corner", 2048, 1024, extended('M'), 2048, 1024},
      {"Down at y = 1024 takes the x step", 700, 1024, extended('P'), 699, 1024},
      {"Page Down at y = 1024", 700, 1024, extended('Q'), 700, 1024},
      {"Page Up at x = 2048", 2048, 3, extended('I'), 2048, 3},
      {"Up to the last column", 2047, 1, extended('H'), 2048, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ViewerRig rig;
    ASSERT_TRUE(rig.ready());
    rig.view().camX = row.camX;
    rig.view().camY = row.camY;
    rig.press(row.key);
    EXPECT_EQ(rig.view().camX, row.wantX);
    EXPECT_EQ(rig.view().camY, row.wantY);
  }
}

// Calls the bounds test itself with positions that no single key step could ask for. A refused
// axis keeps the camera's own value instead of being clamped to the nearest edge: from (10, 20), a
// request for (2049, 1025) leaves (10, 20), not (2048, 1024).
TEST(CameraBounds, AcceptTestsEachAxisAgainstTheCamera) {
  const struct {
    PendingCamera pending;
    std::int32_t wantX, wantY;
  } rows[] = {
      {{-1, -1}, 10, 20}, {{2049, 1025}, 10, 20}, {{0, 0}, 0, 0}, {{2048, 1024}, 2048, 1024},
      {{-1, 1024}, 10, 1024}, {{2048, -5}, 2048, 20}, {{INT32_MIN, INT32_MAX}, 10, 20},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.pending.x << "," << row.pending.y);
    ViewState view;
    view.camX = 10;
    view.camY = 20;
    acceptCameraMove(view, row.pending);
    EXPECT_EQ(view.camX, row.wantX);
    EXPECT_EQ(view.camY, row.wantY);
  }
}

// Fifteen presses fill the fine scroll; the sixteenth wraps it and steps the camera, which the
// bounds test may still drop at the grid's edge.
TEST(FineScroll, WrapsIntoACameraStep) {
  // F counts the horizontal scroll down to -15 and G counts it up to 15. The next press sets it to
  // the opposite end and asks for a camera step of one on both axes. Thirty-one G are sixteen to
  // reach -15 with the camera at (99, 99), then fifteen more back to 0. At the edge the scroll
  // wraps even when the camera step is refused.
  const struct {
    const char* name;
    char key;
    std::int32_t camX, camY;
    int presses;
    ViewFields want;
  } rows[] = {
      {"fifteen F", 'F', 100, 100, 15, {100, 100, -15, 0, 16, 3}},
      {"sixteen F", 'F', 100, 100, 16, {101, 101, 15, 0, 16, 3}},
      {"sixteen G", 'G', 100, 100, 16, {99, 99, -15, 0, 16, 3}},
      {"thirty-one G", 'G', 100, 100, 31, {99, 99, 0, 0, 16, 3}},
      {"sixteen G at the start", 'G', 0, 0, 16, {0, 0, -15, 0, 16, 3}},
      {"sixteen F in the far corner", 'F', 2048, 1024, 16, {2048, 1024, 15, 0, 16, 3}},
      {"sixteen F on the last column", 'F', 2048, 7, 16, {2048, 8, 15, 0, 16, 3}},
      {"T has no limit", 'T', 5, 5, 100, {5, 5, 0, -100, 16, 3}},
      {"V has no limit", 'V', 5, 5, 100, {5, 5, 0, 100, 16, 3}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ViewerRig rig;
    ASSERT_TRUE(rig.ready());
    rig.view().camX = row.camX;
    rig.view().camY = row.camY;
    rig.pressTimes(ascii(row.key), row.presses);
    expectFields(rig.view(), row.want);
  }
}

TEST(BrushAndLevel, WrapAndStop) {
  ViewerRig rig;
  ASSERT_TRUE(rig.ready());
  std::vector<std::int32_t> kinds;
  for (int i = 0; i < 25; ++i) {
    rig.press(ascii('.'));
    kinds.push_back(rig.view().brushKind);
  }
  // The first 23 presses walk from 4 to 26, so kinds[22] is 26 and the wrap shows at kinds[23].
  for (int i = 0; i < 23; ++i) EXPECT_EQ(kinds[i], 4 + i) << i;
  EXPECT_EQ(kinds[23], 3);  // past 26 the brush comes round to 3
  EXPECT_EQ(kinds[24], 4);
  rig.view().brushKind = 3;
  rig.press(ascii(','));
  EXPECT_EQ(rig.view().brushKind, 26);
  rig.press(ascii(','));
  EXPECT_EQ(rig.view().brushKind, 25);

  // From 16, 44 presses reach 60 and the other 6 change nothing. The single Z after them gives 59
  // at once, so the surplus presses weren't counted somewhere out of sight.
  rig.pressTimes(ascii('A'), 50);
  EXPECT_EQ(rig.view().editLevel, 60);
  rig.press(ascii('Z'));
  EXPECT_EQ(rig.view().editLevel, 59);
  // 58 of these go from 59 down to 1, and the remaining 22 are held there.
  rig.pressTimes(ascii('z'), 80);
  EXPECT_EQ(rig.view().editLevel, 1);
  rig.press(ascii('a'));
  EXPECT_EQ(rig.view().editLevel, 2);
}

// The pointer's x and y are used directly as the column, with no conversion through the view: a
// pointer at (700, 300) with level 16 edits cell (700, 300, 16). The last valid column is (2048,
// 1024), so one more on either axis must write nothing.
TEST(Edit, WritesTheCellUnderThePointerCoordinates) {
  const struct {
    const char* name;
    MouseState mouse;
    int level;
    bool writes;
  } rows[] = {
      {"inside the window", {700, 300, 0}, 16, true},
      {"no pointer", {-1, -1, -1}, 16, false},
      {"one past the last column", {2049, 0, 0}, 16, false},
      {"one past the last row", {0, 1025, 0}, 16, false},
      {"the far corner of the grid", {2048, 1024, 0}, 60, true},
      {"the first column, level 1", {0, 0, 0}, 1, true},
      {"far outside", {1000000, -1000000, 1}, 16, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ViewerRig rig;
    ASSERT_TRUE(rig.ready());
    Viewer& v = rig.v();
    // Set by hand because press runs the key without a frame's pointer input.
    v.mouse = row.mouse;
    v.view.editLevel = row.level;
    v.view.brushKind = 26;
    rig.press(ascii('/'));
    if (!row.writes) {
      // A new grid is all zero, so a stray write anywhere in it would show in this count, not just
      // one near the pointer.
      EXPECT_EQ(nonZeroBytes(v.grid), 0u);
      // The erase is run with the same column outside the grid as well.
      rig.press(ascii(' '));
      continue;
    }
    EXPECT_EQ(cellAt(v.grid, row.mouse.x, row.mouse.y, row.level), 26);
    EXPECT_EQ(nonZeroBytes(v.grid), 1u);
    // The column's height and flags are not touched; erasing clears only that cell.
    cellAt(v.grid, row.mouse.x, row.mouse.y, HeightCell) = 9;
    cellAt(v.grid, row.mouse.x, row.mouse.y, FlagCellBase + row.level) = 1;
    rig.press(ascii(' '));
    EXPECT_EQ(cellAt(v.grid, row.mouse.x, row.mouse.y, row.level), 0);
    // The two bytes left are the height and the flag set above; the erased cell no longer counts.
    EXPECT_EQ(nonZeroBytes(v.grid), 2u);
  }
}

// The edit follows the pointer, not the camera or the scroll, and stores the brush as it is.
TEST(Edit, IgnoresTheViewAndStoresEveryBrush) {
  ViewerRig rig;
  ASSERT_TRUE(rig.ready());
  Viewer& v = rig.v();
  // A camera and scroll far from their starting values, so an edit that took either into account
  // would land in another cell than (700, 300, 16).
  v.view.camX = 1500;
  v.view.camY = 900;
  v.view.scrollX = -7;
  v.view.scrollY = 40;
  for (int kind = 3; kind <= 26; ++kind) {
    SCOPED_TRACE(kind);
    v.view.brushKind = kind;
    // The pointer is left of the minimap's zone and below it, so the frame makes no camera jump of
    // its own.
    ASSERT_FALSE(rig.frame(pointerAt(700, 300), ascii('/')).ended);
    EXPECT_EQ(cellAt(v.grid, 700, 300, 16), kind);
  }
  // The 24 brushes were all written over one another in the same cell.
  EXPECT_EQ(nonZeroBytes(v.grid), 1u);
}

// One minimap pixel stands for four columns each way, with x counted from 855 and y from 0. The
// zone's first pixel, 856, gives (856 - 855) * 4 = 4, and its last, (1365, 255), gives (2040,
// 1020). The jump comes first and the key then moves from there: Up after a jump to (4, 0) asks
// for (5, -1) and keeps the jump's y of 0, not the old 9.
TEST(MinimapJump, ClickMovesTheCameraBeforeTheKey) {
  const struct {
    const char* name;
    MouseState mouse;
    KeyText key;
    std::int32_t wantX, wantY;
  } rows[] = {
      {"first column of the zone", {856, 0, 1}, KeyText{}, 4, 0},
      {"last pixel of the zone", {1365, 255, 1}, KeyText{}, 2040, 1020},
      {"x = 855 does nothing", {855, 0, 1}, KeyText{}, 7, 9},
      {"y = 256 does nothing", {1000, 256, 1}, KeyText{}, 7, 9},
      {"right button does nothing", {1000, 10, 2}, KeyText{}, 7, 9},
      {"no pointer does nothing", {-1, -1, -1}, KeyText{}, 7, 9},
      {"the key moves on from the jump", {856, 0, 1}, extended('M'), 5, 1},
      {"and is dropped against the jump", {856, 0, 1}, extended('H'), 5, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ViewerRig rig;
    ASSERT_TRUE(rig.ready());
    // No row's jump leads to (7, 9), so a camera found there has not moved.
    rig.view().camX = 7;
    rig.view().camY = 9;
    // A scroll other than 0 shows that a jump leaves the fine scroll alone instead of resetting
    // it.
    rig.view().scrollX = 3;
    ASSERT_FALSE(rig.frame(row.mouse, row.key).ended);
    EXPECT_EQ(rig.view().camX, row.wantX);
    EXPECT_EQ(rig.view().camY, row.wantY);
    EXPECT_EQ(rig.view().scrollX, 3);
  }
}
}  // namespace
