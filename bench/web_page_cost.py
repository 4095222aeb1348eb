#!/usr/bin/python3
"""What the page costs in headless Chromium, against the native program in one sitting:

- start-up: from the page's navigation to its first status line (the page's own clock), and
  from starting the native program under its own Xvfb to its first status line in the window
  title (polled every 2 ms), each ROUNDS times, alternating;
- a moving camera: frames the canvas is given a second (putImageData calls) while a key that
  moves the camera (Right and Left arrows in turn) waits at every pass, from the world's middle;
- a still picture: the renderer process's CPU (user and system time from /proc) over SECONDS
  with nothing happening, as a fraction of one core;
- a key in a still picture: from the key-down (the page's own listener given it) to the frame
  that shows the camera moved, by the page's clock, KEY_ROUNDS times a quarter second apart;
- memory: the renderer's resident set (VmRSS, and VmHWM, its peak) and proportional set with no
  stored world, at the end of S (its peak since S was pressed) and 2 s and 22 s later, at the
  end of L (its peak likewise) and 2 s and 22 s later, and after a reload with a stored world,
  against the grid's 270,929,025 bytes;
- the bytes of the served folder.

usage: web_page_cost.py WEB_FOLDER PROGRAM ASSETS_DIR [SECONDS] [ROUNDS]

The figures depend on the machine and on whatever else runs on it.
"""
import os
import re
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import fail, open_browser as open_devtools, program_in_scratch_folder, serve  # noqa: E402
from web_page_e2e import RECORDER, VIEW, mouse, open_page, press, wait_status  # noqa: E402
from window_cost import process_cpu_seconds  # noqa: E402

GRID_BYTES = 270929025
MIB = 1 << 20

# The time of the first status line, by the page's clock (0 at the navigation's start).
FIRST_STATUS = """
window.isoterraFirstStatus = null;
(function () {
  const record = Object.getOwnPropertyDescriptor(document, "title").set;
  Object.defineProperty(document, "title", {
    configurable: true,
    get() { return Object.getOwnPropertyDescriptor(Document.prototype, "title").get.call(this); },
    set(text) {
      if (window.isoterraFirstStatus === null && text.startsWith("Highest Peak =")) {
        window.isoterraFirstStatus = performance.now();
      }
      record.call(this, text);
    },
  });
})();
"""

# The time of the last frame given to the canvas, by the page's clock.
FRAME_TIME = """
window.isoterraFrameAt = 0;
(function () {
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function () {
    window.isoterraFrameAt = performance.now();
    return put.apply(this, arguments);
  };
})();
"""

# A camera key given to the page's listener; its time by the page's clock.
CAMERA_KEY = """
(function (key) {
  const at = performance.now();
  document.dispatchEvent(new KeyboardEvent("keydown", { key: key, code: key }));
  return at;
})("%s")
"""
KEY_ROUNDS = 21

# Keeps a camera key waiting at every pass: the page's own listener gets them as key-downs.
# An odd number a tick, so that the first of each tick, which a full queue takes, alternates
# and the camera walks back and forth instead of into the world's edge.
KEY_FLOOD = """
window.isoterraFlood = setInterval(function () {
  for (let i = 0; i < 7; ++i) {
    const key = (window.isoterraFloodCount++ % 2) ? "ArrowLeft" : "ArrowRight";
    document.dispatchEvent(new KeyboardEvent("keydown", { key: key, code: key }));
  }
}, 2);
window.isoterraFloodCount = 0;
0
"""


def native_startup(program, assets):
    """Seconds from starting the program to a window titled with the status line."""
    from Xlib import display as xdisplay
    with program_in_scratch_folder(program, assets) as (process, _, display, _):
        started = time.monotonic()
        d = None
        try:
            while time.monotonic() - started < 120:
                if process.poll() is not None:
                    fail("the program ended before its status line")
                try:
                    d = d or xdisplay.Display(display)
                    for window in d.screen().root.query_tree().children:
                        for child in [window] + list(window.query_tree().children):
                            name = child.get_wm_name() or ""
                            if isinstance(name, bytes):
                                name = name.decode("latin-1")
                            if name.startswith("Highest Peak ="):
                                return time.monotonic() - started
                except Exception:  # a window may vanish between the query and the read
                    pass
                time.sleep(0.002)
        finally:
            if d is not None:
                d.close()
    fail("no status line from the native program")


