#!/usr/bin/python3
"""The program as a user meets it, in a real window under its own Xvfb, run in a scratch folder
whose asset folders link to the real ones (so no world file lands in the source tree):

  status     the status line appears and its FPS figure rises above 0 within 10 s
  mouse      with the pointer at (700, 300) the title shows "Mouse (700,300)"
  minimap    holding the left button on the minimap moves the view: the red ring follows
  save       "/" then S writes a TestMap.map of 270,929,025 bytes holding the placed block
  picture    a screenshot's minimap and terrain areas are not blank, and come back the same
             after the window is unmapped and mapped
  held       S held down with the keyboard's auto-repeat, released, then Escape: one save,
             and the program ends soon after
  onewindow  the program makes and maps one window, once, and keeps it to the end

usage: release_e2e.py MODE PROGRAM ASSETS_DIR
"""
import os
import re
import subprocess
import sys
import threading
import time

from harness import WindowWatch, fail, program_in_scratch_folder, wait_for_window, xdotool

WIDTH, HEIGHT = 1366, 700
MINIMAP_LEFT, MINIMAP_WIDTH, MINIMAP_HEIGHT = 854, 512, 256
GRID_BYTES = 270929025
STATUS_WAIT_SECONDS = 180  # the whole generation run comes first, slow under the sanitizers
FPS_WAIT_SECONDS = 10
STEP_WAIT_SECONDS = 60
HOLD_SECONDS = 2.5  # the server repeats a held key after 660 ms, 25 times a second
MOST_SAVES = 2


def title_of(env, wid):
    return xdotool(env, "getwindowname", wid).stdout.strip()


def wait_for_title(program, env, wid, pattern, seconds, what):
    deadline = time.monotonic() + seconds
    title = ""
    while time.monotonic() < deadline:
        if program.poll() is not None:
            fail("the program ended (exit code %d) while waiting for %s" % (program.returncode, what), program)
        title = title_of(env, wid)
        match = re.search(pattern, title)
        if match:
            return match
        time.sleep(0.1)
    fail("no %s within %d s; last title %r" % (what, seconds, title), program)


def screenshot(program, env, wid):
    """The window's pixels as rows of RGB bytes."""
    shot = subprocess.run(["import", "-window", wid, "-depth", "8", "rgb:-"], env=env, capture_output=True,
                          timeout=120)
    if shot.returncode != 0 or len(shot.stdout) != WIDTH * HEIGHT * 3:
        fail("import -window gave %d bytes: %s" % (len(shot.stdout), shot.stderr.decode(errors="replace")),
             program)
    return shot.stdout


def pixel(shot, x, y):
    at = (y * WIDTH + x) * 3
    return shot[at], shot[at + 1], shot[at + 2]


def red_ring_centre(shot):
    """The centre of the pure red pixels over the minimap, or None."""
    xs, ys = [], []
    for y in range(MINIMAP_HEIGHT + 8):
        for x in range(MINIMAP_LEFT - 8, WIDTH):
            if pixel(shot, x, y) == (255, 0, 0):
                xs.append(x)
                ys.append(y)
    if len(xs) < 8:
        return None
    return sum(xs) / len(xs), sum(ys) / len(ys)


def area_summary(shot, left, top, right, bottom, step=3):
    """How many sampled pixels are not black, and how many colours the samples show."""
    lit, colours, samples = 0, set(), 0
    for y in range(top, bottom, step):
        for x in range(left, right, step):
            p = pixel(shot, x, y)
            samples += 1
            if p != (0, 0, 0):
                lit += 1
            colours.add(p)
    return lit, len(colours), samples


def check_status(program, env, wid):
    wait_for_title(program, env, wid, r"^Highest Peak =", STATUS_WAIT_SECONDS, "status line")
    seen = time.monotonic()
    match = wait_for_title(program, env, wid, r"FPS=([1-9][0-9]*)", FPS_WAIT_SECONDS, "FPS above 0")
    print("FPS=%s %.1f s after the status line appeared" % (match.group(1), time.monotonic() - seen))


