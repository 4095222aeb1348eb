#include "platform/window_sdl.h"

#include <SDL.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/key_queue.h"

static_assert(MaxKeysPerEvent >= SDL_TEXTINPUTEVENT_TEXT_SIZE, "a text event fits in one translation");

namespace {
// Set-1 scan-code letters of the extended keys that key-down events give.
struct ExtendedKey {
  SDL_Keycode sym;
  std::uint8_t letter;
};
constexpr ExtendedKey ExtendedKeys[] = {
    {SDLK_HOME, 'G'}, {SDLK_UP, 'H'},    {SDLK_PAGEUP, 'I'},   {SDLK_LEFT, 'K'},   {SDLK_RIGHT, 'M'},
    {SDLK_END, 'O'},  {SDLK_DOWN, 'P'},  {SDLK_PAGEDOWN, 'Q'}, {SDLK_INSERT, 'R'}, {SDLK_DELETE, 'S'},
    {SDLK_F1, ';'},   {SDLK_F2, '<'},    {SDLK_F3, '='},       {SDLK_F4, '>'},     {SDLK_F5, '?'},
    {SDLK_F6, '@'},   {SDLK_F7, 'A'},    {SDLK_F8, 'B'},       {SDLK_F9, 'C'},     {SDLK_F10, 'D'},
    {SDLK_F11, 'W'},  {SDLK_F12, 'X'},
};

// The control keys that give no text event; each is one byte from its key-down.
std::uint8_t controlByte(SDL_Keycode sym) {
  switch (sym) {
    case SDLK_ESCAPE: return EscapeKey;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return 13;
    case SDLK_BACKSPACE: return 8;
    case SDLK_TAB: return 9;
    default: return 0;
  }
}

// The digit a keypad key types under NumLock, so its text event can be dropped.
std::uint8_t keypadDigit(SDL_Scancode scancode) {
  if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9) {
    return static_cast<std::uint8_t>('1' + (scancode - SDL_SCANCODE_KP_1));
  }
  return 0;
}

int translateKeyDown(const SDL_KeyboardEvent& key, SdlKeyState& state, KeyText* out) {
  state.keypadTextDue = 0;
  // The keypad by scancode: its key codes follow the keymap and may already be digits. The
  // NumLock state is not consulted: SDL's copy of it can lag the server's, and the digit's
  // text event, if one comes, is dropped instead.
  const KeyText keypad = keypadKey(key.keysym.scancode);
  if (keypad.length != 0) {
    state.keypadTextDue = keypadDigit(key.keysym.scancode);
    out[0] = keypad;
    return 1;
  }
  const std::uint8_t control = controlByte(key.keysym.sym);
  if (control != 0) {
    out[0] = singleKey(control);
    return 1;
  }
  for (const ExtendedKey& e : ExtendedKeys) {
    if (e.sym == key.keysym.sym) {
      out[0] = extendedKey(e.letter);
      return 1;
    }
  }
  return 0;  // printable keys arrive as text events
}

int translateText(const char* text, SdlKeyState& state, KeyText* out) {
  const std::uint8_t due = state.keypadTextDue;
  const bool repeated = state.textRepeated;
  state.keypadTextDue = 0;
  state.textRepeated = false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
  if (due != 0 && bytes[0] == due && bytes[1] == 0) return 0;
  int count = 0;
  // Only printable ASCII: keys are 8-bit and a character beyond ASCII has no key text (a
  // Latin-1 byte could even read as the extended-key prefix 255).
  for (int i = 0; i < SDL_TEXTINPUTEVENT_TEXT_SIZE && bytes[i] != 0; ++i) {
    if (bytes[i] < 0x20 || bytes[i] > 0x7E) continue;
    out[count] = singleKey(bytes[i]);
    out[count++].repeated = repeated;
  }
  return count;
}

