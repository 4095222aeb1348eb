#!/usr/bin/python3
"""The map's page in a real browser: `isoterra-tool map` of a grown world, opened from file://
in headless Chromium driven over its DevTools pipe; screenshots at the deepest zoom and at an
overview zoom must show the tile files' pixels, the pointer's readout must name a column whose
blocks lie under it with that column's height, and the page must log no error.

usage: map_page_e2e.py TOOL ASSETS_DIR
"""
import base64
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import zlib

from harness import fail, open_browser, scratch_folder

SEED = "7"
VIEW_WIDTH, VIEW_HEIGHT = 768, 512
OVERVIEW_ZOOM = 3
GRID_Y = 1025
COLUMN_CELLS = 129
DRAWN_KINDS = {1, 2, 3, 4, 5, 7, 9, 10}  # the kinds the sprite folders give an image


def decode_png(data):
    """8-bit RGB or RGBA, not interlaced: the rows as lists of (r, g, b)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, idat, width, height, colour = 8, b"", 0, 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace != 0:
                raise ValueError("unexpected PNG format %d/%d/%d" % (depth, colour, interlace))
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    previous = bytearray(stride)
    rows = []
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        row = bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = row[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + ((a + b) >> 1)) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(row[x * channels:x * channels + 3]) for x in range(width)])
        previous = row
    return rows


def tile_rows(folder, zoom, x, y, cache):
    key = (zoom, x, y)
    if key not in cache:
        path = os.path.join(folder, "tiles", str(zoom), str(x), "%d.png" % y)
        cache[key] = decode_png(open(path, "rb").read()) if os.path.exists(path) else None
    return cache[key]


def compare_screen(browser, folder, zoom, cache, origin, covered):
    """The pixels compared, those that are not background, and the differences."""
    ox, oy = origin
    shot = decode_png(base64.b64decode(browser.send("Page.captureScreenshot", {"format": "png"})["data"]))
    if len(shot) != VIEW_HEIGHT or len(shot[0]) != VIEW_WIDTH:
        fail("screenshot is %dx%d" % (len(shot[0]), len(shot)))
    compared = drawn = 0
    wrong = []
    for sy in range(0, VIEW_HEIGHT):
        for sx in range(0, VIEW_WIDTH):
            if any(l - 1 <= sx <= r + 1 and t - 1 <= sy <= b + 1 for l, t, r, b in covered):
                continue
            lx, ly = sx - ox, sy - oy
            expected = (0, 0, 0)
            if lx >= 0 and ly >= 0:
                rows = tile_rows(folder, zoom, lx // 256, ly // 256, cache)
                if rows is not None:
                    expected = rows[ly % 256][lx % 256]
            compared += 1
            drawn += expected != (0, 0, 0)
            if shot[sy][sx] != expected:
                wrong.append((sx, sy, shot[sy][sx], expected))
    return compared, drawn, wrong


def check_screen(browser, folder, zoom, cache):
    """The screenshot equals the zoom's tiles wherever no control covers it."""
    browser.wait_for("window.isoterraTileLoads > 0 && isoterraLeafletMap.getZoom() === %d" % zoom, "the tiles")
    origin = browser.evaluate(
        "(function () { var m = isoterraLeafletMap; var p = m.latLngToContainerPoint(m.unproject([0, 0], %d));"
        " return [p.x, p.y]; })()" % zoom)
    if abs(origin[0] - round(origin[0])) > 1e-6 or abs(origin[1] - round(origin[1])) > 1e-6:
        fail("the level's pixels are not on whole screen pixels: %s" % origin)
    origin = (int(round(origin[0])), int(round(origin[1])))
    covered = browser.evaluate(
        "Array.from(document.querySelectorAll('.leaflet-control')).map(function (e) {"
        " var r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; })")
    # The tiles fade in; a slow machine gets a few more looks before a difference counts.
    for attempt in range(5):
        time.sleep(1.0)
        compared, drawn, wrong = compare_screen(browser, folder, zoom, cache, origin, covered)
        if not wrong:
            break
    for sx, sy, shown, expected in wrong[:5]:
        print("zoom %d: screen (%d, %d) shows %s, the tile %s" % (zoom, sx, sy, shown, expected), file=sys.stderr)
    if wrong:
        fail("zoom %d: %d of %d pixels differ from the tiles" % (zoom, len(wrong), compared))
    if drawn < compared // 4:
        fail("zoom %d: the view shows too little of the world (%d of %d pixels)" % (zoom, drawn, compared))
    print("zoom %d: %d pixels equal to the tiles', %d of them not background" % (zoom, compared, drawn))
    return origin


