#!/usr/bin/python3
"""The Debian package as a user gets it: built from a clean copy of the tree, checked by
lintian, appstreamcli and desktop-file-validate, installed with apt on this machine, started
from the menu's command under Xvfb with a fresh HOME (the status title shows, S saves the
world into the user's folder), the installed isoterra-tool drawing a lit map from an empty
folder, the package's autopkgtest (debian/tests), and purged again without a trace, the
user's world left alone.

usage: package_check.py SOURCE_DIR
Exits 77 (skipped) with one line where the package cannot be built or installed here.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "e2e"))
from harness import fail, start_xvfb, xdotool as window_xdotool  # noqa: E402  (the e2e tests' own Xvfb, on a display of its own)

SKIP = 77
APT = ["apt-get", "-o", "DPkg::Lock::Timeout=300", "-y", "-q"]
WORLD_BYTES = 270929025
WINDOW_WAIT_SECONDS = 120  # the launcher, then the whole world generation
SAVE_WAIT_SECONDS = 120
BUILD_SECONDS = 600
# Nothing of the build or the test tool chain may be a run-time dependency.
NOT_AT_RUN_TIME = ("-dev", "gtest", "gmock", "benchmark", "clang", "chromium", "cmake", "xvfb")


STARTED = time.monotonic()


def say(message):
    print("[%3.0f s] %s" % (time.monotonic() - STARTED, message), flush=True)


def skip(message):
    say("SKIP: " + message)
    sys.exit(SKIP)


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def package_status():
    status = run(["dpkg-query", "-W", "-f=${db:Status-Status}", "isoterra"])
    return status.stdout.strip() if status.returncode == 0 else "not-installed"


def build(source, out):
    # A few compile jobs: the other tests run beside this one.
    made = run(["bash", os.path.join(source, "scripts", "make-deb"), out], timeout=BUILD_SECONDS,
               env=dict(os.environ, JOBS=os.environ.get("JOBS", "4")))
    if made.returncode != 0:
        fail("make-deb failed:\n" + made.stdout[-3000:] + made.stderr[-3000:])
    debs = [f for f in os.listdir(out) if f.startswith("isoterra_") and f.endswith(".deb")]
    changes = [f for f in os.listdir(out) if f.startswith("isoterra_") and f.endswith(".changes")]
    if len(debs) != 1 or len(changes) != 1:
        fail("expected one .deb and one .changes in %s, found %s" % (out, sorted(os.listdir(out))))
    return os.path.join(out, debs[0]), os.path.join(out, changes[0])


def check_package_files(deb, changes, scratch):
    checked = run(["lintian", "--fail-on", "error,warning", "--display-level", ">=warning", changes, deb])
    said = [l for l in checked.stdout.splitlines() if l and not l.startswith("running with root")]
    if checked.returncode != 0 or said:
        fail("lintian: exit %d\n%s%s" % (checked.returncode, checked.stdout, checked.stderr))
    say("lintian: no error, no warning (%s, %d bytes)" % (os.path.basename(deb), os.path.getsize(deb)))
    depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout.strip()
    for name in depends.replace("|", ",").split(","):
        if any(part in name for part in NOT_AT_RUN_TIME):
            fail("a build or test package among the run-time dependencies: " + depends)
    unpacked = os.path.join(scratch, "unpacked")
    run(["dpkg-deb", "-x", deb, unpacked], check=True)
    metainfo = [f for f in os.listdir(os.path.join(unpacked, "usr/share/metainfo"))]
    entries = [f for f in os.listdir(os.path.join(unpacked, "usr/share/applications"))]
    if len(metainfo) != 1 or len(entries) != 1:
        fail("expected one metainfo file and one desktop entry: %s %s" % (metainfo, entries))
    valid = run(["appstreamcli", "validate", "--no-net", os.path.join(unpacked, "usr/share/metainfo", metainfo[0])])
    if valid.returncode != 0:
        fail("appstreamcli validate: " + valid.stdout + valid.stderr)
    entry = os.path.join(unpacked, "usr/share/applications", entries[0])
    valid = run(["desktop-file-validate", entry])
    if valid.returncode != 0 or valid.stdout.strip():
        fail("desktop-file-validate: " + valid.stdout + valid.stderr)
    with open(entry) as text:
        if "Exec=/usr/games/isoterra\n" not in text.read():
            fail("the desktop entry does not start /usr/games/isoterra")


def new_packages(apt_output):
    """The names apt lists under "The following NEW packages will be installed:"."""
    names, listing = [], False
    for line in apt_output.splitlines():
        if line.startswith("The following NEW packages"):
            listing = True
        elif listing and line.startswith("  "):
            names += line.split()
        else:
            listing = False
    return names


def wait_for(what, test, seconds, program=None):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = test()
        if found:
            return found
        if program is not None and program.poll() is not None:
            fail("the program ended (exit code %d) before %s:\n%s" % (program.returncode, what, program.stderr.read()))
        time.sleep(0.2)
    fail("no %s within %d s" % (what, seconds))


def wait_for_a_while(test, seconds, program):
    deadline = time.monotonic() + seconds
    while not test() and time.monotonic() < deadline:
        if program.poll() is not None:
            fail("the program ended (exit code %d): %s" % (program.returncode, program.stderr.read()))
        time.sleep(0.2)


def play(home):
    """The menu's command with a fresh HOME: the status title, then S writes the world."""
    xvfb, display = start_xvfb()
    env = {"HOME": home, "PATH": "/usr/bin:/bin:/usr/games", "DISPLAY": display}
    program = subprocess.Popen(["/usr/games/isoterra"], env=env, cwd=home, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    xdotool = lambda *args: window_xdotool(env, *args)
    try:
        # The launcher execs the program, so the pid stays; the window that counts is the one
        # whose title is the status line, shown once the world has grown.
        window = wait_for("window with the status title",
                          lambda: xdotool("search", "--onlyvisible", "--pid", str(program.pid),
                                          "--name", "^Highest Peak").stdout.split(),
                          WINDOW_WAIT_SECONDS, program)[0]
        world = os.path.join(home, ".local/share/isoterra/TestMap.map")
        focus = xdotool("windowfocus", "--sync", window)
        if focus.returncode != 0:
            fail("cannot give the window focus: " + focus.stderr.strip())
        # A key typed in the moment the window takes the focus may go nowhere: S again, now
        # and then, until the world is there (a second save writes the same world).
        saved = lambda: os.path.isfile(world) and os.path.getsize(world) == WORLD_BYTES
        deadline = time.monotonic() + SAVE_WAIT_SECONDS
        while not saved() and time.monotonic() < deadline:
            xdotool("key", "s")
            wait_for_a_while(saved, 10, program)
        if not saved():
            fail("no saved world at %s within %d s" % (world, SAVE_WAIT_SECONDS))
        deadline = time.monotonic() + 60
        while program.poll() is None and time.monotonic() < deadline:
            xdotool("key", "Escape")
            time.sleep(0.5)
        if program.returncode != 0:
            fail("the program did not end with 0 on Escape (%s): %s" % (program.returncode, program.stderr.read()))
        say("/usr/games/isoterra: status title, world saved in %s" % os.path.dirname(world))
        return world
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        xvfb.kill()
        xvfb.wait()


def draw_map(home):
    """The installed tool from an empty folder: the installed sprites, a lit map."""
    folder = os.path.join(home, "empty")
    os.mkdir(folder)
    drawn = run(["/usr/games/isoterra-tool", "map", "--seed", "1", "--out", "map", "--jobs", "4"], cwd=folder,
                env={"HOME": home, "PATH": "/usr/bin:/bin"})
    if drawn.returncode != 0:
        fail("isoterra-tool map exited %d: %s" % (drawn.returncode, drawn.stderr))
    if "using the installed sprites in \"/usr/share/games/isoterra\"" not in drawn.stderr:
        fail("isoterra-tool map did not say it used the installed sprites: " + drawn.stderr)
    tile = os.path.join(folder, "map", "tiles", "0", "0", "0.png")
    raw = os.path.join(home, "tile.raw")
    decoded = run(["/usr/games/isoterra-tool", "decode-png", tile, raw])
    if decoded.returncode != 0:
        fail("the map's first tile does not decode: " + decoded.stderr)
    with open(raw, "rb") as pixels:
        data = pixels.read()
    lit = sum(1 for i in range(0, len(data) - 3, 4) if data[i] or data[i + 1] or data[i + 2])
    if lit == 0:
        fail("the map's first tile is all black")
    say("isoterra-tool map from an empty folder: %d lit pixels in tile 0/0/0" % lit)
    shutil.rmtree(folder)


def smoke(source, home):
    """The package's autopkgtest, run here as autopkgtest would on the installed package."""
    folder = os.path.join(home, "smoke")
    os.mkdir(folder)
    ran = run([os.path.join(source, "debian", "tests", "smoke")], cwd=source,
              env={"HOME": home, "PATH": "/usr/bin:/bin", "AUTOPKGTEST_TMP": folder})
    if ran.returncode != 0 or ran.stderr:
        fail("debian/tests/smoke exited %d: %s" % (ran.returncode, ran.stderr))
    say(ran.stdout.strip())
    shutil.rmtree(folder)


def check_gone(listed, world, world_sum):
    left = []
    for path in listed:
        if os.path.islink(path) or os.path.isfile(path):
            left.append(path)
        elif os.path.isdir(path) and not os.listdir(path) and run(["dpkg-query", "-S", path]).returncode != 0:
            left.append(path + "/")  # empty, and no other package's (base-files has /usr/games)
    if left:
        fail("the purge left files of the package: " + " ".join(left))
    if not os.path.isfile(world) or run(["cksum", world]).stdout.split()[0] != world_sum:
        fail("the purge touched the user's world " + world)


def main():
    # A test stopped from outside (ctest's timeout, Ctrl-C) still purges what it installed.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("FAIL: stopped from outside"))
    source = os.path.abspath(sys.argv[1])
    for tool in ("dpkg-buildpackage", "dh", "lintian", "appstreamcli", "desktop-file-validate", "apt-get",
                 "Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            skip("%s is missing (make deps installs what this test needs)" % tool)
    if os.geteuid() != 0:
        skip("installing the package takes root; run make test as root to include it")
    if package_status() != "not-installed":
        skip("an isoterra package is installed here (%s); this test would replace and purge it" % package_status())
    scratch = tempfile.mkdtemp(prefix="isoterra-package-")
    installed = False
    try:
        deb, changes = build(source, os.path.join(scratch, "out"))
        say("built " + os.path.basename(deb))
        check_package_files(deb, changes, scratch)
        installed = True
        put = run(APT + ["install", deb], env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        if put.returncode != 0:
            fail("apt-get install: " + put.stdout[-2000:] + put.stderr[-2000:])
        pulled = new_packages(put.stdout)
        if any(part in name for name in pulled for part in NOT_AT_RUN_TIME):
            fail("apt pulled build or test packages with it: " + " ".join(pulled))
        say("apt-get install: new packages %s" % " ".join(pulled))
        listed = run(["dpkg", "-L", "isoterra"], check=True).stdout.split("\n")
        listed = [p for p in listed if p.startswith("/") and p not in ("/.",)]
        home = os.path.join(scratch, "home")
        os.mkdir(home)
        world = play(home)
        world_sum = run(["cksum", world]).stdout.split()[0]
        draw_map(home)
        smoke(source, home)
        gone = run(APT + ["purge", "isoterra"], env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        if gone.returncode != 0:
            fail("apt-get purge: " + gone.stdout[-2000:] + gone.stderr[-2000:])
        installed = False
        say("apt-get purge isoterra")
        if package_status() != "not-installed":
            fail("after the purge dpkg says isoterra is " + package_status())
        check_gone(listed, world, world_sum)
        say("ok: package built, checked, installed, started, purged without a trace")
    finally:
        if installed and package_status() != "not-installed":
            run(APT + ["purge", "isoterra"], env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