// What libraries print on standard error while SDL probes the displays (libwayland names a
// missing runtime folder, for one), held back so that a failure stays one line.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    file = std::tmpfile();
    if (file == nullptr) return;
    savedStderr = dup(STDERR_FILENO);
    if (savedStderr >= 0 && dup2(fileno(file), STDERR_FILENO) < 0) {
      close(savedStderr);
      savedStderr = -1;
    }
  }
  ~StderrCapture() {
    finish();
    if (file != nullptr) std::fclose(file);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Ends the capture; returns what was printed, each line break made a "; ", leaving out
  // the lines that contain `unwanted` (when given).
  std::string finish(const char* unwanted = nullptr) {
    std::string text;
    if (savedStderr < 0) return text;
    std::fflush(stderr);
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    savedStderr = -1;
    std::rewind(file);
    std::string line;
    const auto endLine = [&] {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (!line.empty() && (unwanted == nullptr || line.find(unwanted) == std::string::npos)) {
        text += (text.empty() ? "" : "; ") + line;
      }
      line.clear();
    };
    for (int c; (c = std::fgetc(file)) != EOF && text.size() + line.size() < 1024;) {
      if (c != '\n') {
        line += static_cast<char>(c);
      } else {
        endLine();
      }
    }
    endLine();
    return text;
  }

 private:
  std::FILE* file = nullptr;
  int savedStderr = -1;
};

// SDL falls back to its offscreen and dummy drivers when no display answers, and the
// program would then run invisibly; unless the user names a driver, only drivers that show
// a window are tried.
std::string visibleVideoDrivers() {
  std::string list;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
    const char* name = SDL_GetVideoDriver(i);
    if (name == nullptr || std::strcmp(name, "offscreen") == 0 || std::strcmp(name, "dummy") == 0 ||
        std::strcmp(name, "evdev") == 0) {
      continue;
    }
    if (!list.empty()) list += ",";
    list += name;
  }
  return list;
}

bool displayNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// Window events after which the screen may no longer hold the last frame shown.
bool losesContents(Uint8 windowEvent) {
  switch (windowEvent) {
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      return true;
    default:
      return false;
  }
}

class SdlWindow : public Window {
 public:
  SdlWindow() = default;
  ~SdlWindow() override;
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  bool open(int width, int height, PresentPath path, std::string& error);
  PresentPath path() const { return shownBy; }

  Framebuffer& framebuffer() override { return fb; }
  void beginFrame() override { holdFrame(hold); }
  void endFrame() override;
  void setWindowTitle(const char* text) override;
  KeyText readKey() override;
  MouseState readMouse() override;
  void showError(const char* text) override;

 private:
  void pumpEvents();
  bool openTexture(Uint32 rendererFlags);
  bool openSurface();
  bool choosePresentPath(PresentPath path);
  void present();
  void showPendingPlots() {
    if (drawingPending(hold, fb)) present();
  }

  SDL_Window* sdlWindow = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  SDL_Surface* frameSurface = nullptr;  // fb's pixels as SDL sees them, for the window surface
  PresentPath shownBy = PresentPath::Texture;
  bool videoStarted = false;
  Framebuffer fb;
  std::uint32_t* storage = nullptr;
  FrameHold hold;
  KeyQueue keys;
  SdlKeyState keyState;
  PressLatch presses;
  ShownTitle title;
};

