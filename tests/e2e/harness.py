"""What the scripted tests share: the one way to fail, scratch folders, the program under an
Xvfb of its own, and headless Chromium driven over its DevTools pipe with a page served from
127.0.0.1. Scripts beside this file import it directly; others put this folder on sys.path.
"""
import contextlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

WAIT_SECONDS = 60
WINDOW_WAIT_SECONDS = 60  # start-up runs the whole world generation before the frame loop


def fail(message, program=None):
    """One FAIL line on stderr and exit 1; with `program` (a Popen), it is ended and its
    output shown too."""
    print("FAIL: " + message, file=sys.stderr, flush=True)
    if program is not None:
        if program.poll() is None:
            program.kill()
        out, err = program.communicate()
        print("program stdout:\n" + (out or b"").decode(errors="replace"), file=sys.stderr)
        print("program stderr:\n" + (err or b"").decode(errors="replace"), file=sys.stderr)
    sys.exit(1)


class Failures:
    """Failures noted one by one while a script goes on to check the rest; `exit_code` at the
    end."""

    def __init__(self):
        self.messages = []

    def fail(self, message):
        self.messages.append(message)
        print("FAIL: " + message, file=sys.stderr, flush=True)

    def exit_code(self):
        return 1 if self.messages else 0


def scratch_folder(prefix, assets=None, in_memory=True):
    """A new folder, in memory where there is /dev/shm and `in_memory` holds (a world is
    271 MB), with the sprite folders of `assets` linked into it when given; the caller removes
    it."""
    base = "/dev/shm" if in_memory and os.path.isdir("/dev/shm") else None
    folder = tempfile.mkdtemp(prefix=prefix, dir=base)
    if assets is not None:
        for name in ("Ashvale", "Thornkin"):
            os.symlink(os.path.join(os.path.abspath(assets), name), os.path.join(folder, name))
    return folder