def renderer_pid(browser_pid):
    """The renderer process among the browser's descendants that holds the page: the largest."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            # Chromium rewrites its command line as one string.
            cmdline = open("/proc/%s/cmdline" % entry, "rb").read()
            status = open("/proc/%s/status" % entry).read()
        except OSError:
            continue
        if b"--type=renderer" not in cmdline or b"--top-chrome-webui" in cmdline:
            continue
        pid = int(entry)
        parent = pid
        while parent > 1 and parent != browser_pid:
            parent = int(re.search(r"PPid:\s+(\d+)", open("/proc/%d/status" % parent).read()).group(1))
        if parent == browser_pid:
            found.append((int(re.search(r"VmRSS:\s+(\d+)", status).group(1)), pid))
    if not found:
        fail("no renderer process")
    return max(found)[1]


def memory_kib(pid, field):
    return int(re.search(field + r":\s+(\d+)", open("/proc/%d/status" % pid).read()).group(1))


def memory_line(pid):
    """Resident, its peak, and the proportional set (shared pages divided among their sharers)."""
    pss = int(re.search(r"Pss:\s+(\d+)", open("/proc/%d/smaps_rollup" % pid).read()).group(1))
    return "VmRSS %.1f MiB, VmHWM %.1f MiB, Pss %.1f MiB" % (memory_kib(pid, "VmRSS") / 1024,
                                                          memory_kib(pid, "VmHWM") / 1024, pss / 1024)


def reset_peak(pid):
    """VmHWM starts again from the resident set now."""
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


def act_and_measure(browser, renderer, key, what):
    """The key, once the program's next pass has run (the store or read is then done), and the
    memory then and after the collector has had time."""
    reset_peak(renderer)
    press(browser, key)
    mouse(browser, "mouseMoved", 5, 5, 0)
    wait_status(browser, r"Mouse \(5,5\)", "the pass after " + what)
    mouse(browser, "mouseMoved", 0, 760, 0)
    print("memory, %s, at its end: renderer %s" % (what, memory_line(renderer)))
    time.sleep(2)
    print("memory, %s, 2 s later: renderer %s" % (what, memory_line(renderer)))
    time.sleep(20)
    print("memory, %s, 22 s later: renderer %s" % (what, memory_line(renderer)))


def open_browser(profile):
    # A window where the canvas is shown at its own size.
    return open_devtools(profile, VIEW[0], VIEW[1], ("Page", "Runtime"), RECORDER + FIRST_STATUS + FRAME_TIME)


def main():
    if len(sys.argv) not in (4, 5, 6):
        fail(__doc__)
    web, program, assets = (os.path.abspath(a) for a in sys.argv[1:4])
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 10.0
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    size = sum(os.path.getsize(os.path.join(web, f)) for f in os.listdir(web))
    print("build-web: %d bytes (%.2f MB) in %d files" % (size, size / 1e6, len(os.listdir(web))))

    scratch = tempfile.mkdtemp(prefix="isoterra-web-cost-")
    server, url = serve(web, "index.html")
    browser = None
    try:
        page_times, native_times = [], []
        browser = open_browser(os.path.join(scratch, "profile"))
        for _ in range(rounds):
            open_page(browser, url)
            page_times.append(browser.evaluate("window.isoterraFirstStatus") / 1000)
            native_times.append(native_startup(program, assets))
        print("start-up to the first status line, %d rounds: page %s s (median %.3f), native %s s (median %.3f),"
              " ratio %.2f" % (rounds, " ".join("%.3f" % t for t in page_times), sorted(page_times)[rounds // 2],
                               " ".join("%.3f" % t for t in native_times), sorted(native_times)[rounds // 2],
                               sorted(page_times)[rounds // 2] / sorted(native_times)[rounds // 2]))
        # The rest in a renderer that has held one page only.
        browser.close()
        browser = open_browser(os.path.join(scratch, "profile2"))
        open_page(browser, url)
        renderer = renderer_pid(browser.process.pid)
        # The middle of the world by the minimap, then the pointer off the canvas.
        mouse(browser, "mouseMoved", 1110, 128, 0)
        mouse(browser, "mousePressed", 1110, 128, 1)
        wait_status(browser, r"MiniMap!", "the minimap click")
        mouse(browser, "mouseReleased", 1110, 128, 0)
        mouse(browser, "mouseMoved", 0, 760, 0)
        time.sleep(2)
        cpu, start = process_cpu_seconds(renderer), time.monotonic()
        time.sleep(seconds)
        idle = (process_cpu_seconds(renderer) - cpu) / (time.monotonic() - start)
        passes = re.search(r"FPS=(\d+)", browser.evaluate("document.title")).group(1)
        print("still picture: renderer %.4f of a core over %.0f s (FPS=%s passes a second)" % (idle, seconds, passes))
        waits = []
        for i in range(KEY_ROUNDS):
            time.sleep(0.25)
            given = browser.evaluate(CAMERA_KEY % ("ArrowRight" if i % 2 else "ArrowLeft"))
            time.sleep(0.15)
            shown = browser.evaluate("window.isoterraFrameAt")
            if shown < given:
                fail("no frame after a camera key in a still picture")
            waits.append(shown - given)
        waits.sort()
        print("key in a still picture to its frame: median %.1f ms, range %.1f-%.1f ms over %d keys"
              % (waits[len(waits) // 2], waits[0], waits[-1], len(waits)))
        print("memory, no stored world: renderer %s (grid %.1f MiB + 128 = %.1f)"
              % (memory_line(renderer), GRID_BYTES / MIB, GRID_BYTES / MIB + 128))

        browser.evaluate(KEY_FLOOD)
        time.sleep(1)
        frames, cpu, start = browser.evaluate("window.isoterraFramesShown"), process_cpu_seconds(renderer), \
            time.monotonic()
        time.sleep(seconds)
        shown = (browser.evaluate("window.isoterraFramesShown") - frames) / (time.monotonic() - start)
        moving = (process_cpu_seconds(renderer) - cpu) / (time.monotonic() - start)
        passes = re.search(r"FPS=(\d+)", browser.evaluate("document.title")).group(1)
        browser.evaluate("clearInterval(window.isoterraFlood); 0")
        # The keys still queued drain before S is pressed, or S would be dropped behind them.
        time.sleep(2)
        print("moving camera: %.1f frames shown a second, renderer %.2f of a core (FPS=%s)" % (shown, moving, passes))

        act_and_measure(browser, renderer, "s", "S storing the world")
        act_and_measure(browser, renderer, "l", "L loading it")
        open_page(browser)
        time.sleep(2)
        renderer = renderer_pid(browser.process.pid)
        print("memory, reloaded with the stored world: renderer %s" % memory_line(renderer))
    finally:
        if browser is not None:
            browser.close()
        server.kill()
        server.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
