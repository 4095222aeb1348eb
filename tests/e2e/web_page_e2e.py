#!/usr/bin/python3
"""The program's page in headless Chromium, served from 127.0.0.1 and driven over the DevTools
pipe: it starts, shows the generation titles and then the status line; a wrong-size upload is
refused; after a world from the native tool is uploaded and L pressed, the canvas equals the
native tool's frame for that world outside the minimap, also after keys move the camera and
after a click whose press and release come between two passes; a block
placed and saved (S) survives a reload (L gives the same picture), and the download holds the
native tool's world byte for byte; a still picture's pause lasts until input, which the
pass it wakes acts on; Escape ends the program and the page says so; the page logs no error.

usage: web_page_e2e.py WEB_FOLDER TOOL ASSETS_DIR
ISOTERRA_WEB_BUILD, when set, names the folder served instead of WEB_FOLDER; with
ISOTERRA_WEB_SHOT=FILE the page is kept as a PNG after the camera keys (the README's picture).
With ISOTERRA_WEB_DUMP=PREFIX a differing canvas and native frame are kept as PREFIX.shown and
PREFIX.expected (raw RGBA, 1366 x 700).
"""
import base64
import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from map_page_e2e import Browser, fail  # noqa: E402

SEED = "7"
WIDTH, HEIGHT = 1366, 700
MINIMAP_LEFT, MINIMAP_HEIGHT = 854, 256
GRID_Y, COLUMN_CELLS, GRID_BYTES = 1025, 129, 270929025
EDIT_LEVEL = 16  # the edit level a fresh program starts with
WAIT_SECONDS = 60

# Recorded in the page before its own scripts run: every title set, every frame shown.
RECORDER = """
window.isoterraTitles = [];
window.isoterraFramesShown = 0;
(function () {
  const title = Object.getOwnPropertyDescriptor(Document.prototype, "title");
  Object.defineProperty(document, "title", {
    configurable: true,
    get() { return title.get.call(this); },
    set(text) { window.isoterraTitles.push(text); title.set.call(this, text); },
  });
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function () {
    window.isoterraFramesShown++;
    return put.apply(this, arguments);
  };
})();
"""

CANVAS_RGBA = """
(function () {
  const c = document.getElementById("screen");
  const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
  let s = "";
  for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
  return btoa(s);
})()
"""

# A key-down given while the program waits in a still picture's pause; the frames shown before
# any of the browser's timers could fire (only promise reactions run in between): more than none
# only if the key ended the pause and the pass it woke read it at once.
KEY_IN_STILL_PAUSE = """
(async function () {
  const before = window.isoterraFramesShown;
  document.dispatchEvent(new KeyboardEvent("keydown", { key: "%s", code: "%s" }));
  for (let i = 0; i < 1000 && window.isoterraFramesShown === before; ++i) await null;
  return window.isoterraFramesShown - before;
})()
"""

# A click whose press and release reach the canvas in one task, so that no pass runs between
# them, as with a tap shorter than a pass.
QUICK_CLICK = """
(function () {
  const canvas = document.getElementById("screen");
  const r = canvas.getBoundingClientRect();
  const at = { clientX: r.left + %d + 0.5, clientY: r.top + %d + 0.5, button: 0, bubbles: true };
  canvas.dispatchEvent(new MouseEvent("mousedown", Object.assign({ buttons: 1 }, at)));
  canvas.dispatchEvent(new MouseEvent("mouseup", Object.assign({ buttons: 0 }, at)));
})()
"""