SdlWindow::~SdlWindow() {
  if (frameSurface != nullptr) SDL_FreeSurface(frameSurface);
  if (texture != nullptr) SDL_DestroyTexture(texture);
  if (renderer != nullptr) SDL_DestroyRenderer(renderer);
  if (sdlWindow != nullptr) SDL_DestroyWindow(sdlWindow);
  if (videoStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_Quit();
  std::free(storage);
}

bool SdlWindow::open(int width, int height, PresentPath path, std::string& error) {
  auto fail = [&error](const char* what) {
    const char* reason = SDL_GetError();
    error = std::string(what) + ": " + (reason != nullptr && *reason != '\0' ? reason : "no reason given");
    return false;
  };
  // Ctrl-C and kill keep their usual meaning instead of arriving as a close request.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The frame loop has no cap; waiting for the display would be one.
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
  // A window among others: leave the desktop's compositor on.
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  const char* chosen = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (chosen == nullptr || *chosen == '\0') {
    const std::string drivers = visibleVideoDrivers();
    if (drivers.empty()) {
      error = "this SDL has no video driver that shows a window";
      return false;
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  }
  StderrCapture capture;
  const bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  // Wayland's library complains of a missing XDG_RUNTIME_DIR whenever it looks for its default
  // display; that sends a user who has no display at all the wrong way, so unless a Wayland
  // display was named, the complaint is left out.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const std::string chatter = capture.finish(wayland != nullptr && *wayland != '\0' ? nullptr : "XDG_RUNTIME_DIR");
  if (!started) {
    // SDL's reason lists drivers; a user without a display needs to hear that first.
    fail(displayNamed() ? "no display answers; SDL says" : "no display (is DISPLAY set?); SDL says");
    if (!chatter.empty()) error += " (" + chatter + ")";
    return false;
  }
  if (!chatter.empty()) std::fprintf(stderr, "%s\n", chatter.c_str());
  videoStarted = true;

  storage = allocateFramebuffer(fb, width, height);
  if (storage == nullptr) {
    error = "no memory for the framebuffer";
    return false;
  }

  // Made once, ready for GL wherever a GL renderer may draw it (SDL's software renderer shows
  // its frames through one): SDL would otherwise make the window again for the renderer, and
  // the desktop would see a window come and go. Hidden until the present path is chosen.
  // Without GL at all, a plain window for the window surface or the software renderer.
  const Uint32 hidden = SDL_WINDOW_HIDDEN;
  if (path != PresentPath::WindowSurface) {
    sdlWindow = SDL_CreateWindow("isoterra", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                 hidden | SDL_WINDOW_OPENGL);
  }
  if (sdlWindow == nullptr) {
    sdlWindow = SDL_CreateWindow("isoterra", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, hidden);
  }
  if (sdlWindow == nullptr) return fail("SDL cannot create the window");
  if (!choosePresentPath(path)) return fail("SDL cannot show the frame");
  SDL_ShowWindow(sdlWindow);
  SDL_StartTextInput();
  present();
  return true;
}

bool SdlWindow::openTexture(Uint32 rendererFlags) {
  if (renderer == nullptr) renderer = SDL_CreateRenderer(sdlWindow, -1, rendererFlags);
  if (renderer == nullptr) return false;
  texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, fb.width, fb.height);
  if (texture == nullptr) return false;
  // The alpha byte is not shown: every pixel reaches the screen opaque.
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
  return true;
}

bool SdlWindow::openSurface() {
  if (renderer != nullptr) {
    // A window surface and a renderer may not share a window.
    SDL_DestroyRenderer(renderer);
    renderer = nullptr;
  }
  // Otherwise SDL would serve the surface through a streaming texture of its own, the very
  // cost this path is for avoiding.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_GetWindowSurface(sdlWindow) == nullptr) return false;
  // X-RGB, so that the alpha byte is never shown, whatever the surface's format.
  frameSurface = SDL_CreateRGBSurfaceWithFormatFrom(fb.pixels, fb.width, fb.height, 32,
                                                    fb.stride * static_cast<int>(sizeof(std::uint32_t)),
                                                    SDL_PIXELFORMAT_RGB888);
  if (frameSurface == nullptr) return false;
  SDL_SetSurfaceBlendMode(frameSurface, SDL_BLENDMODE_NONE);
  return true;
}

// The GL driver's own name for the renderer's rasteriser ("llvmpipe (LLVM 15.0.6, 256 bits)"),
// or "" when the renderer is not a GL one.
std::string glRendererName(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) return "";
  if (SDL_GL_GetCurrentContext() == nullptr) return "";
  using GetString = const unsigned char* (*)(unsigned int);
  const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  constexpr unsigned int GlRenderer = 0x1F01;
  const unsigned char* name = getString != nullptr ? getString(GlRenderer) : nullptr;
  return name != nullptr ? reinterpret_cast<const char*>(name) : "";
}

