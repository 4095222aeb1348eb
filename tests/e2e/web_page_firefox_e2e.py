#!/usr/bin/python3
"""The program's page in headless Firefox ESR, in a private window, driven over Marionette: a
world from the native tool uploaded and loaded with L shows the native tool's frame for it
outside the minimap, after a minimap click; S says it saved; after a reload, L says it loaded
and shows the same frame; the page logs no uncaught error.

usage: web_page_firefox_e2e.py WEB_FOLDER TOOL ASSETS_DIR
ISOTERRA_WEB_BUILD, when set, names the folder served instead of WEB_FOLDER.
"""
import base64
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import fail, free_port, reap, serve  # noqa: E402
from web_page_e2e import CANVAS_RGBA, WAIT_SECONDS, WIDTH, differences, grow_world, highest_column, native_frame  # noqa: E402

PREFS = {
    "browser.privatebrowsing.autostart": True,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.update.disabledForTesting": True,
}

# Uncaught errors and rejections, kept for the end.
ERRORS = """
window.isoterraErrors = [];
window.addEventListener("error", (event) => window.isoterraErrors.push(String(event.message)));
window.addEventListener("unhandledrejection", (event) => window.isoterraErrors.push(String(event.reason)));
"""


class Marionette:
    """Firefox's own remote protocol: "<length>:<JSON>" messages over TCP."""

    def __init__(self, profile):
        firefox = shutil.which("firefox-esr") or shutil.which("firefox")
        if not firefox:
            fail("firefox-esr is not installed (scripts/install-deps test installs it)")
        port = free_port()
        os.makedirs(profile)
        with open(os.path.join(profile, "user.js"), "w") as f:
            for name, value in dict(PREFS, **{"marionette.port": port}).items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
        self.process = subprocess.Popen([firefox, "--headless", "--marionette", "--no-remote", "--profile", profile],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            try:
                self.socket = socket.create_connection(("127.0.0.1", port), timeout=WAIT_SECONDS)
                break
            except OSError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    fail("Firefox's Marionette does not answer")
                time.sleep(0.2)
        self.buffer = b""
        self.next_id = 0
        self.read()  # its greeting
        self.command("WebDriver:NewSession", {"capabilities": {"alwaysMatch": {"pageLoadStrategy": "normal"}}})
        # Room for the canvas at its own size: Firefox gives its events whole CSS pixels.
        self.command("WebDriver:SetWindowRect", {"width": 1500, "height": 1000})

    def read(self):
        while b":" not in self.buffer:
            self.receive()
        length, self.buffer = self.buffer.split(b":", 1)
        while len(self.buffer) < int(length):
            self.receive()
        message, self.buffer = self.buffer[:int(length)], self.buffer[int(length):]
        return json.loads(message)

    def receive(self):
        chunk = self.socket.recv(1 << 16)
        if not chunk:
            fail("Firefox closed its Marionette connection")
        self.buffer += chunk

    def command(self, name, params=None):
        self.next_id += 1
        body = json.dumps([0, self.next_id, name, params or {}]).encode()
        self.socket.sendall(b"%d:%s" % (len(body), body))
        while True:
            reply = self.read()
            if reply[0] == 1 and reply[1] == self.next_id:
                if reply[2]:
                    fail("%s: %s" % (name, reply[2]))
                return reply[3]

    def run(self, script):
        self.command("WebDriver:ExecuteScript", {"script": script, "args": []})

    def evaluate(self, expression):
        return self.command("WebDriver:ExecuteScript", {"script": "return (" + expression + ");", "args": []})["value"]

    def close(self):
        try:
            self.command("Marionette:Quit", {"flags": ["eForceQuit"]})
        except SystemExit:
            pass
        reap(self.process)


def wait_for(firefox, expression, pattern, what):
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        text = firefox.evaluate(expression) or ""
        if re.search(pattern, text):
            return text
        time.sleep(0.05)
    fail("timed out waiting for %s; it reads %r" % (what, firefox.evaluate(expression)))


def status(firefox, pattern, what):
    return wait_for(firefox, "document.getElementById('status').textContent", pattern, what)


def message(firefox, pattern, what):
    return wait_for(firefox, "document.getElementById('message').textContent", pattern, what)


def key(firefox, name, code):
    firefox.evaluate("document.dispatchEvent(new KeyboardEvent('keydown', { key: %s, code: %s })), 0"
                     % (json.dumps(name), json.dumps(code)))


def click(firefox, x, y):
    """A press and release at framebuffer pixel (x, y), each held until the status line shows it;
    the page may show the canvas shrunk to fit the window."""
    event = ("(function (kind, buttons) { const c = document.getElementById('screen');"
             " const r = c.getBoundingClientRect();"
             " c.dispatchEvent(new MouseEvent(kind, { bubbles: true, buttons: buttons,"
             " clientX: r.left + (%d + 0.5) * r.width / c.width, clientY: r.top + (%d + 0.5) * r.height / c.height }));"
             " return 0; })" % (x, y))
    firefox.evaluate(event + "('mousedown', 1)")
    status(firefox, r"Mouse \(%d,%d\)  Buttons: L MiniMap! " % (x, y), "the click on the minimap")
    firefox.evaluate(event + "('mouseup', 0)")
    status(firefox, r"Mouse \(%d,%d\)  Buttons: (?!L)" % (x, y), "the button's release")


def check_canvas(firefox, expected, what):
    deadline = time.monotonic() + 10
    while True:
        wrong = differences(base64.b64decode(firefox.evaluate(CANVAS_RGBA)), expected)
        if not wrong or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    if wrong:
        fail("%s: %d pixels differ from the native frame, the first at %s" % (what, len(wrong), wrong[:3]))
    print("%s: the canvas equals the native frame outside the minimap" % what)


def open_page(firefox, url):
    firefox.command("WebDriver:Navigate", {"url": url})
    firefox.run(ERRORS)
    status(firefox, r"^Highest Peak =\d+ ", "the first status line")


def main():
    if len(sys.argv) != 4:
        fail(__doc__)
    web, tool, assets = (os.path.abspath(a) for a in sys.argv[1:])
    web = os.path.abspath(os.environ.get("ISOTERRA_WEB_BUILD") or web)
    started = time.monotonic()
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    scratch = tempfile.mkdtemp(prefix="isoterra-web-firefox-", dir=base)
    server = firefox = None
    try:
        grown = grow_world(tool, assets, scratch)
        with open(grown, "rb") as f:
            peak = highest_column(f.read())
        loaded = [("key", "l"), ("click", min(855 + peak[0] // 4, WIDTH - 1), peak[1] // 4)]
        expected = native_frame(tool, scratch, grown, loaded, "loaded")
        server, url = serve(web, "index.html")
        firefox = Marionette(os.path.join(scratch, "profile"))
        open_page(firefox, url)
        element = firefox.command("WebDriver:FindElement", {"using": "css selector", "value": "#upload"})["value"]
        firefox.command("WebDriver:ElementSendKeys", {"id": next(iter(element.values())), "text": grown})
        message(firefox, r"^Uploaded grown\.map as TestMap\.map: press L to load it\.$", "the upload")

        key(firefox, "l", "KeyL")
        message(firefox, r"^Loaded TestMap\.map from the browser\.$", "the L")
        click(firefox, loaded[1][1], loaded[1][2])
        check_canvas(firefox, expected, "after L and a minimap click")
        key(firefox, "s", "KeyS")
        message(firefox, r"^Saved TestMap\.map in the browser\.$", "the S")

        open_page(firefox, url)
        key(firefox, "l", "KeyL")
        message(firefox, r"^Loaded TestMap\.map from the browser\.$", "the L after a reload")
        click(firefox, loaded[1][1], loaded[1][2])
        check_canvas(firefox, expected, "after a reload, L and the click")
        errors = firefox.evaluate("window.isoterraErrors")
        if errors:
            fail("the page logged errors: %s" % errors)
    finally:
        if firefox is not None:
            firefox.close()
        if server is not None:
            server.kill()
            server.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    print("ok in %.1f s" % (time.monotonic() - started))


if __name__ == "__main__":
    main()
