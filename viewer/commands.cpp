#include "viewer/commands.h"

#include "viewer/world_file.h"
#include "world/layout.h"

void jumpToMinimap(ViewState& view, const MouseState& mouse) {
  view.camX = (mouse.x - MinimapHitEdge) * MinimapScale;
  view.camY = mouse.y * MinimapScale;
}

namespace {
enum class Command {
  None, CameraHome, CameraUp, CameraPageUp, CameraLeft, CameraRight, CameraEnd, CameraDown,
  CameraPageDown, Erase, Place, BrushDown, BrushUp, LevelUp, LevelDown, ScrollUp, ScrollDown,
  ScrollLeft, ScrollRight, Save, Load, Quit,
};

// Keys are already upper-cased; an extended key never equals a one-byte text.
Command commandFor(const KeyText& key) {
  if (key.length == 2 && key.bytes[0] == ExtendedKeyPrefix) {
    switch (key.bytes[1]) {
      case 'G': return Command::CameraHome;
      case 'H': return Command::CameraUp;
      case 'I': return Command::CameraPageUp;
      case 'K': return Command::CameraLeft;
      case 'M': return Command::CameraRight;
      case 'O': return Command::CameraEnd;
      case 'P': return Command::CameraDown;
      case 'Q': return Command::CameraPageDown;
      default: return Command::None;
    }
  }
  if (key.length != 1) return Command::None;
  switch (key.bytes[0]) {
    case ' ': return Command::Erase;
    case '/': return Command::Place;
    case ',': return Command::BrushDown;
    case '.': return Command::BrushUp;
    case 'A': return Command::LevelUp;
    case 'Z': return Command::LevelDown;
    case 'T': return Command::ScrollUp;
    case 'V': return Command::ScrollDown;
    case 'F': return Command::ScrollLeft;
    case 'G': return Command::ScrollRight;
    case 'S': return Command::Save;
    case 'L': return Command::Load;
    case EscapeKey: return Command::Quit;
    default: return Command::None;
  }
}

// The pointer's window coordinates are the target column, whatever the view shows; a pointer
// beyond the grid (or no pointer at all, -1) edits nothing.
void editCell(Viewer& viewer, std::uint8_t value) {
  const MouseState& mouse = viewer.mouse;
  if (!insideGrid(mouse.x, mouse.y)) return;
  cellAt(viewer.grid, mouse.x, mouse.y, viewer.view.editLevel) = value;
  ++viewer.gridEdits;
}

// What a save waiting for its turn hears of the window.
struct SaveWaitEars {
  Window& window;
  bool ended = false;
};

// Every key waiting is taken, so an S pressed again queues no second wait; Escape and the
// close button give the save up, and the program ends as they would have ended it.
bool hearWindow(void* context) {
  auto& ears = *static_cast<SaveWaitEars*>(context);
  for (KeyText key = ears.window.readKey(); key.length != 0; key = ears.window.readKey()) {
    if (isCloseRequest(key) || commandFor(upperCase(key)) == Command::Quit) {
      ears.ended = true;
      return false;
    }
  }
  return true;
}

// Started from a menu, the program's standard error reaches nobody: a failure is also shown
// in the window.
RunEnd saveFromWindow(Viewer& viewer, Window& window) {
  SaveWaitEars ears{window};
  WorldFileSettings settings = viewer.worldFile;
  settings.lockWait.keepWaiting = hearWindow;
  settings.lockWait.context = &ears;
  FailureLine failure;
  settings.failure = &failure;
  if (saveWorld(viewer.grid, settings)) return RunEnd{};
  if (ears.ended) return RunEnd{true, 0};
  window.showError(failure.text);
  return RunEnd{};
}

void loadFromWindow(Viewer& viewer, Window& window) {
  WorldFileSettings settings = viewer.worldFile;
  FailureLine failure;
  settings.failure = &failure;
  if (!loadWorld(viewer.grid, settings)) window.showError(failure.text);
  // Even a failed load may have cleared part of the grid.
  ++viewer.gridEdits;
}
}  // namespace

RunEnd runKeyCommand(Viewer& viewer, Window& window, PendingCamera& pending) {
  const KeyText raw = window.readKey();
  ViewState& view = viewer.view;
  pending.x = view.camX;
  pending.y = view.camY;
  // Upper-casing would turn the close button's 255 "k" into the Left arrow's 255 "K".
  if (isCloseRequest(raw)) return RunEnd{true, 0};
  switch (commandFor(upperCase(raw))) {
    case Command::None: break;
    case Command::CameraHome: pending.y -= 1; break;
    case Command::CameraUp: pending.y -= 1; pending.x += 1; break;
    case Command::CameraPageUp: pending.x += 1; break;
    case Command::CameraLeft: pending.y -= 1; pending.x -= 1; break;
    case Command::CameraRight: pending.y += 1; pending.x += 1; break;
    case Command::CameraEnd: pending.x -= 1; break;
    case Command::CameraDown: pending.y += 1; pending.x -= 1; break;
    case Command::CameraPageDown: pending.y += 1; break;
    case Command::Erase: editCell(viewer, Air); break;
    case Command::Place: editCell(viewer, static_cast<std::uint8_t>(view.brushKind)); break;
    case Command::BrushDown:
      if (--view.brushKind < LowestBrushKind) view.brushKind = HighestBrushKind;
      break;
    case Command::BrushUp:
      if (++view.brushKind > HighestBrushKind) view.brushKind = LowestBrushKind;
      break;
    case Command::LevelUp:
      if (++view.editLevel > view.highestShownLevel) view.editLevel = view.highestShownLevel;
      break;
    case Command::LevelDown:
      if (--view.editLevel < view.lowestShownLevel) view.editLevel = view.lowestShownLevel;
      break;
    case Command::ScrollUp: view.scrollY -= 1; break;
    case Command::ScrollDown: view.scrollY += 1; break;
    // Past either end of its range the fine scroll becomes a camera step and jumps to the
    // other end, so the picture moves on by one pixel.
    case Command::ScrollLeft:
      if (--view.scrollX < -ScrollXLimit) {
        pending.x += 1;
        pending.y += 1;
        view.scrollX = ScrollXLimit;
      }
      break;
    case Command::ScrollRight:
      if (++view.scrollX > ScrollXLimit) {
        pending.x -= 1;
        pending.y -= 1;
        view.scrollX = -ScrollXLimit;
      }
      break;
    // A held S or L acts once: each save or load stalls the loop for longer than the
    // keyboard takes to repeat, so every repeat would queue one more behind it.
    case Command::Save:
      if (!raw.repeated) return saveFromWindow(viewer, window);
      break;
    case Command::Load:
      if (!raw.repeated) loadFromWindow(viewer, window);
      break;
    case Command::Quit: return RunEnd{true, 0};
  }
  return RunEnd{};
}

void acceptCameraMove(ViewState& view, PendingCamera pending) {
  if (pending.y < 0) pending.y = view.camY;
  if (pending.x < 0) pending.x = view.camX;
  if (pending.y > GridMaxY) pending.y = view.camY;
  if (pending.x > GridMaxX) pending.x = view.camX;
  view.camX = pending.x;
  view.camY = pending.y;
}