def start_xvfb():
    """An Xvfb on a display number it picks itself, so parallel tests never share one. It never
    resets when its last client leaves: a client connecting meanwhile would be cut off."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x900x24", "-nolisten", "tcp", "-noreset"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 30
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip().isdigit():
        xvfb.kill()
        fail("Xvfb did not report a display")
    return xvfb, ":" + number.strip().decode()


def program_env(display):
    env = dict(os.environ)
    for name in ("WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "DISPLAY"):
        env.pop(name, None)
    if display is not None:
        env["DISPLAY"] = display
    # Under the sanitizers: the X, GL and D-Bus libraries keep allocations until the process
    # ends, and the program keeps its sprites for the whole run on purpose; every memory
    # error still stops it.
    asan = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "detect_leaks=0"
    return env


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=60)


def wait_for_window(program, env):
    """The program's one window: the only viewable window with its PID, and still the same one
    a poll later, so that a window about to go is never taken for it."""
    deadline = time.monotonic() + WINDOW_WAIT_SECONDS
    seen = None
    while time.monotonic() < deadline:
        if program.poll() is not None:
            fail("the program ended before its window appeared (exit code %d)" % program.returncode, program)
        found = xdotool(env, "search", "--onlyvisible", "--pid", str(program.pid))
        ids = found.stdout.split()
        if len(ids) == 1 and ids[0] == seen:
            return seen
        seen = ids[0] if len(ids) == 1 else None
        time.sleep(0.25)
    fail("no one steady window within %d s" % WINDOW_WAIT_SECONDS, program)


class WindowWatch:
    """The top-level windows made, mapped and destroyed on a display from the call of start,
    made before the program starts: a window made twice shows as a second one."""

    def __init__(self):
        self.connection = None
        self.made, self.mapped, self.destroyed = [], [], []

    def start(self, display):
        from Xlib import X, display as xdisplay
        self.connection = xdisplay.Display(display)
        self.connection.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.connection.sync()

    def close(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None

    def one_window_fault(self, wid, width, height):
        """None when `wid` is the one window of that size made, the one window mapped, and none
        of them was destroyed; else what was seen."""
        from Xlib import X
        while self.connection.pending_events():
            event = self.connection.next_event()
            if event.type == X.CreateNotify:
                self.made.append((event.window.id, event.width, event.height))
            elif event.type == X.MapNotify:
                self.mapped.append(event.window.id)
            elif event.type == X.DestroyNotify:
                self.destroyed.append(event.window.id)
        # SDL also makes a small window that it never maps while it sets up GL.
        framed = [w for w, w_width, w_height in self.made if (w_width, w_height) == (width, height)]
        gone = [w for w in self.destroyed if w in framed or w in self.mapped]
        if framed == [int(wid)] and self.mapped == [int(wid)] and not gone:
            return None
        return "windows of %dx%d made: %s, mapped: %s, destroyed: %s; the program's window is %s" % (
            width, height, [hex(w) for w in framed], [hex(w) for w in self.mapped], [hex(w) for w in gone],
            hex(int(wid)))


@contextlib.contextmanager
def program_in_scratch_folder(program_path, assets, before_start=None):
    """The program started in a scratch folder under an Xvfb of its own, as (program, env,
    display, folder); `before_start`, if given, is called with the display first. Afterwards
    the program, the Xvfb and the folder are gone."""
    folder = scratch_folder("isoterra-e2e-", assets, in_memory=False)
    xvfb, display = start_xvfb()
    program = None
    try:
        env = program_env(display)
        if before_start is not None:
            before_start(display)
        program = subprocess.Popen([os.path.abspath(program_path)], cwd=folder, env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        yield program, env, display, folder
    finally:
        if program is not None and program.poll() is None:
            program.kill()
            program.wait()
        xvfb.kill()
        xvfb.wait()
        shutil.rmtree(folder, ignore_errors=True)


class Browser:
    """Chromium with --remote-debugging-pipe: JSON messages ending in NUL on fds 3 and 4."""

    def __init__(self, profile, width=768, height=512):
        chromium = shutil.which("chromium") or "/usr/bin/chromium"
        if not os.path.exists(chromium):
            fail("chromium is not installed (scripts/install-deps installs it)")
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--remote-debugging-pipe",
                 "--window-size=%d,%d" % (width, height), "about:blank"]
        if os.geteuid() == 0:
            flags.insert(0, "--no-sandbox")

        def wire():
            # Copies first: a pipe end may already be fd 3 or 4, where dup2 would be a no-op
            # that leaves it closing on exec.
            reads, writes = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(reads, 3)
            os.dup2(writes, 4)

        self.process = subprocess.Popen([chromium] + flags, preexec_fn=wire, pass_fds=(3, 4),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def send(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            reply = self.read()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    fail("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)
        fail("no answer to " + method)

    def read(self):
        while b"\0" not in self.buffer:
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                fail("the browser closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in result:
            fail("page script failed: %s" % result["exceptionDetails"])
        return result["result"].get("value")

    def wait_for(self, expression, what):
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            if self.evaluate(expression):
                return
            time.sleep(0.1)
        fail("timed out waiting for " + what)

    def errors(self):
        found = []
        for event in self.events:
            method, params = event.get("method"), event.get("params", {})
            if method == "Runtime.exceptionThrown":
                found.append(params["exceptionDetails"].get("text", "exception"))
            elif method == "Log.entryAdded" and params["entry"]["level"] == "error":
                found.append(params["entry"].get("text", "") + " " + params["entry"].get("url", ""))
            elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
                found.append("console.%s" % params["type"])
        return found

    def close(self):
        try:
            self.send("Browser.close", session=False)
        except SystemExit:
            pass
        reap(self.process)


def reap(process, seconds=10):
    """Waits for a browser asked to quit, and kills one that has not gone in `seconds`."""
    try:
        process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def open_browser(profile, width, height, domains=("Page", "Runtime", "Log"), script=None):
    """Chromium with one page attached, `domains` enabled, a viewport of width x height and
    `script` run in every new document before the page's own."""
    browser = Browser(profile)
    target = browser.send("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
    browser.session = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True},
                                   session=False)["sessionId"]
    for domain in domains:
        browser.send(domain + ".enable")
    browser.send("Emulation.setDeviceMetricsOverride",
                 {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
    if script is not None:
        browser.send("Page.addScriptToEvaluateOnNewDocument", {"source": script})
    return browser


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def serve(folder, page):
    """Python's server on `folder`, as the README runs it, once it answers (a navigation before
    that would be refused); the server's Popen, which the caller kills, and the URL of `page`."""
    port = free_port()
    server = subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1", "-d", folder, str(port)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + WAIT_SECONDS
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return server, "http://127.0.0.1:%d/%s" % (port, page)
        except OSError:
            if server.poll() is not None or time.monotonic() > deadline:
                server.kill()
                fail("the server of %s does not answer" % folder)
            time.sleep(0.05)
