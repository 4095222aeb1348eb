#!/usr/bin/python3
"""The program's page in headless Chromium, served from 127.0.0.1 and driven over the DevTools
pipe, in an off-the-record context (a private window, whose storage takes no value the size of
the world): it starts, shows the generation titles and then the status line; a world kept whole
by an earlier page downloads as it was; a wrong-size upload is refused; an S pressed while an
upload is stored waits for it and says that it stored over it; after a world from the native
tool is uploaded and L pressed, the canvas equals the native tool's frame for that world outside
the minimap, also after keys move the camera and after a click whose press and release come
between two passes; a block placed and saved (S) survives a reload, also one part-way through a
later S (L gives the same picture, and says it loaded), and the
download holds the native tool's world byte for byte; an S into a full storage says so, keeps
the stored world and leaves its world to Download, and the next S says it saved; two tabs tell
each other's stores; a storage that never answers fails an S in bounded time, and Escape still
ends the program; a still picture's pause lasts until input, which the pass it wakes acts on;
Escape ends the program and the page says so; the page logs no error.
Opened from a file or in a sandboxed frame, the page says that it must be served, and how. In
windows from 800 x 600 up the canvas, the status line, the buttons and the key help are all in
view (the canvas at a whole multiple of its size where one fits), and a click on the shrunk
minimap moves the camera as the native tool does for the pixel the status line names. Tab
moves the focus to the buttons and the upload, each shown focused, and Enter opens the upload.

usage: web_page_e2e.py WEB_FOLDER TOOL ASSETS_DIR
ISOTERRA_WEB_BUILD, when set, names the folder served instead of WEB_FOLDER; with
ISOTERRA_WEB_SHOT=FILE the page is kept as a PNG after the camera keys (the README's picture).
With ISOTERRA_WEB_DUMP=PREFIX a differing canvas and native frame are kept as PREFIX.shown and
PREFIX.expected (raw RGBA, 1366 x 700). With ISOTERRA_WEB_FIT_SHOTS=PREFIX the page is kept as
PREFIX-WIDTHxHEIGHT.png in each window size it is fitted to.
"""
import base64
import hashlib
import json
import math
import os
import re
import shutil
import subprocess
import sys
import time
from fractions import Fraction

from harness import Browser, fail, scratch_folder, serve

SEED = "7"
WIDTH, HEIGHT = 1366, 700
MINIMAP_LEFT, MINIMAP_HEIGHT = 854, 256
GRID_Y, COLUMN_CELLS, GRID_BYTES = 1025, 129, 270929025
EDIT_LEVEL = 16  # the edit level a fresh program starts with
WAIT_SECONDS = 60
# The window most checks run in: the canvas at its own size, everything beneath it in view.
VIEW = (1400, 900)
# Window sizes the page is fitted to, with the canvas's size in CSS pixels where a whole
# multiple of the framebuffer fits (None: shrunk to fit).
FITS = [((800, 600), None), ((1366, 768), None), (VIEW, (WIDTH, HEIGHT)), ((2800, 1600), (2 * WIDTH, 2 * HEIGHT))]
# Each must lie wholly in the window.
IN_VIEW = ["#screen", "#status", "#download", "#upload-label", "#help"]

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
  const at = { clientX: %r, clientY: %r, button: 0, bubbles: true };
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
    "Tab": ("Tab", 9, None, "09"),
    "Enter": ("Enter", 13, "\r", "0d"),
}


