#!/usr/bin/python3
"""The program as a user meets it, in a real window under its own Xvfb, run in a scratch folder
whose asset folders link to the real ones (so no world file lands in the source tree):

  status     the status line appears and its FPS figure rises above 0 within 10 s
  mouse      with the pointer at (700, 300) the title shows "Mouse (700,300)"
  minimap    holding the left button on the minimap moves the view: the red ring follows
  click      so does a click whose press and release arrive together, between two frames
  save       "/" then S writes a TestMap.map of 270,929,025 bytes holding the placed block
  picture    a screenshot's minimap and terrain areas are not blank, and come back the same
             after the window is unmapped and mapped
  held       S held down with the keyboard's auto-repeat, released, then Escape: one save,
             and the program ends soon after
  onewindow  the program makes and maps one window, once, and keeps it to the end
  savefail   S where TestMap.map cannot be written shows a message window, which Return
             closes; the program goes on, and its line is on standard error
  savewait   S (twice) while another program holds the folder's save lock, then the close
             button: the program ends with 0 at once, one line says so, nothing is written

usage: release_e2e.py MODE PROGRAM ASSETS_DIR
"""
import fcntl
import os
import re
import subprocess
import sys
import threading
import time

from harness import WindowWatch, fail, program_in_scratch_folder, wait_for_window, xdotool
from window_e2e import send_close_request, wait_for_exit

WIDTH, HEIGHT = 1366, 700
MINIMAP_LEFT, MINIMAP_WIDTH, MINIMAP_HEIGHT = 854, 512, 256
GRID_BYTES = 270929025
STATUS_WAIT_SECONDS = 180  # the whole generation run comes first, slow under the sanitizers
FPS_WAIT_SECONDS = 10
STEP_WAIT_SECONDS = 60
HOLD_SECONDS = 2.5  # the server repeats a held key after 660 ms, 25 times a second
MOST_SAVES = 2
HEARD_SECONDS = 10  # a waiting save looks at the window every few milliseconds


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


def quick_click(display):
    """A left click whose press and release reach the program in one go, so that both arrive
    between two reads of the pointer, as a touchpad's tap may."""
    from Xlib import X, display as xdisplay
    from Xlib.ext import xtest
    d = xdisplay.Display(display)
    try:
        xtest.fake_input(d, X.ButtonPress, 1)
        xtest.fake_input(d, X.ButtonRelease, 1)
        # A round trip: the server has taken both before this client goes.
        d.sync()
    finally:
        d.close()


def check_minimap(program, env, display, wid, quick):
    wait_for_title(program, env, wid, r"^Highest Peak =", STATUS_WAIT_SECONDS, "status line")
    before = red_ring_centre(screenshot(program, env, wid))
    if before is None:
        fail("no red ring over the minimap before the click", program)
    target_x, target_y = 1200, 180
    xdotool(env, "mousemove", "--window", wid, str(target_x), str(target_y))
    wait_for_title(program, env, wid, r"Mouse \(%d,%d\)" % (target_x, target_y), STEP_WAIT_SECONDS,
                   "the pointer over the minimap")
    if quick:
        quick_click(display)
    else:
        xdotool(env, "mousedown", "1")
        wait_for_title(program, env, wid, r"MiniMap!", STEP_WAIT_SECONDS, "the minimap hit in the title")
        time.sleep(0.5)
        xdotool(env, "mouseup", "1")
    time.sleep(0.5)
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


def message_windows(display, main_wid):
    """The viewable top-level windows besides the program's own, as (id, UTF-8 name)."""
    from Xlib import X, display as xdisplay
    d = xdisplay.Display(display)
    try:
        net_wm_name = d.intern_atom("_NET_WM_NAME")
        found = []
        for child in d.screen().root.query_tree().children:
            if child.id != int(main_wid) and child.get_attributes().map_state == X.IsViewable:
                name = child.get_full_property(net_wm_name, 0)
                found.append((child.id, bytes(name.value).decode(errors="replace") if name else ""))
        return found
    finally:
        d.close()


def close_message_windows(env, display, main_wid):
    """Return to each: the box belongs to a process of its own that would outlive the program."""
    for box, _ in message_windows(display, main_wid):
        xdotool(env, "key", "--window", str(box), "Return")