def check_mouse(program, env, wid):
    wait_for_title(program, env, wid, r"^Highest Peak =", STATUS_WAIT_SECONDS, "status line")
    xdotool(env, "mousemove", "--window", wid, "700", "300")
    wait_for_title(program, env, wid, r"Mouse \(700,300\)", STEP_WAIT_SECONDS, '"Mouse (700,300)" in the title')


def check_minimap(program, env, wid):
    wait_for_title(program, env, wid, r"^Highest Peak =", STATUS_WAIT_SECONDS, "status line")
    before = red_ring_centre(screenshot(program, env, wid))
    if before is None:
        fail("no red ring over the minimap before the click", program)
    # Held, not clicked: the button is read once a frame, and a quick click can fall between.
    target_x, target_y = 1200, 180
    xdotool(env, "mousemove", "--window", wid, str(target_x), str(target_y))
    xdotool(env, "mousedown", "1")
    wait_for_title(program, env, wid, r"MiniMap!", STEP_WAIT_SECONDS, "the minimap hit in the title")
    time.sleep(0.5)
    xdotool(env, "mouseup", "1")
    xdotool(env, "mousemove", "--window", wid, "100", "600")
    wait_for_title(program, env, wid, r"Mouse \(100,600\)", STEP_WAIT_SECONDS, "the pointer off the minimap")
    time.sleep(0.5)  # a few frames, so the picture is drawn after the jump
    after = red_ring_centre(screenshot(program, env, wid))
    if after is None:
        fail("no red ring over the minimap after the click", program)
    # The camera lands at ((x - 855) * 4, y * 4), so the ring at minimap (x - 1, y).
    expected = (target_x - 1, target_y)
    off = max(abs(after[0] - expected[0]), abs(after[1] - expected[1]))
    if off > 3:
        fail("the ring moved from (%.1f, %.1f) to (%.1f, %.1f), expected about (%d, %d)"
             % (before + after + expected), program)
    print("red ring moved from (%.1f, %.1f) to (%.1f, %.1f)" % (before + after))


def check_save(program, env, wid, folder):
    wait_for_title(program, env, wid, r"^Highest Peak =", STATUS_WAIT_SECONDS, "status line")
    xdotool(env, "mousemove", "--window", wid, "700", "300")
    wait_for_title(program, env, wid, r"Mouse \(700,300\)", STEP_WAIT_SECONDS, "the pointer at (700,300)")
    xdotool(env, "key", "slash")
    time.sleep(0.5)
    xdotool(env, "key", "s")
    world = os.path.join(folder, "TestMap.map")
    deadline = time.monotonic() + STEP_WAIT_SECONDS
    while time.monotonic() < deadline:
        if os.path.isfile(world) and os.path.getsize(world) == GRID_BYTES and \
                not os.path.exists(world + ".tmp"):
            break
        if program.poll() is not None:
            fail("the program ended (exit code %d) before the save" % program.returncode, program)
        time.sleep(0.2)
    else:
        size = os.path.getsize(world) if os.path.exists(world) else -1
        fail("no TestMap.map of %d bytes within %d s (size %d)" % (GRID_BYTES, STEP_WAIT_SECONDS, size), program)
    # "/" put the brush kind (Dirt, 3) into column (700, 300) at the edit level 16.
    with open(world, "rb") as f:
        f.seek((700 * 1025 + 300) * 129 + 16)
        placed = f.read(1)[0]
    if placed != 3:
        fail("the saved cell (700, 300, 16) holds %d, expected the placed Dirt (3)" % placed, program)
    print("TestMap.map: %d bytes, cell (700, 300, 16) = 3" % os.path.getsize(world))


def check_picture(program, env, wid):
    wait_for_title(program, env, wid, r"^Highest Peak =", STATUS_WAIT_SECONDS, "status line")
    time.sleep(1.0)
    shot = screenshot(program, env, wid)
    minimap = area_summary(shot, MINIMAP_LEFT, 0, WIDTH, MINIMAP_HEIGHT)
    terrain = area_summary(shot, 0, 0, MINIMAP_LEFT, HEIGHT)
    for name, (lit, colours, samples) in (("minimap", minimap), ("terrain", terrain)):
        # A blank area is one colour; a drawn one shows land, water and block shading.
        if lit < samples // 20 or colours < 8:
            fail("the %s area looks blank: %d of %d samples lit, %d colours" % (name, lit, samples, colours),
                 program)
        print("%s: %d of %d samples lit, %d colours" % (name, lit, samples, colours))
    # An idle frame loop draws nothing new; a window that lost its contents shows the last
    # frame again all the same.
    xdotool(env, "windowunmap", "--sync", wid)
    xdotool(env, "windowmap", "--sync", wid)
    deadline = time.monotonic() + STEP_WAIT_SECONDS
    while screenshot(program, env, wid) != shot:
        if time.monotonic() > deadline:
            fail("after unmap and map the window no longer shows the frame it showed", program)
        time.sleep(0.5)
    print("after unmap and map: the same picture")