def column_cells(world, x, y):
    world.seek((x * GRID_Y + y) * COLUMN_CELLS)
    return world.read(COLUMN_CELLS)


def check_readout(browser, layout, world, deepest, origin):
    """Points at a few places; each readout names a column whose stack of blocks is there."""
    checked = 0
    for sx, sy in [(VIEW_WIDTH // 2, VIEW_HEIGHT // 2), (200, 300), (600, 150), (400, 420)]:
        browser.send("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": sx, "y": sy})
        browser.wait_for("!/loading|point at/.test(document.querySelector('.isoterra-readout').textContent)",
                         "the readout")
        text = browser.evaluate("document.querySelector('.isoterra-readout').textContent")
        found = re.fullmatch(r"column \((\d+), (\d+)\), height (\d+)", text)
        if not found:
            if text == "no column here":
                continue
            fail("readout %r" % text)
        x, y, height = map(int, found.groups())
        cells = column_cells(world, x, y)
        if cells[0] != height:
            fail("the readout says column (%d, %d) is %d high; the world says %d" % (x, y, height, cells[0]))
        top = max([level for level in range(1, 61) if cells[63 + level] & 1 and cells[level] in DRAWN_KINDS] or [0])
        px, py = sx - origin[0], sy - origin[1]
        ax = layout["originX"] + 8 * (x + y)
        ay = layout["originY"] + 4 * (y - x)
        if not (ax <= px < ax + 16 and ay - 8 * (top - 1) <= py < ay + 16):
            fail("the pointer at plane (%d, %d) is not over column (%d, %d)" % (px, py, x, y))
        checked += 1
        print("pointer at (%d, %d): %s" % (sx, sy, text))
    if checked == 0:
        fail("no readout named a column")


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    tool, assets = sys.argv[1], sys.argv[2]
    scratch = scratch_folder("isoterra-map-e2e-")
    browser = None
    try:
        world_path = os.path.join(scratch, "world.map")
        script = os.path.join(scratch, "empty.script")
        open(script, "w").close()
        subprocess.run([tool, "run", "--seed", SEED, "--script", script, "--world", world_path], cwd=assets,
                       check=True, timeout=300)
        folder = os.path.join(scratch, "map")
        subprocess.run([tool, "map", "--world", world_path, "--out", folder, "--jobs", "2"], cwd=assets, check=True,
                       timeout=600)
        layout = json.load(open(os.path.join(folder, "map.json")))
        deepest = layout["deepest"]
        # The deepest view on the highest column, where cliffs, trees and snow are; the
        # overview around the grid's middle.
        with open(world_path, "rb") as world:
            heights = world.read()[0::COLUMN_CELLS]
        peak = max(range(len(heights)), key=heights.__getitem__)
        px, py = peak // GRID_Y, peak % GRID_Y
        hx = layout["originX"] + 8 * (px + py) + 8
        hy = layout["originY"] + 4 * (py - px) - 8 * (heights[peak] - 1)
        cx = layout["originX"] + 8 * (1024 + 512)
        cy = layout["originY"] + 4 * (512 - 1024)

        browser = open_browser(os.path.join(scratch, "profile"), VIEW_WIDTH, VIEW_HEIGHT)
        url = "file://" + os.path.abspath(os.path.join(folder, "index.html"))
        browser.send("Page.navigate", {"url": "%s#%d/%d/%d" % (url, deepest, hx, hy)})
        cache = {}
        origin = check_screen(browser, folder, deepest, cache)
        with open(world_path, "rb") as world:
            check_readout(browser, layout, world, deepest, origin)
        browser.evaluate("window.isoterraTileLoads = 0; window.location.hash = '#%d/%d/%d'; 0" %
                         (OVERVIEW_ZOOM, cx, cy))
        check_screen(browser, folder, OVERVIEW_ZOOM, cache)
        if os.environ.get("ISOTERRA_MAP_SHOT"):
            shot = base64.b64decode(browser.send("Page.captureScreenshot", {"format": "png"})["data"])
            open(os.environ["ISOTERRA_MAP_SHOT"], "wb").write(shot)
        errors = browser.errors()
        if errors:
            fail("the page logged errors: %s" % errors)
    finally:
        if browser is not None:
            browser.close()
        shutil.rmtree(scratch, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