def check_failed_save(program, env, display, wid, folder):
    wait_for_title(program, env, wid, r"^Highest Peak =", STATUS_WAIT_SECONDS, "status line")
    os.mkdir(os.path.join(folder, "TestMap.map"))
    xdotool(env, "key", "s")
    deadline = time.monotonic() + STEP_WAIT_SECONDS
    boxes = []
    while time.monotonic() < deadline:
        if program.poll() is not None:
            fail("the program ended (exit code %d) after the failed save" % program.returncode, program)
        boxes = message_windows(display, wid)
        if len(boxes) == 1 and boxes[0][1] == "isoterra":
            break
        time.sleep(0.1)
    else:
        close_message_windows(env, display, wid)
        fail("no one message window named isoterra within %d s; seen %r" % (STEP_WAIT_SECONDS, boxes), program)
    xdotool(env, "key", "--window", str(boxes[0][0]), "Return")
    deadline = time.monotonic() + STEP_WAIT_SECONDS
    while message_windows(display, wid):
        if time.monotonic() > deadline:
            close_message_windows(env, display, wid)
            fail("the message window stayed after Return", program)
        time.sleep(0.1)
    if program.poll() is not None:
        fail("the program ended when the message window closed", program)
    xdotool(env, "windowfocus", "--sync", wid)
    print("message window %s shown and closed" % hex(boxes[0][0]))


def check_waiting_save(program, env, display, wid, folder):
    """Ends the program itself; returns its standard error."""
    wait_for_title(program, env, wid, r"^Highest Peak =", STATUS_WAIT_SECONDS, "status line")
    holder = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(holder, fcntl.LOCK_EX)
        xdotool(env, "key", "s")
        time.sleep(0.3)
        xdotool(env, "key", "s")
        time.sleep(1.5)
        if program.poll() is not None:
            fail("the program ended while its save waited (exit code %d)" % program.returncode, program)
        def nudge():
            if not send_close_request(display, wid) and program.poll() is None:
                fail("the window does not take WM_DELETE_WINDOW", program)
        asked = time.monotonic()
        # Asked again now and then, as a user would click again, in case one request is lost
        # on a loaded display.
        code = wait_for_exit(program, HEARD_SECONDS, nudge)
        if code is None:
            fail("the program did not end within %d s of the close button" % HEARD_SECONDS, program)
        ended = time.monotonic() - asked
    finally:
        os.close(holder)
    err = program.stderr.read().decode(errors="replace")
    lines = [l for l in err.splitlines() if "given up while waiting" in l]
    if code != 0 or len(lines) != 1:
        fail("exit code %d, expected 0, and %d lines on the wait, expected 1: %r" % (code, len(lines), err))
    left = sorted(os.listdir(folder))
    if left != ["Ashvale", "Thornkin"]:
        fail("the folder holds %r after the given-up save" % left)
    print("ended %.2f s after the close button: %s" % (ended, lines[0]))


def check_one_window(program, env, wid, watch):
    wait_for_title(program, env, wid, r"^Highest Peak =", STATUS_WAIT_SECONDS, "status line")
    fault = watch.one_window_fault(wid, WIDTH, HEIGHT)
    watch.close()
    if fault is not None:
        fail(fault, program)
    print("one window made and mapped: %s" % hex(int(wid)))


def main():
    modes = ("status", "mouse", "minimap", "click", "save", "picture", "held", "onewindow", "savefail", "savewait")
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
        elif mode in ("minimap", "click"):
            check_minimap(program, env, display, wid, mode == "click")
        elif mode == "savefail":
            check_failed_save(program, env, display, wid, folder)
        elif mode == "savewait":
            check_waiting_save(program, env, display, wid, folder)
            print("ok: " + mode)
            return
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
        if mode == "savefail":
            err = program.stderr.read().decode(errors="replace")
            if len([l for l in err.splitlines() if l.startswith('isoterra: cannot save "TestMap.map": ')]) != 1:
                fail("expected one line on the failed save, got %r" % err)
    print("ok: " + mode)


if __name__ == "__main__":
    main()