bool SdlWindow::choosePresentPath(PresentPath path) {
  shownBy = path;
  if (path == PresentPath::Texture) return openTexture(0);
  if (path == PresentPath::SoftwareRenderer) return openTexture(SDL_RENDERER_SOFTWARE);
  if (path == PresentPath::WindowSurface) return openSurface();
  renderer = SDL_CreateRenderer(sdlWindow, -1, 0);
  if (renderer != nullptr) {
    SDL_RendererInfo info;
    const char* name = SDL_GetRendererInfo(renderer, &info) == 0 ? info.name : "";
    if (!softwareRasteriser(name, glRendererName(renderer).c_str())) {
      shownBy = PresentPath::Texture;
      return openTexture(0);
    }
  }
  // No renderer, or one that rasterises on the CPU: a plain copy into the window's own
  // memory costs a fraction of the upload and draw.
  shownBy = PresentPath::WindowSurface;
  return openSurface();
}

void SdlWindow::present() {
  if (shownBy == PresentPath::WindowSurface) {
    // Asked for every time: a size change replaces the surface.
    SDL_Surface* screen = SDL_GetWindowSurface(sdlWindow);
    if (screen != nullptr) {
      if (screen->w == fb.width && screen->h == fb.height) {
        SDL_BlitSurface(frameSurface, nullptr, screen, nullptr);
      } else {
        SDL_BlitScaled(frameSurface, nullptr, screen, nullptr);
      }
      SDL_UpdateWindowSurface(sdlWindow);
    }
  } else {
    SDL_UpdateTexture(texture, nullptr, fb.pixels, fb.stride * static_cast<int>(sizeof(std::uint32_t)));
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
  }
  fb.changed = false;
}

void SdlWindow::endFrame() {
  if (releaseFrame(hold)) present();
  pumpEvents();
}

