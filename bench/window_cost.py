#!/usr/bin/python3
"""What the program costs in a real window under its own Xvfb: the whole process's CPU (every
thread, a software GL rasteriser's included) and the title's frame rate, first with nothing
happening, then with a key that moves the picture waiting at every frame ("t" and "v" in turn,
the fine scroll up and down, so every pass has something new to show), both with the camera
in the middle of the world.

usage: window_cost.py PROGRAM ASSETS_DIR [SECONDS]

Prints one line per phase. The figures depend on the machine and on whatever else runs on it:
compare two programs in one sitting, alternating them.
"""
import os
import re
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import fail, program_in_scratch_folder, wait_for_window, xdotool  # noqa: E402

STATUS_WAIT_SECONDS = 180
SETTLE_SECONDS = 2.0


def process_cpu_seconds(pid):
    """User and system time of the whole process, ended threads included."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def title_fps(display, wid):
    from Xlib import display as xdisplay
    d = xdisplay.Display(display)
    try:
        name = d.create_resource_object("window", int(wid)).get_wm_name() or ""
    finally:
        d.close()
    match = re.search(r"FPS=(\d+)", name)
    return int(match.group(1)) if match else None


class ShownFrames:
    """Counts the window's frames as the X server sees them arrive: every show of a frame
    damages the whole window once, whether it comes through a GL swap or a shared image."""

    def __init__(self, display, wid):
        from Xlib import display as xdisplay
        from Xlib.ext import damage
        self.d = xdisplay.Display(display)
        self.d.damage_query_version()
        self.window = self.d.create_resource_object("window", int(wid))
        self.window.damage_create(damage.DamageReportRawRectangles)
        self.d.sync()
        self.count = 0

    def drain(self):
        while self.d.pending_events():
            event = self.d.next_event()
            # One show may arrive as several rectangles; count the ones at the window's top.
            if type(event).__name__ == "DamageNotify" and event.area.y == 0:
                self.count += 1

    def close(self):
        self.d.close()


def measure(program, display, wid, seconds):
    """CPU cores used, the mean FPS figure and the frames shown a second over `seconds`."""
    readings = []
    shown = ShownFrames(display, wid)
    start_cpu, start = process_cpu_seconds(program.pid), time.monotonic()
    while time.monotonic() - start < seconds:
        time.sleep(0.05)
        shown.drain()
        if len(readings) < (time.monotonic() - start) * 2:
            fps = title_fps(display, wid)
            if fps is not None:
                readings.append(fps)
    shown.drain()
    cpu = process_cpu_seconds(program.pid) - start_cpu
    elapsed = time.monotonic() - start
    shown.close()
    # The first reading may still count a period from before the phase.
    fps = sum(readings[1:]) / max(1, len(readings) - 1)
    return cpu / elapsed, fps, shown.count / elapsed


def key_flood(display, stop):
    """Presses t and v in turn, far faster than frames come, until `stop` is set."""
    from Xlib import X, XK, display as xdisplay
    from Xlib.ext import xtest
    d = xdisplay.Display(display)
    codes = [d.keysym_to_keycode(XK.string_to_keysym(k)) for k in ("t", "v")]
    n = 0
    while not stop.is_set():
        for _ in range(16):
            code = codes[n % 2]
            xtest.fake_input(d, X.KeyPress, code)
            xtest.fake_input(d, X.KeyRelease, code)
            n += 1
        d.flush()
        time.sleep(0.002)
    d.close()


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    program_path, assets = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) == 4 else 10.0
    with program_in_scratch_folder(program_path, assets) as (program, env, display, _):
        wid = wait_for_window(program, env)
        deadline = time.monotonic() + STATUS_WAIT_SECONDS
        while title_fps(display, wid) is None:
            if time.monotonic() > deadline or program.poll() is not None:
                fail("no status line", program)
            time.sleep(0.2)
        xdotool(env, "windowfocus", "--sync", wid)
        # The middle of the world, where a frame draws several thousand blocks; then the
        # pointer off the window, so the title stays still.
        xdotool(env, "mousemove", "--window", wid, "1110", "128")
        xdotool(env, "mousedown", "1")
        time.sleep(0.5)
        xdotool(env, "mouseup", "1")
        xdotool(env, "mousemove", "0", "0")
        time.sleep(SETTLE_SECONDS)
        cores, fps, shown = measure(program, display, wid, seconds)
        print("idle:        %.3f cores, %.0f passes/s, %.0f frames shown/s" % (cores, fps, shown))
        stop = threading.Event()
        flood = threading.Thread(target=key_flood, args=(display, stop))
        flood.start()
        try:
            time.sleep(SETTLE_SECONDS)
            cores, fps, shown = measure(program, display, wid, seconds)
        finally:
            stop.set()
            flood.join()
        print("key a frame: %.3f cores, %.0f passes/s, %.0f frames shown/s, %.2f ms CPU a shown frame"
              % (cores, fps, shown, 1000 * cores / max(shown, 1e-9)))
        xdotool(env, "key", "Escape")
        program.wait(timeout=60)


if __name__ == "__main__":
    main()
