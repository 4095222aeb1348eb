#!/usr/bin/python3
"""The program in a real X window: started from the assets folder under its own Xvfb, ended
by Escape or by a window manager's close request; and started with no display at all.

usage: window_e2e.py escape|close|nodisplay PROGRAM ASSETS_DIR
"""
import os
import re
import subprocess
import sys
import time

from harness import WINDOW_WAIT_SECONDS, fail, program_env, start_xvfb, wait_for_window, xdotool

EXIT_WAIT_SECONDS = 120
SPRITES = [
    "Ashvale/Tree_2.png", "Ashvale/Tree_4 Snowy.png", "Ashvale/Block_Dirt small.png",
    "Ashvale/Block_Dirt_wGrass1 small.png", "Ashvale/Block_Water small.png",
    "Ashvale/Block_Dirt_wGrass1 and Snow small.png", "Ashvale/Block_Water Deep small.png",
    "Thornkin/Goblin_32x32.png",
]


def check_size(program, env, wid):
    geometry = xdotool(env, "getwindowgeometry", wid).stdout
    match = re.search(r"Geometry:\s*(\d+)x(\d+)", geometry)
    if not match or (int(match.group(1)), int(match.group(2))) != (1366, 700):
        fail("the window is not 1366x700: " + geometry.strip(), program)


def wait_for_minimap(program, display, wid):
    """The overview the generation run plots in the top-right corner reaches the screen."""
    from Xlib import X, display as xdisplay
    d = xdisplay.Display(display)
    window = d.create_resource_object("window", int(wid))
    deadline = time.monotonic() + WINDOW_WAIT_SECONDS
    try:
        while time.monotonic() < deadline:
            if program.poll() is not None:
                fail("the program ended before its picture showed (exit code %d)" % program.returncode, program)
            data = window.get_image(1366 - 512, 0, 512, 256, X.ZPixmap, 0xFFFFFFFF).data
            if any(data[i] or data[i + 1] or data[i + 2] for i in range(0, len(data), 4)):
                return
            time.sleep(0.2)
    finally:
        d.close()
    fail("the window stayed black where the minimap goes", program)


def send_close_request(display, wid):
    """What a window manager sends when the title bar's close button is clicked."""
    from Xlib import X, display as xdisplay, protocol
    d = xdisplay.Display(display)
    window = d.create_resource_object("window", int(wid))
    wm_protocols = d.intern_atom("WM_PROTOCOLS")
    wm_delete = d.intern_atom("WM_DELETE_WINDOW")
    listed = window.get_full_property(wm_protocols, X.AnyPropertyType)
    if listed is None or wm_delete not in listed.value:
        d.close()
        return False
    event = protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                         data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    d.sync()
    d.close()
    return True


def wait_for_exit(program, seconds, nudge):
    """Waits for the end, repeating the ending input now and then: a key read by the
    generation run is not a command, and the window may appear before the frame loop runs."""
    deadline = time.monotonic() + seconds
    next_nudge = time.monotonic()
    while time.monotonic() < deadline:
        if program.poll() is not None:
            return program.returncode
        if nudge is not None and time.monotonic() >= next_nudge:
            nudge()
            next_nudge = time.monotonic() + 2
        time.sleep(0.1)
    return None


def run_in_window(program_path, assets, mode):
    xvfb, display = start_xvfb()
    try:
        env = program_env(display)
        program = subprocess.Popen([program_path], cwd=assets, env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        wid = wait_for_window(program, env)
        check_size(program, env, wid)
        wait_for_minimap(program, display, wid)
        focus = xdotool(env, "windowfocus", "--sync", wid)
        if focus.returncode != 0:
            fail("cannot give the window focus: " + focus.stderr.strip(), program)
        if mode == "escape":
            nudge = lambda: xdotool(env, "key", "Escape")
        else:
            def nudge():
                if not send_close_request(display, wid) and program.poll() is None:
                    fail("the window does not take WM_DELETE_WINDOW", program)
        code = wait_for_exit(program, EXIT_WAIT_SECONDS, nudge)
        if code is None:
            fail("the program did not end within %d s" % EXIT_WAIT_SECONDS, program)
        out, err = program.communicate()
        if code != 0:
            print(err.decode(errors="replace"), file=sys.stderr)
            fail("exit code %d, expected 0" % code)
    finally:
        xvfb.kill()
        xvfb.wait()


NO_DISPLAY_LINES = [
    # (DISPLAY, how the line must begin: the program's own words, then SDL's reason)
    (None, "isoterra: cannot open the window: no display (is DISPLAY set?); SDL says: "),
    ("", "isoterra: cannot open the window: no display (is DISPLAY set?); SDL says: "),
    (":64999", "isoterra: cannot open the window: no display answers; SDL says: "),
]


def run_without_display(program_path, assets):
    for display, start in NO_DISPLAY_LINES:
        env = program_env(display)
        # Where Wayland's library complains of it, which has nothing to do with a missing display.
        env.pop("XDG_RUNTIME_DIR", None)
        try:
            result = subprocess.run([program_path], cwd=assets, env=env, capture_output=True, timeout=EXIT_WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            fail("still running after %d s with DISPLAY=%r: some display (the console's KMSDRM?) answered"
                 % (EXIT_WAIT_SECONDS, display))
        lines = result.stderr.decode(errors="replace").splitlines()
        if result.returncode != 1:
            fail("DISPLAY=%r: exit code %d, expected 1; stderr: %r" % (display, result.returncode, lines))
        # Until every sprite is in place each missing one is named on a line of its own.
        other = [l for l in lines if "cannot load sprite" not in l]
        if len(other) != 1 or not other[0].startswith(start) or len(other[0]) == len(start):
            fail("DISPLAY=%r: expected one line beginning %r and giving SDL's reason, got %r" % (display, start, lines))
        if "XDG_RUNTIME_DIR" in other[0]:
            fail("DISPLAY=%r: the line blames XDG_RUNTIME_DIR: %r" % (display, other[0]))
        if all(os.path.isfile(os.path.join(assets, s)) for s in SPRITES) and len(lines) != 1:
            fail("DISPLAY=%r: expected exactly one line on stderr, got %r" % (display, lines))
        print("stderr with DISPLAY=%r: %s" % (display, lines[-1]))


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("escape", "close", "nodisplay"):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    mode, program_path, assets = sys.argv[1:]
    if mode == "nodisplay":
        run_without_display(program_path, assets)
    else:
        run_in_window(program_path, assets, mode)
    print("ok: " + mode)


if __name__ == "__main__":
    main()