# Storage faults put into the page's IndexedDB, and taken out again. A full storage aborts
# every write's transaction with the error a browser gives.
STORAGE_FULL = """
window.isoterraPut = IDBObjectStore.prototype.put;
IDBObjectStore.prototype.put = function (value, key) {
  const request = window.isoterraPut.call(this, value, key);
  const error = new DOMException("The quota has been exceeded.", "QuotaExceededError");
  Object.defineProperty(this.transaction, "error", { value: error });
  this.transaction.abort();
  return request;
};
0
"""
STORAGE_MENDED = "IDBObjectStore.prototype.put = window.isoterraPut; 0"
# A database that never answers its open.
STORAGE_SILENT = """
Object.defineProperty(window, "indexedDB", { configurable: true, value: { open() { return {}; } } });
0
"""
# How long the pieces of an S that stopped are kept, for another tab's store that may be starting.
STALE_SECONDS = 10
# A world file kept whole under its name, as an earlier version of the page stored it.
WHOLE_FILE_BYTES = 4096
WHOLE_FILE = """
new Promise((resolve, reject) => {
  const open = indexedDB.open("isoterra", 1);
  open.onupgradeneeded = () => open.result.createObjectStore("files");
  open.onerror = () => reject(open.error);
  open.onsuccess = () => {
    const transaction = open.result.transaction("files", "readwrite");
    const bytes = new Uint8Array(%d);
    for (let i = 0; i < bytes.length; ++i) bytes[i] = (i * 7) & 255;
    transaction.objectStore("files").put(bytes, "TestMap.map");
    transaction.oncomplete = () => resolve(open.result.close());
    transaction.onerror = () => reject(transaction.error);
  };
})
""" % WHOLE_FILE_BYTES
# The stored world's record and how many pieces lie beside it.
STORED = """
new Promise((resolve, reject) => {
  const open = indexedDB.open("isoterra", 1);
  open.onerror = () => reject(open.error);
  open.onsuccess = () => {
    const store = open.result.transaction("files").objectStore("files");
    const record = store.get("TestMap.map");
    const keys = store.getAllKeys(IDBKeyRange.bound(["TestMap.map"], ["TestMap.map", []]));
    keys.onsuccess = () => {
      resolve({ generation: record.result && record.result.generation, pieces: keys.result.length,
                named: record.result && record.result.pieces });
      open.result.close();
    };
  };
})
"""


def press(browser, name, modifiers=0):
    code, vk, text, _ = KEYS[name]
    down = {"type": "keyDown" if text else "rawKeyDown", "key": name, "code": code, "windowsVirtualKeyCode": vk,
            "modifiers": modifiers}
    if text:
        down["text"] = text
    browser.send("Input.dispatchKeyEvent", down)
    browser.send("Input.dispatchKeyEvent", {"type": "keyUp", "key": name, "code": code, "windowsVirtualKeyCode": vk,
                                            "modifiers": modifiers})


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


def wait_download(folder, size):
    path = os.path.join(folder, "TestMap.map")
    deadline = time.monotonic() + WAIT_SECONDS
    while not (os.path.exists(path) and os.path.getsize(path) == size):
        if time.monotonic() > deadline:
            fail("no download of TestMap.map of %d bytes: %s" % (size, os.listdir(folder)))
        time.sleep(0.1)
    return path


def stored(browser):
    return browser.send("Runtime.evaluate", {"expression": STORED, "awaitPromise": True,
                                             "returnByValue": True})["result"]["value"]


def check_failed_saves(browser, downloads, world_hash):
    """An S into a full storage says so and keeps what is stored, Download then gives the world
    of that S (`world_hash`), and the next S says it saved."""
    before = stored(browser)
    browser.evaluate(STORAGE_FULL)
    press(browser, "s")
    wait_message(browser, r'^isoterra: cannot save "TestMap\.map": the browser\'s storage for this page is full '
                 r'\(QuotaExceededError[^)]*\); the world stored before is untouched\. Download keeps this world as a '
                 r'file\.$', "the full storage's refusal")
    after = stored(browser)
    if after != before or after["pieces"] != after["named"]:
        fail("a refused S changed what is stored: %s, then %s" % (before, after))
    browser.evaluate("document.getElementById('download').click()")
    unstored = wait_download(downloads, GRID_BYTES)
    if hashlib.sha256(open(unstored, "rb").read()).hexdigest() != world_hash:
        fail("the download after a refused S is not the world of that S")
    os.unlink(unstored)
    browser.evaluate(STORAGE_MENDED)
    press(browser, "s")
    wait_message(browser, r"^Saved TestMap\.map in the browser\.$", "the next S")
    print("an S into a full storage said so and kept the stored world; the next S said it saved")