void SdlWindow::setWindowTitle(const char* text) {
  pumpEvents();
  showPendingPlots();
  if (!takeTitle(title, text)) return;
  // Our text is 8-bit; SDL wants UTF-8, so bytes beyond ASCII go over as Latin-1.
  char utf8[2 * TitleLimit + 1];
  std::size_t at = 0;
  for (int i = 0; i < title.length; ++i) {
    const auto c = static_cast<std::uint8_t>(title.text[i]);
    if (c < 0x80) {
      utf8[at++] = static_cast<char>(c);
    } else {
      utf8[at++] = static_cast<char>(0xC0 | (c >> 6));
      utf8[at++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  utf8[at] = '\0';
  SDL_SetWindowTitle(sdlWindow, utf8);
}

KeyText SdlWindow::readKey() {
  pumpEvents();
  showPendingPlots();
  return popKey(keys);
}

MouseState SdlWindow::readMouse() {
  int x = 0;
  int y = 0;
  const std::uint32_t buttons = SDL_GetMouseState(&x, &y);
  int windowWidth = 0;
  int windowHeight = 0;
  SDL_GetWindowSize(sdlWindow, &windowWidth, &windowHeight);
  return takeMouse(presses, mouseFromSdl(SDL_GetKeyboardFocus() == sdlWindow, SDL_GetMouseFocus() == sdlWindow, x, y,
                                         buttons, windowWidth, windowHeight, fb.width, fb.height));
}

void SdlWindow::showError(const char* text) {
  // Modal: the frame loop waits until the user has read it, as it waits for a save to end.
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "isoterra", text, sdlWindow);
  // The box may have covered the picture.
  fb.changed = true;
}

void SdlWindow::pumpEvents() {
  SDL_Event event;
  KeyText translated[MaxKeysPerEvent];
  while (SDL_PollEvent(&event) != 0) {
    const int count = translateSdlEvent(event, keyState, translated);
    for (int i = 0; i < count; ++i) pushKey(keys, translated[i]);
    if (event.type == SDL_MOUSEBUTTONDOWN && event.button.windowID == SDL_GetWindowID(sdlWindow)) {
      int windowWidth = 0;
      int windowHeight = 0;
      SDL_GetWindowSize(sdlWindow, &windowWidth, &windowHeight);
      const MouseState press = mouseFromSdl(true, true, event.button.x, event.button.y, SDL_BUTTON(event.button.button),
                                            windowWidth, windowHeight, fb.width, fb.height);
      notePress(presses, press.x, press.y, press.buttons);
    }
    // A window uncovered, restored or resized shows the last frame again, also while
    // generation plots outside a frame and while the frame loop has nothing new to draw.
    if (event.type == SDL_WINDOWEVENT && losesContents(event.window.event) && hold.depth == 0) fb.changed = true;
  }
}
}  // namespace

int translateSdlEvent(const SDL_Event& event, SdlKeyState& state, KeyText* out) {
  switch (event.type) {
    case SDL_KEYDOWN: {
      state.closeQueued = false;
      state.textRepeated = event.key.repeat != 0;
      const int count = translateKeyDown(event.key, state, out);
      for (int i = 0; i < count; ++i) out[i].repeated = state.textRepeated;
      return count;
    }
    case SDL_KEYUP:
      state.textRepeated = false;
      return 0;
    case SDL_TEXTINPUT:
      state.closeQueued = false;
      return translateText(event.text.text, state, out);
    case SDL_WINDOWEVENT:
      if (event.window.event != SDL_WINDOWEVENT_CLOSE) return 0;
      state.closeQueued = true;
      out[0] = extendedKey('k');
      return 1;
    case SDL_QUIT:
      if (state.closeQueued) {
        state.closeQueued = false;
        return 0;
      }
      out[0] = extendedKey('k');
      return 1;
    default:
      return 0;
  }
}

KeyText keypadKey(int scancode) {
  switch (scancode) {
    case SDL_SCANCODE_KP_1: return extendedKey('O');
    case SDL_SCANCODE_KP_2: return extendedKey('P');
    case SDL_SCANCODE_KP_3: return extendedKey('Q');
    case SDL_SCANCODE_KP_4: return extendedKey('K');
    case SDL_SCANCODE_KP_6: return extendedKey('M');
    case SDL_SCANCODE_KP_7: return extendedKey('G');
    case SDL_SCANCODE_KP_8: return extendedKey('H');
    case SDL_SCANCODE_KP_9: return extendedKey('I');
    default: return KeyText{};
  }
}

MouseState mouseFromSdl(bool focused, bool pointerInWindow, int x, int y, std::uint32_t sdlButtons,
                        int windowWidth, int windowHeight, int framebufferWidth, int framebufferHeight) {
  if (!focused || !pointerInWindow || x < 0 || y < 0 || x >= windowWidth || y >= windowHeight) return MouseState{};
  MouseState mouse;
  mouse.x = x;
  mouse.y = y;
  if (windowWidth != framebufferWidth || windowHeight != framebufferHeight) {
    mouse.x = static_cast<std::int32_t>(static_cast<std::int64_t>(x) * framebufferWidth / windowWidth);
    mouse.y = static_cast<std::int32_t>(static_cast<std::int64_t>(y) * framebufferHeight / windowHeight);
  }
  mouse.buttons = ((sdlButtons & SDL_BUTTON_LMASK) != 0 ? 1 : 0) | ((sdlButtons & SDL_BUTTON_RMASK) != 0 ? 2 : 0) |
                  ((sdlButtons & SDL_BUTTON_MMASK) != 0 ? 4 : 0);
  return mouse;
}

std::unique_ptr<Window> openSdlWindow(int width, int height, std::string& error, PresentPath path) {
  auto window = std::make_unique<SdlWindow>();
  if (!window->open(width, height, path, error)) return nullptr;
  return window;
}

PresentPath presentPathOf(const Window& window) {
  const auto* sdl = dynamic_cast<const SdlWindow*>(&window);
  return sdl != nullptr ? sdl->path() : PresentPath::Automatic;
}

bool softwareRasteriser(const char* rendererName, const char* glRendererName) {
  if (std::strcmp(rendererName, "software") == 0) return true;
  // Mesa's llvmpipe, softpipe and swrast, Google's SwiftShader, Windows' WARP under WSL.
  static const char* const Rasterisers[] = {"llvmpipe", "softpipe", "Software Rasterizer", "swrast",
                                            "SwiftShader", "Basic Render Driver"};
  for (const char* rasteriser : Rasterisers) {
    if (std::strstr(glRendererName, rasteriser) != nullptr) return true;
  }
  return false;
}