class SaveCounter:
    """Counts the world files renamed into place, by watching the name's inode and time."""

    def __init__(self, world):
        self.world = world
        self.count = 0
        self.running = True
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def identity(self):
        try:
            info = os.stat(self.world)
        except FileNotFoundError:
            return None
        return info.st_ino, info.st_mtime_ns

    def watch(self):
        last = self.identity()
        while self.running:
            now = self.identity()
            if now != last and now is not None:
                self.count += 1
            last = now
            time.sleep(0.01)

    def stop(self):
        self.running = False
        self.thread.join()


def check_held_save(program, env, wid, folder):
    wait_for_title(program, env, wid, r"^Highest Peak =", STATUS_WAIT_SECONDS, "status line")
    saves = SaveCounter(os.path.join(folder, "TestMap.map"))
    try:
        xdotool(env, "keydown", "s")
        time.sleep(HOLD_SECONDS)
        xdotool(env, "keyup", "s")
        time.sleep(0.3)
        xdotool(env, "key", "Escape")
        pressed = time.monotonic()
        # A queue of saves would write 271 MB each: stop it at the first one too many.
        while program.poll() is None:
            if saves.count > MOST_SAVES:
                fail("%d saves for one held S" % saves.count, program)
            if time.monotonic() > pressed + STEP_WAIT_SECONDS:
                fail("the program did not end within %d s of Escape (%d saves)" % (STEP_WAIT_SECONDS, saves.count),
                     program)
            time.sleep(0.05)
        ended = time.monotonic() - pressed
    finally:
        saves.stop()
    if not 1 <= saves.count <= MOST_SAVES:
        fail("%d saves for one held S, expected 1 to %d" % (saves.count, MOST_SAVES), program)
    print("S held %.1f s: %d save(s); ended %.2f s after Escape" % (HOLD_SECONDS, saves.count, ended))


def check_one_window(program, env, wid, watch):
    wait_for_title(program, env, wid, r"^Highest Peak =", STATUS_WAIT_SECONDS, "status line")
    fault = watch.one_window_fault(wid, WIDTH, HEIGHT)
    watch.close()
    if fault is not None:
        fail(fault, program)
    print("one window made and mapped: %s" % hex(int(wid)))


def main():
    modes = ("status", "mouse", "minimap", "save", "picture", "held", "onewindow")
    if len(sys.argv) != 4 or sys.argv[1] not in modes:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    mode, program_path, assets = sys.argv[1:]
    watch = WindowWatch() if mode == "onewindow" else None
    with program_in_scratch_folder(program_path, assets, watch.start if watch else None) as \
            (program, env, display, folder):
        wid = wait_for_window(program, env)
        focus = xdotool(env, "windowfocus", "--sync", wid)
        if focus.returncode != 0:
            fail("cannot give the window focus: " + focus.stderr.strip(), program)
        if mode == "status":
            check_status(program, env, wid)
        elif mode == "mouse":
            check_mouse(program, env, wid)
        elif mode == "minimap":
            check_minimap(program, env, wid)
        elif mode == "save":
            check_save(program, env, wid, folder)
        elif mode == "held":
            check_held_save(program, env, wid, folder)
        elif mode == "onewindow":
            check_one_window(program, env, wid, watch)
        else:
            check_picture(program, env, wid)
        xdotool(env, "key", "Escape")
        try:
            code = program.wait(timeout=STEP_WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            fail("the program did not end on Escape", program)
        if code != 0:
            fail("exit code %d after Escape, expected 0" % code, program)
    print("ok: " + mode)


if __name__ == "__main__":
    main()