def check_silent_storage(browser):
    """A storage that never answers fails an S in bounded time; Escape ends the program even
    while an S waits on it, and the page says that the world of that S is not stored."""
    browser.evaluate(STORAGE_SILENT)
    press(browser, "s")
    started = time.monotonic()
    wait_message(browser, r'^isoterra: cannot save "TestMap\.map": the browser\'s storage did not answer for 15 s; ',
                 "the silent storage's S to fail")
    print("an S on a storage that never answers failed after %.1f s" % (time.monotonic() - started))
    press(browser, "s")
    wait_message(browser, r"^Storing TestMap\.map", "the second S")
    press(browser, "Escape")
    started = time.monotonic()
    wait_status(browser, r"^isoterra has ended\.$", "the end of the program")
    if time.monotonic() - started > 5:
        fail("Escape during an S on a silent storage took %.1f s" % (time.monotonic() - started))
    wait_message(browser, r"^The world of the last S is not stored in the browser: Download keeps it as a file\.$",
                 "the word on the unstored world")
    print("Escape ended the program %.1f s into an S on a silent storage" % (time.monotonic() - started))


def check_two_tabs(browser, url, context):
    """A second tab's S is told in the first, whose next S says it stored over it; the second
    tab's next L says that the world it loads came from the first."""
    first = browser.session
    target = browser.send("Target.createTarget", {"url": "about:blank", "browserContextId": context},
                          session=False)["targetId"]
    second = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True}, session=False)["sessionId"]
    browser.session = second
    browser.send("Page.enable")
    browser.send("Runtime.enable")
    open_page(browser, url)
    press(browser, "s")
    wait_message(browser, r"^Saved TestMap\.map in the browser\.$", "the second tab's S")
    browser.session = first
    when = r"another tab stored it at \d\d:\d\d:\d\d"
    wait_message(browser, r"^Another tab stored a new TestMap\.map at \d\d:\d\d:\d\d: L here loads it; S here would "
                 r"store over it\.$", "the word of the other tab's S")
    press(browser, "s")
    wait_message(browser, r"^Saved TestMap\.map in the browser; %s before\.$" % when, "the first tab's S after it")
    browser.session = second
    press(browser, "l")
    wait_message(browser, r"^Loaded TestMap\.map from the browser; %s\.$" % when, "the second tab's L")
    browser.session = first
    browser.send("Target.closeTarget", {"targetId": target}, session=False)
    print("two tabs: each said when the other had stored the world since it last saved or loaded")


def open_page(browser, url=None):
    """Opens `url`, or reloads the page, and waits for the new document's first status line."""
    browser.evaluate("window.isoterraLeft = true")
    if url is None:
        browser.send("Page.reload")
    else:
        browser.send("Page.navigate", {"url": url})
    wait_status(browser, r"^Highest Peak =\d+ ", "the first status line")


def canvas_box(browser):
    return browser.evaluate("(function () { const r = document.getElementById('screen').getBoundingClientRect();"
                            " return [r.left, r.top, r.width, r.height]; })()")


def css_within(start, length, pixels, p):
    """A point in the first whole CSS pixel of the span that shows framebuffer pixel `p`: a mouse
    event's coordinates are whole CSS pixels, so on a shrunk canvas not every pixel has one."""
    start, length = Fraction(start), Fraction(length)
    first = math.ceil(start + p * length / pixels)
    if 0 <= p < pixels and first >= start + (p + 1) * length / pixels:
        fail("framebuffer pixel %d lies within no whole CSS pixel of the canvas" % p)
    return first + 0.25


def framebuffer_pixel(start, length, pixels, css):
    """The framebuffer pixel shown under whole CSS pixel `css`."""
    return math.floor((css - Fraction(start)) * pixels / Fraction(length))


def mouse(browser, kind, x, y, buttons):
    """The pointer on framebuffer pixel (x, y), wherever the canvas shows it."""
    box = canvas_box(browser)
    event = {"type": kind, "x": css_within(box[0], box[2], WIDTH, x), "y": css_within(box[1], box[3], HEIGHT, y),
             "buttons": buttons}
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
            box = canvas_box(browser)
            at = (css_within(box[0], box[2], WIDTH, x), css_within(box[1], box[3], HEIGHT, y))
            browser.evaluate(QUICK_CLICK % at)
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


def grow_world(tool, assets, scratch):
    """The sprite folders linked into `scratch`, and there the native tool's world for SEED."""
    for name in ("Ashvale", "Thornkin"):
        os.symlink(os.path.join(assets, name), os.path.join(scratch, name))
    empty = os.path.join(scratch, "empty.script")
    open(empty, "w").close()
    grown = os.path.join(scratch, "grown.map")
    subprocess.run([tool, "run", "--seed", SEED, "--script", empty, "--world", grown], cwd=scratch, check=True,
                   timeout=300)
    return grown