KEYS = {
    "ArrowRight": ("ArrowRight", 39, None, "ff4d"),
    "PageDown": ("PageDown", 34, None, "ff51"),
    "Home": ("Home", 36, None, "ff47"),
    "Escape": ("Escape", 27, None, "1b"),
    "l": ("KeyL", 76, "l", "6c"),
    "s": ("KeyS", 83, "s", "73"),
    "/": ("Slash", 191, "/", "2f"),
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def press(browser, name):
    code, vk, text, _ = KEYS[name]
    down = {"type": "keyDown" if text else "rawKeyDown", "key": name, "code": code, "windowsVirtualKeyCode": vk}
    if text:
        down["text"] = text
    browser.send("Input.dispatchKeyEvent", down)
    browser.send("Input.dispatchKeyEvent", {"type": "keyUp", "key": name, "code": code, "windowsVirtualKeyCode": vk})


def status(browser):
    """The status line; "" while the document is still loading, or a page left is still shown."""
    return browser.evaluate("window.isoterraLeft ? '' : (document.getElementById('status') || {}).textContent || ''")


def wait_status(browser, pattern, what):
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        text = status(browser)
        if re.search(pattern, text):
            return text
        time.sleep(0.05)
    fail("timed out waiting for %s; the status line reads %r" % (what, status(browser)))


def canvas_rgb(browser):
    rgba = base64.b64decode(browser.evaluate(CANVAS_RGBA))
    if len(rgba) != WIDTH * HEIGHT * 4:
        fail("the canvas holds %d bytes" % len(rgba))
    return rgba


def native_script(steps):
    """The tool's script for what the page was given: each key or click one pass with the pointer
    where the page's is, then one more pass, which draws what the last one changed."""
    lines, pointer = [], (-1, -1, -1)
    for step in steps:
        if step[0] == "key":
            lines.append("frame %d %d %d %s" % (pointer + (KEYS[step[1]][3],)))
        elif step[0] == "place":
            pointer = (step[1], step[2], 0)
            lines.append("frame %d %d %d %s" % (pointer + (KEYS["/"][3],)))
        else:
            x, y = step[1], step[2]
            lines.append("frame %d %d 1" % (x, y))
            pointer = (x, y, 0)
    lines.append("frame %d %d %d" % pointer)
    return "".join(line + "\n" for line in lines)


def run_native(tool, folder, world, steps, name, output):
    """The native tool on `steps` with `world` as its TestMap.map; `output` is --frame-raw or --world."""
    link = os.path.join(folder, "TestMap.map")
    os.symlink(world, link)
    script = os.path.join(folder, name + ".script")
    with open(script, "w") as f:
        f.write(native_script(steps))
    out = os.path.join(folder, name + ".out")
    try:
        subprocess.run([tool, "run", "--seed", "11", "--script", script, output, out], cwd=folder, check=True,
                       timeout=300)
    finally:
        os.unlink(link)
    return out


def native_frame(tool, folder, world, steps, name):
    """The native frame after `steps`, as the canvas's RGBA bytes."""
    argb = open(run_native(tool, folder, world, steps, name, "--frame-raw"), "rb").read()
    rgba = bytearray(len(argb))
    rgba[0::4], rgba[1::4], rgba[2::4] = argb[2::4], argb[1::4], argb[0::4]
    rgba[3::4] = b"\xff" * (len(argb) // 4)
    return bytes(rgba)


def differences(shown, expected):
    """Pixels that differ outside the minimap, whose world the page grew from the clock."""
    wrong = []
    row = WIDTH * 4
    for y in range(HEIGHT):
        left = MINIMAP_LEFT if y < MINIMAP_HEIGHT else WIDTH
        a, b = shown[y * row:y * row + left * 4], expected[y * row:y * row + left * 4]
        if a != b:
            wrong += [(x, y) for x in range(left) if a[x * 4:x * 4 + 4] != b[x * 4:x * 4 + 4]]
    return wrong


def check_canvas(browser, expected, what):
    # The key's pass may not have run when the first look is taken.
    deadline = time.monotonic() + 10
    while True:
        wrong = differences(canvas_rgb(browser), expected)
        if not wrong or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    if wrong and os.environ.get("ISOTERRA_WEB_DUMP"):
        open(os.environ["ISOTERRA_WEB_DUMP"] + ".shown", "wb").write(canvas_rgb(browser))
        open(os.environ["ISOTERRA_WEB_DUMP"] + ".expected", "wb").write(expected)
    if wrong:
        fail("%s: %d pixels differ from the native frame, the first at %s" % (what, len(wrong), wrong[:3]))
    print("%s: the canvas equals the native frame outside the minimap" % what)


def check_no_copy(browser, what):
    """The stored world is not also held in the page's memory once the program is done with it."""
    deadline = time.monotonic() + 10
    while browser.evaluate("Module.FS.analyzePath('/isoterra/TestMap.map').exists"):
        if time.monotonic() > deadline:
            fail("%s the page still holds a copy of the world file in its memory" % what)
        time.sleep(0.1)


def upload(browser, path):
    root = browser.send("DOM.getDocument")["root"]["nodeId"]
    node = browser.send("DOM.querySelector", {"nodeId": root, "selector": "#upload"})["nodeId"]
    browser.send("DOM.setFileInputFiles", {"nodeId": node, "files": [path]})


def message(browser):
    return browser.evaluate("document.getElementById('message').textContent")


def wait_message(browser, pattern, what):
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        if re.search(pattern, message(browser)):
            return
        time.sleep(0.05)
    fail("timed out waiting for %s; the page says %r" % (what, message(browser)))


def open_page(browser, url=None):
    """Opens `url`, or reloads the page, and waits for the new document's first status line."""
    browser.evaluate("window.isoterraLeft = true")
    if url is None:
        browser.send("Page.reload")
    else:
        browser.send("Page.navigate", {"url": url})
    wait_status(browser, r"^Highest Peak =\d+ ", "the first status line")


def mouse(browser, kind, x, y, buttons):
    box = browser.evaluate("(function () { const r = document.getElementById('screen').getBoundingClientRect();"
                           " return [r.left, r.top]; })()")
    event = {"type": kind, "x": box[0] + x + 0.5, "y": box[1] + y + 0.5, "buttons": buttons}
    if kind != "mouseMoved":
        event.update({"button": "left", "clickCount": 1})
    browser.send("Input.dispatchMouseEvent", event)


def move_pointer(browser, x, y):
    mouse(browser, "mouseMoved", x, y, 0)
    wait_status(browser, r"Mouse \(%d,%d\)" % (x, y), "the pointer at (%d, %d)" % (x, y))


def give(browser, steps):
    """Keys, minimap clicks (each held until the status line shows it) and "/" at a point."""
    for step in steps:
        if step[0] == "key":
            press(browser, step[1])
            continue
        if step[0] == "place":
            move_pointer(browser, step[1], step[2])
            press(browser, "/")
            continue
        x, y = step[1], step[2]
        if step[0] == "quick":
            browser.evaluate(QUICK_CLICK % (x, y))
            wait_status(browser, r"Mouse \(%d,%d\)  Buttons: (?!L)" % (x, y), "a pass after the quick click")
            continue
        mouse(browser, "mouseMoved", x, y, 0)
        mouse(browser, "mousePressed", x, y, 1)
        wait_status(browser, r"Mouse \(%d,%d\)  Buttons: L MiniMap! " % (x, y), "the click on the minimap")
        mouse(browser, "mouseReleased", x, y, 0)
        wait_status(browser, r"Mouse \(%d,%d\)  Buttons: (?!L)" % (x, y), "the button's release")


def check_still_pause(browser):
    """A still picture's pause waits for input: a still second has far fewer passes than the 250
    a 4 ms timer gives, and a key ends the pause and is acted on in the pass it wakes."""
    mouse(browser, "mouseMoved", 0, HEIGHT + 60, 0)
    wait_status(browser, r"FPS=([1-5]\d|[1-9]) ", "a still second of fewer than 60 passes")
    # The pause after a title change (once a second) or a new frame is the short one, which no
    # key ends; hence a few tries, in turn each way so that the camera's edge stops neither.
    for tries in range(1, 7):
        time.sleep(0.3)
        key = "ArrowRight" if tries % 2 else "ArrowLeft"
        shown = browser.send("Runtime.evaluate", {"expression": KEY_IN_STILL_PAUSE % (key, key),
                                                  "awaitPromise": True, "returnByValue": True})["result"]["value"]
        if shown > 0:
            print("a key in a still picture's pause was acted on at once (try %d)" % tries)
            return
    fail("no key ended a still picture's pause in %d tries: the moved camera waited for a timer" % tries)


def main():
    if len(sys.argv) != 4:
        fail(__doc__)
    web, tool, assets = (os.path.abspath(a) for a in sys.argv[1:])
    web = os.path.abspath(os.environ.get("ISOTERRA_WEB_BUILD") or web)
    started = time.monotonic()
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    scratch = tempfile.mkdtemp(prefix="isoterra-web-e2e-", dir=base)
    server = browser = None
    try:
        for name in ("Ashvale", "Thornkin"):
            os.symlink(os.path.join(assets, name), os.path.join(scratch, name))
        empty = os.path.join(scratch, "empty.script")
        open(empty, "w").close()
        grown = os.path.join(scratch, "grown.map")
        subprocess.run([tool, "run", "--seed", SEED, "--script", empty, "--world", grown], cwd=scratch, check=True,
                       timeout=300)
        short = os.path.join(scratch, "short.map")
        with open(grown, "rb") as f:
            world = f.read()
        with open(short, "wb") as f:
            f.write(world[:GRID_BYTES - 1])
        # The highest column, to look at, and a cell that "/" changes: Air at the edit level.
        heights = world[0::COLUMN_CELLS]
        top = max(range(len(heights)), key=heights.__getitem__)
        peak = (top // GRID_Y, top % GRID_Y)
        px, py = next((x, y) for y in range(300, HEIGHT) for x in range(200, 700)
                      if world[(x * GRID_Y + y) * COLUMN_CELLS + EDIT_LEVEL] == 0)
        del world

        port = free_port()
        server = subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1", "-d", web, str(port)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        url = "http://127.0.0.1:%d/index.html" % port
        browser = Browser(os.path.join(scratch, "profile"))
        target = browser.send("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        browser.session = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True},
                                       session=False)["sessionId"]
        for domain in ("Page", "Runtime", "Log", "DOM"):
            browser.send(domain + ".enable")
        browser.send("Emulation.setDeviceMetricsOverride",
                     {"width": 1400, "height": 800, "deviceScaleFactor": 1, "mobile": False})
        browser.send("Page.addScriptToEvaluateOnNewDocument", {"source": RECORDER})
        downloads = os.path.join(scratch, "downloads")
        os.mkdir(downloads)
        browser.send("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads}, session=False)

        # The server answers once it listens; the first navigation may be refused before that.
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    fail("the page's server does not answer")
                time.sleep(0.05)
        open_page(browser, url)
        titles = browser.evaluate("window.isoterraTitles")
        growing = [t for t in titles if t.startswith("# of Land = ")]
        first_status = next((i for i, t in enumerate(titles) if t.startswith("Highest Peak =")), None)
        if not growing or first_status is None or titles.index(growing[-1]) > first_status:
            fail("the titles are not the generation's and then the status line: %s" % titles[:20])
        print("%d generation titles, then the status line" % len(growing))

        upload(browser, short)
        wait_message(browser, r"^Refused short\.map: .* 270,929,025 bytes, this one 270,929,024\. The stored world is kept",
                     "the wrong-size upload's refusal")
        upload(browser, grown)
        wait_message(browser, r"^Uploaded grown\.map as TestMap\.map", "the upload")

        # The camera onto the highest column, by the minimap, then a few steps by keys.
        loaded = [("key", "l"), ("click", min(855 + peak[0] // 4, WIDTH - 1), peak[1] // 4)]
        give(browser, loaded)
        check_canvas(browser, native_frame(tool, scratch, grown, loaded, "loaded"), "after L and a minimap click")
        moved = loaded + [("key", k) for k in ("ArrowRight", "ArrowRight", "PageDown", "Home")]
        give(browser, moved[len(loaded):])
        check_canvas(browser, native_frame(tool, scratch, grown, moved, "moved"), "after four camera keys")
        if os.environ.get("ISOTERRA_WEB_SHOT"):
            move_pointer(browser, 700, 400)
            box = browser.evaluate("(function () { const r = document.querySelector('main').getBoundingClientRect();"
                                   " return [r.left, r.top, r.width, r.height]; })()")
            clip = {"x": box[0] - 8, "y": box[1] - 8, "width": box[2] + 16, "height": box[3] + 8, "scale": 1}
            shot = browser.send("Page.captureScreenshot", {"format": "png", "clip": clip})["data"]
            open(os.environ["ISOTERRA_WEB_SHOT"], "wb").write(base64.b64decode(shot))
            mouse(browser, "mouseMoved", 0, HEIGHT + 60, 0)

        # A quick click counts as a held one does.
        clicked = moved + [("quick", 1100, 200)]
        give(browser, clicked[len(moved):])
        check_canvas(browser, native_frame(tool, scratch, grown, clicked, "clicked"), "after a quick minimap click")

        # A block placed and saved; the pass after S has run once the pointer's move shows.
        placed = clicked + [("place", px, py)]
        give(browser, placed[len(clicked):])
        press(browser, "s")
        move_pointer(browser, px + 1, py)
        edited = run_native(tool, scratch, grown, placed, "edited", "--world")
        check_no_copy(browser, "after S")
        edited_hash = hashlib.sha256(open(edited, "rb").read()).hexdigest()
        if edited_hash == hashlib.sha256(open(grown, "rb").read()).hexdigest():
            fail("the placed block did not change the world: the fixture proves nothing")

        open_page(browser)
        give(browser, loaded)
        check_canvas(browser, native_frame(tool, scratch, edited, loaded, "reloaded"), "after a reload, L and the click")
        check_no_copy(browser, "after L")

        browser.evaluate("document.getElementById('download').click()")
        saved = os.path.join(downloads, "TestMap.map")
        deadline = time.monotonic() + WAIT_SECONDS
        while not (os.path.exists(saved) and os.path.getsize(saved) == GRID_BYTES):
            if time.monotonic() > deadline:
                fail("no download of TestMap.map: %s" % os.listdir(downloads))
            time.sleep(0.1)
        if hashlib.sha256(open(saved, "rb").read()).hexdigest() != edited_hash:
            fail("the downloaded TestMap.map differs from the native tool's world after the same edit")
        print("the download is the native tool's world after the same edit")

        check_still_pause(browser)

        press(browser, "Escape")
        wait_status(browser, r"^isoterra has ended\.$", "the end of the program")
        if browser.evaluate("document.getElementById('restart').hidden"):
            fail("the page offers no way to start the program again")
        if browser.errors():
            fail("the page logged errors: %s" % browser.errors())
    finally:
        if browser is not None:
            browser.close()
        if server is not None:
            server.kill()
            server.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    print("ok in %.1f s" % (time.monotonic() - started))


if __name__ == "__main__":
    main()
