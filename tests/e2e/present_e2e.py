#!/usr/bin/python3
"""The present paths in a real X window under its own Xvfb: for each one, the window is made
and mapped once, shows exactly the framebuffer's colours (the alpha byte not shown), and shows
them again after it was unmapped and mapped, which loses the contents of a window on a server
without backing store.

usage: present_e2e.py PRESENT_WINDOW
"""
import subprocess
import sys
import time

from harness import WindowWatch, fail, program_env, start_xvfb, wait_for_window, xdotool

WIDTH, HEIGHT = 1366, 700
WAIT_SECONDS = 60
PATHS = ("automatic", "texture", "surface", "software")


def pattern_pixel(x, y):
    """present_window.cpp's picture, as (red, green, blue)."""
    return (x * 7 + y * 13) & 0xFF, (x ^ y) & 0xFF, ((x * y) >> 3) & 0xFF


EXPECTED = bytes(c for y in range(HEIGHT) for x in range(WIDTH) for c in pattern_pixel(x, y))


def screen_rgb(display, wid):
    """The window's pixels as rows of RGB bytes, from a 24-bit TrueColor ZPixmap (BGRX)."""
    from Xlib import X, display as xdisplay
    d = xdisplay.Display(display)
    try:
        data = d.create_resource_object("window", int(wid)).get_image(0, 0, WIDTH, HEIGHT, X.ZPixmap,
                                                                     0xFFFFFFFF).data
    finally:
        d.close()
    rgb = bytearray(WIDTH * HEIGHT * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
    return bytes(rgb)


def first_difference(shot):
    for i in range(0, len(EXPECTED), 3):
        if shot[i:i + 3] != EXPECTED[i:i + 3]:
            at = i // 3
            return "(%d, %d) shows %s, expected %s" % (at % WIDTH, at // WIDTH, tuple(shot[i:i + 3]),
                                                        tuple(EXPECTED[i:i + 3]))
    return None


def wait_for_picture(program, display, wid, what):
    deadline = time.monotonic() + WAIT_SECONDS
    while True:
        shot = screen_rgb(display, wid)
        if shot == EXPECTED:
            return
        if time.monotonic() > deadline or program.poll() is not None:
            fail("%s: %s" % (what, first_difference(shot)), program)
        time.sleep(0.2)


def check_path(program_path, display, path):
    env = program_env(display)
    watch = WindowWatch()
    watch.start(display)
    program = subprocess.Popen([program_path, path], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        line = program.stdout.readline().decode().strip()
        if not line.startswith("shown through "):
            fail("%s: no picture shown" % path, program)
        wid = wait_for_window(program, env)
        wait_for_picture(program, display, wid, "%s, first show" % path)
        fault = watch.one_window_fault(wid, WIDTH, HEIGHT)
        if fault is not None:
            fail("%s: %s" % (path, fault), program)
        xdotool(env, "windowunmap", "--sync", wid)
        xdotool(env, "windowmap", "--sync", wid)
        wait_for_picture(program, display, wid, "%s, after unmap and map" % path)
        xdotool(env, "key", "--window", wid, "Escape")
        xdotool(env, "windowfocus", "--sync", wid)
        xdotool(env, "key", "Escape")
        try:
            code = program.wait(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            fail("%s: did not end on Escape" % path, program)
        if code != 0:
            fail("%s: exit code %d" % (path, code), program)
        print("%s (%s): the screen shows the framebuffer, also after unmap and map" % (path, line))
    finally:
        watch.close()
        if program.poll() is None:
            program.kill()
            program.wait()


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    xvfb, display = start_xvfb()
    try:
        for path in PATHS:
            check_path(sys.argv[1], display, path)
    finally:
        xvfb.kill()
        xvfb.wait()
    print("ok")


if __name__ == "__main__":
    main()