def highest_column(world):
    """(x, y) of the highest column, to look at."""
    heights = world[0::COLUMN_CELLS]
    top = max(range(len(heights)), key=heights.__getitem__)
    return top // GRID_Y, top % GRID_Y


def check_not_served(browser, web, url, framing_url):
    """Opened from a file, and in a frame sandboxed without its own origin, the page cannot fetch
    the program's files: it says that it must be served, and how, rather than loading for ever."""
    # A sandboxed frame has an origin of its own, so the browser runs it as a target of its own.
    browser.send("Target.setAutoAttach", {"autoAttach": True, "waitForDebuggerOnStart": False, "flatten": True})
    browser.send("Page.navigate", {"url": framing_url})
    wanted = r"^isoterra cannot run in a sandboxed frame: .* Open %s in a tab of its own\.$" % re.escape(url)
    page, deadline, text = browser.session, time.monotonic() + WAIT_SECONDS, None
    try:
        while not (text and re.search(wanted, text)):
            if time.monotonic() > deadline:
                fail("the page in a sandboxed frame does not say so; its status line reads %r" % text)
            time.sleep(0.1)
            browser.session = page
            frames = [e["params"]["sessionId"] for e in browser.events if e.get("method") == "Target.attachedToTarget"
                      and e["params"]["targetInfo"]["type"] == "iframe"]
            if frames:
                browser.session = frames[-1]
                text = status(browser)
            else:
                browser.evaluate("0")
    finally:
        browser.session = page
    browser.send("Target.setAutoAttach", {"autoAttach": False, "waitForDebuggerOnStart": False})
    print("in a sandboxed frame the page says to open it in a tab of its own")

    browser.evaluate("window.isoterraLeft = true")
    browser.send("Page.navigate", {"url": "file://" + web + "/index.html"})
    wait_status(browser, r"^isoterra must be served by a web server.*\n +python3 -m http\.server --bind 127\.0\.0\.1"
                r" -d \"?%s\"?\nand open http://127\.0\.0\.1:8000/$" % re.escape(web), "the page from a file saying so")
    print("from a file the page says how to serve it")


PAGE_BOXES = """
(function () {
  const box = (s) => {
    const e = document.querySelector(s);
    if (!e) return null;
    const r = e.getBoundingClientRect();
    return [r.left, r.top, r.right, r.bottom];
  };
  const status = document.getElementById("status");
  const boxes = {};
  for (const s of %s) boxes[s] = box(s);
  return JSON.stringify({ view: [window.innerWidth, window.innerHeight], boxes: boxes,
    statusCut: status.scrollWidth > status.clientWidth,
    rendering: getComputedStyle(document.getElementById("screen")).imageRendering });
})()
"""


def fit_window(browser, view):
    """The window at `view`; the page's boxes once it has fitted itself to it."""
    browser.send("Emulation.setDeviceMetricsOverride",
                 {"width": view[0], "height": view[1], "deviceScaleFactor": 1, "mobile": False})
    deadline, last = time.monotonic() + 10, None
    while time.monotonic() < deadline:
        page = json.loads(browser.evaluate(PAGE_BOXES % json.dumps(IN_VIEW)))
        if page["view"] == list(view) and page == last:
            return page
        last = page
        time.sleep(0.1)
    fail("the page did not settle in a %d x %d window" % view)


def check_fits(browser):
    """In each window size every part is in view and nothing covers the canvas; the canvas is a
    whole multiple of the framebuffer where one fits, pixels unblended, and keeps its shape where
    shrunk; the status line is not cut."""
    for view, whole in FITS:
        page = fit_window(browser, view)
        boxes = page["boxes"]
        for name, box in boxes.items():
            if box is None:
                fail("the page has no %s" % name)
            left, top, right, bottom = box
            if left < 0 or top < 0 or right > view[0] or bottom > view[1]:
                fail("%d x %d: %s lies at %s, outside the window" % (view + (name, box)))
        canvas = boxes["#screen"]
        size = (canvas[2] - canvas[0], canvas[3] - canvas[1])
        if whole is not None and (tuple(size) != whole or page["rendering"] != "pixelated"):
            fail("%d x %d: the canvas is %s CSS pixels, %s, not %s and pixelated" %
                 (view + (size, page["rendering"], whole)))
        if whole is None and not (size[0] < WIDTH and abs(size[0] * HEIGHT / WIDTH - size[1]) <= 1):
            fail("%d x %d: the shrunk canvas is %s CSS pixels" % (view + (size,)))
        for name in IN_VIEW[1:]:
            if boxes[name][1] < canvas[3]:
                fail("%d x %d: %s covers the canvas" % (view + (name,)))
        if page["statusCut"]:
            fail("%d x %d: the status line is cut" % view)
        print("%d x %d: the canvas at %d x %d, the status line, the buttons and the key help in view" %
              (view + tuple(size)))
        if os.environ.get("ISOTERRA_WEB_FIT_SHOTS"):
            shot = browser.send("Page.captureScreenshot", {"format": "png"})["data"]
            with open("%s-%dx%d.png" % ((os.environ["ISOTERRA_WEB_FIT_SHOTS"],) + view), "wb") as f:
                f.write(base64.b64decode(shot))


def shrunk_minimap_click(browser, column):
    """In an 800 x 600 window, a click on the whole CSS pixel where the minimap shows a spot a
    little below and right of `column`, whose land tells a camera a few columns off: the
    framebuffer pixel shown there, which the status line must name."""
    fit_window(browser, (800, 600))
    box = canvas_box(browser)
    spot = (min(MINIMAP_LEFT + column[0] // 4 + 8, WIDTH - 8), min(column[1] // 4 + 8, MINIMAP_HEIGHT - 8))
    css = [math.floor(box[i] + (spot[i] + 0.5) * box[i + 2] / size) for i, size in ((0, WIDTH), (1, HEIGHT))]
    return "click", framebuffer_pixel(box[0], box[2], WIDTH, css[0]), framebuffer_pixel(box[1], box[3], HEIGHT, css[1])


def focused(browser):
    """The focused element's id, and whether it (or for the hidden upload, its label) shows a ring."""
    return browser.evaluate("""(function () {
      const e = document.activeElement;
      const shown = getComputedStyle(e.id === "upload" ? e.parentElement : e);
      return [e.id, shown.outlineStyle !== "none" && parseFloat(shown.outlineWidth) > 0];
    })()""")


def check_focus(browser):
    """Tab moves the focus from the canvas to each button and the upload, each shown focused;
    Shift+Tab goes back; Enter on the upload opens the browser's file chooser."""
    browser.evaluate("document.getElementById('screen').focus()")
    browser.send("Page.setInterceptFileChooserDialog", {"enabled": True})
    for key, modifiers, wanted in (("Tab", 0, "download"), ("Tab", 0, "upload"), ("Tab", 8, "download"),
                                   ("Tab", 0, "upload")):
        press(browser, key, modifiers)
        now = focused(browser)
        if now != [wanted, True]:
            fail("%s%s gave the focus to %r (ring shown: %s), not to %s shown focused" %
                 ("Shift+" if modifiers else "", key, now[0], now[1], wanted))
    press(browser, "Enter")
    deadline = time.monotonic() + 10
    while not any(e.get("method") == "Page.fileChooserOpened" for e in browser.events):
        if time.monotonic() > deadline:
            fail("Enter on the focused upload opened no file chooser")
        browser.evaluate("0")
    browser.send("Page.setInterceptFileChooserDialog", {"enabled": False})
    browser.evaluate("document.getElementById('screen').focus()")
    print("Tab reaches the buttons and the upload, each shown focused, and Enter opens the upload")


def main():
    if len(sys.argv) != 4:
        fail(__doc__)
    web, tool, assets = (os.path.abspath(a) for a in sys.argv[1:])
    web = os.path.abspath(os.environ.get("ISOTERRA_WEB_BUILD") or web)
    started = time.monotonic()
    scratch = scratch_folder("isoterra-web-e2e-")
    servers, browser = [], None
    try:
        grown = grow_world(tool, assets, scratch)
        short = os.path.join(scratch, "short.map")
        with open(grown, "rb") as f:
            world = f.read()
        with open(short, "wb") as f:
            f.write(world[:GRID_BYTES - 1])
        # The highest column, to look at, and a cell that "/" changes: Air at the edit level.
        peak = highest_column(world)
        px, py = next((x, y) for y in range(300, HEIGHT) for x in range(200, 700)
                      if world[(x * GRID_Y + y) * COLUMN_CELLS + EDIT_LEVEL] == 0)
        del world

        page_server, url = serve(web, "index.html")
        servers.append(page_server)
        # A page of another origin that holds the program's page in a sandboxed frame.
        framing = os.path.join(scratch, "framing")
        os.mkdir(framing)
        with open(os.path.join(framing, "index.html"), "w") as f:
            f.write('<link rel="icon" href="data:,">\n'
                    '<iframe sandbox="allow-scripts" src="%s" width="800" height="600"></iframe>\n' % url)
        framing_server, framing_url = serve(framing, "index.html")
        servers.append(framing_server)
        browser = Browser(os.path.join(scratch, "profile"))
        private = browser.send("Target.createBrowserContext", session=False)["browserContextId"]
        target = browser.send("Target.createTarget", {"url": "about:blank", "browserContextId": private},
                              session=False)["targetId"]
        browser.session = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True},
                                       session=False)["sessionId"]
        for domain in ("Page", "Runtime", "Log", "DOM"):
            browser.send(domain + ".enable")
        browser.send("Emulation.setDeviceMetricsOverride",
                     {"width": VIEW[0], "height": VIEW[1], "deviceScaleFactor": 1, "mobile": False})
        browser.send("Page.addScriptToEvaluateOnNewDocument", {"source": RECORDER})
        downloads = os.path.join(scratch, "downloads")
        os.mkdir(downloads)
        browser.send("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads,
                                                     "browserContextId": private}, session=False)

        check_not_served(browser, web, url, framing_url)
        open_page(browser, url)
        titles = browser.evaluate("window.isoterraTitles")
        growing = [t for t in titles if t.startswith("# of Land = ")]
        first_status = next((i for i, t in enumerate(titles) if t.startswith("Highest Peak =")), None)
        if not growing or first_status is None or titles.index(growing[-1]) > first_status:
            fail("the titles are not the generation's and then the status line: %s" % titles[:20])
        print("%d generation titles, then the status line" % len(growing))

        # A world kept whole by an earlier page is the stored world until the next store.
        browser.send("Runtime.evaluate", {"expression": WHOLE_FILE, "awaitPromise": True})
        browser.evaluate("document.getElementById('download').click()")
        whole = wait_download(downloads, WHOLE_FILE_BYTES)
        if open(whole, "rb").read() != bytes((i * 7) & 255 for i in range(WHOLE_FILE_BYTES)):
            fail("the download of a world kept whole differs from it")
        os.unlink(whole)
        print("a world kept whole by an earlier page downloads as it was")

        upload(browser, short)
        wait_message(browser, r"^Refused short\.map: .* 270,929,025 bytes, this one 270,929,024\. The stored world is kept",
                     "the wrong-size upload's refusal")
        # S while the upload is stored: it waits, then stores the program's world over it.
        upload(browser, grown)
        wait_message(browser, r"^Storing grown\.map", "the upload to start")
        press(browser, "s")
        wait_message(browser, r"^Saved TestMap\.map in the browser, over the upload of grown\.map\.$",
                     "the S pressed during the upload")
        print("an S during an upload waited for it and said it stored over it")
        upload(browser, grown)
        wait_message(browser, r"^Uploaded grown\.map as TestMap\.map: press L to load it\.$", "the upload")

        # The camera onto the highest column, by the minimap, then a few steps by keys.
        loaded = [("key", "l"), ("click", min(855 + peak[0] // 4, WIDTH - 1), peak[1] // 4)]
        give(browser, loaded)
        check_canvas(browser, native_frame(tool, scratch, grown, loaded, "loaded"), "after L and a minimap click")
        moved = loaded + [("key", k) for k in ("ArrowRight", "ArrowRight", "PageDown", "Home")]
        give(browser, moved[len(loaded):])
        check_canvas(browser, native_frame(tool, scratch, grown, moved, "moved"), "after four camera keys")
        if os.environ.get("ISOTERRA_WEB_SHOT"):
            # As a mouse user sees it: the upload gave the canvas the focus, and its ring, unasked.
            browser.evaluate("document.activeElement.blur()")
            move_pointer(browser, 700, 400)
            box = browser.evaluate("(function () { const r = document.querySelector('main').getBoundingClientRect();"
                                   " return [r.left, r.top, r.width, r.height]; })()")
            clip = {"x": box[0] - 8, "y": box[1] - 8, "width": box[2] + 16, "height": box[3] + 16, "scale": 1}
            shot = browser.send("Page.captureScreenshot", {"format": "png", "clip": clip})["data"]
            open(os.environ["ISOTERRA_WEB_SHOT"], "wb").write(base64.b64decode(shot))
            mouse(browser, "mouseMoved", 0, HEIGHT + 60, 0)

        check_fits(browser)
        shrunk = moved + [shrunk_minimap_click(browser, peak)]
        give(browser, shrunk[len(moved):])
        check_canvas(browser, native_frame(tool, scratch, grown, shrunk, "shrunk"),
                     "after a click on the minimap in an 800 x 600 window at %d, %d" % shrunk[-1][1:])
        fit_window(browser, VIEW)

        # A quick click counts as a held one does.
        clicked = shrunk + [("quick", 1100, 200)]
        give(browser, clicked[len(shrunk):])
        check_canvas(browser, native_frame(tool, scratch, grown, clicked, "clicked"), "after a quick minimap click")

        # A block placed and saved.
        placed = clicked + [("place", px, py)]
        give(browser, placed[len(clicked):])
        press(browser, "s")
        wait_message(browser, r"^Saved TestMap\.map in the browser\.$", "the S")
        edited = run_native(tool, scratch, grown, placed, "edited", "--world")
        check_no_copy(browser, "after S")
        edited_hash = hashlib.sha256(open(edited, "rb").read()).hexdigest()
        if edited_hash == hashlib.sha256(open(grown, "rb").read()).hexdigest():
            fail("the placed block did not change the world: the fixture proves nothing")
        check_failed_saves(browser, downloads, edited_hash)

        # A reload part-way through an S leaves the old world or the new one whole (both are
        # `edited` here, which the L and the download below show byte for byte).
        before = stored(browser)
        press(browser, "s")
        interrupted = time.monotonic()
        deadline = time.monotonic() + WAIT_SECONDS
        while stored(browser)["pieces"] == before["pieces"]:
            if time.monotonic() > deadline:
                fail("no piece of the S was stored")
        open_page(browser)
        after = stored(browser)
        if after["generation"] != before["generation"] and after["pieces"] < after["named"]:
            fail("after a reload during S the stored world misses pieces: %s" % after)
        kept = after["generation"] == before["generation"]
        print("a reload during S left %s world" % ("the old" if kept else "a new"))
        give(browser, loaded)
        wait_message(browser, r"^Loaded TestMap\.map from the browser\.$", "the L")
        check_canvas(browser, native_frame(tool, scratch, edited, loaded, "reloaded"), "after a reload, L and the click")
        # The interrupted S's pieces, no longer fresh and held by no store, go with the next S.
        time.sleep(max(0, interrupted + STALE_SECONDS - time.monotonic()))
        press(browser, "s")
        wait_message(browser, r"^Saved TestMap\.map in the browser\.$", "the S after the reload")
        after = stored(browser)
        if after["pieces"] != after["named"]:
            fail("the pieces of the interrupted S are still stored: %s" % after)
        check_no_copy(browser, "after L")

        browser.evaluate("document.getElementById('download').click()")
        saved = wait_download(downloads, GRID_BYTES)
        if hashlib.sha256(open(saved, "rb").read()).hexdigest() != edited_hash:
            fail("the downloaded TestMap.map differs from the native tool's world after the same edit")
        print("the download is the native tool's world after the same edit")

        check_focus(browser)
        check_still_pause(browser)

        press(browser, "Escape")
        wait_status(browser, r"^isoterra has ended\.$", "the end of the program")
        if browser.evaluate("document.getElementById('restart').hidden"):
            fail("the page offers no way to start the program again")
        if message(browser):
            fail("after the end the page still says %r" % message(browser))
        open_page(browser)
        check_two_tabs(browser, url, private)
        check_silent_storage(browser)
        if browser.errors():
            fail("the page logged errors: %s" % browser.errors())
    finally:
        if browser is not None:
            browser.close()
        for server in servers:
            server.kill()
            server.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    print("ok in %.1f s" % (time.monotonic() - started))


if __name__ == "__main__":
    main()
