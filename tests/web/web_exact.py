#!/usr/bin/env python3
"""The WebAssembly build against the native one: each case runs the same subcommand through
the native isoterra-tool and through isoterra-tool.js under Node.js, each in a fresh folder
with links to the sprite folders, and every output must match byte for byte: the exit code,
standard output and error, and every file the case names.

usage: web_exact.py CASE NATIVE_TOOL WEB_TOOL_JS ASSETS
CASE is one of the names in CASES, or "list". The web tool must exist: make web builds it.
ISOTERRA_WEB_BUILD, when set, names the folder whose isoterra-tool.js is used instead.
"""
import concurrent.futures
import filecmp
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

WORLD_BYTES = 2049 * 1025 * 129
NODE_ARGS = ["--no-experimental-fetch"]

# Keys the window gives, in the script's hex.
UP, DOWN, LEFT, RIGHT = "ff48", "ff50", "ff4b", "ff4d"
HOME, END, PAGE_UP, PAGE_DOWN = "ff47", "ff4f", "ff49", "ff51"
SPACE, SLASH, COMMA, PERIOD = "20", "2f", "2c", "2e"
LEVEL_UP, LEVEL_DOWN = "41", "7a"
SCROLL_KEYS = ["54", "76", "46", "67"]  # T v F g: the fine scroll, both cases
SAVE, LOAD = "53", "6c"


def camera_tour():
    lines = ["frame 1100 130 1", "frames 2 -1 -1 -1"]
    for key in (UP, DOWN, LEFT, RIGHT, HOME, END, PAGE_UP, PAGE_DOWN):
        lines.append(f"frames 9 700 350 0 {key}")
    # Past 15 pixels the fine scroll steps the camera instead.
    for key in SCROLL_KEYS:
        lines.append(f"frames 20 -1 -1 -1 {key}")
    lines += ["frame 860 5 1", "frames 3 400 200 0 ff48", "frame 1360 250 1", "frames 12 10 10 0 ff4d"]
    return "\n".join(lines) + "\n"


def edit_save_load():
    lines = ["frame 1000 100 1", "frame 700 300 0"]
    for i in range(24):
        x, y = 300 + 37 * i, 150 + 19 * i
        lines.append(f"frame {x} {y} 0 {PERIOD if i % 3 else COMMA}")
        lines.append(f"frame {x} {y} 0 {SLASH}")
        lines.append(f"frame {x + 5} {y} 0 {LEVEL_UP if i % 2 else LEVEL_DOWN}")
        lines.append(f"frame {x + 5} {y} 0 {SPACE}")
    lines += [f"frame 700 300 0 {SAVE}", "frames 6 700 300 0 ff50"]
    for i in range(10):
        lines.append(f"frame {50 + 61 * i} {600 - 41 * i} 0 {SLASH}")
    # L brings back the world as saved, the edits since undone; then edit on top of it.
    lines += [f"frame 5 5 0 {LOAD}", f"frame 2000 5 0 {SLASH}", f"frame 640 480 0 {SPACE}", "frames 3 -1 -1 -1"]
    return "\n".join(lines) + "\n"


def minimap_drags():
    lines = []
    for sweep in range(6):
        buttons = (1, 3, 5, 7, 1, 2)[sweep]
        for step in range(40):
            x = 850 + (step * 13 + sweep * 7) % 520
            y = (step * 7 + sweep * 29) % 262
            lines.append(f"frame {x} {y} {buttons}")
        lines.append("frame 700 300 0")
    # Held across the minimap's edge and off the window.
    lines += ["frame 856 255 1", "frame 855 256 1", "frame 854 100 1", "frame 1366 100 1", "frame -1 -1 -1"]
    return "\n".join(lines) + "\n"


def random_session(seed, count, saves):
    rng = random.Random(seed)
    keys = [UP, DOWN, LEFT, RIGHT, HOME, END, PAGE_UP, PAGE_DOWN, SPACE, SLASH, COMMA, PERIOD,
            LEVEL_UP, LEVEL_DOWN, "ff52", "ff3b", "0d", "71", "7e"] + SCROLL_KEYS
    lines = []
    save_at = set(rng.sample(range(count // 4, count), saves))
    for i in range(count):
        roll = rng.random()
        if roll < 0.1:
            mx, my, buttons = -1, -1, -1
        elif roll < 0.3:
            mx, my, buttons = rng.randint(850, 1365), rng.randint(0, 260), rng.choice([1, 1, 3, 0])
        else:
            mx, my, buttons = rng.randint(-5, 1370), rng.randint(-5, 705), rng.randint(0, 7)
        if i in save_at:
            key = SAVE
        elif rng.random() < 0.01:
            key = LOAD
        else:
            key = rng.choice(keys) if rng.random() < 0.7 else ""
        lines.append(f"frame {mx} {my} {buttons} {key}".rstrip())
    return "\n".join(lines) + "\n"


def random_world(seed, size):
    rng = random.Random(seed)
    chunk = 1 << 20
    return b"".join(rng.randbytes(min(chunk, size - at)) for at in range(0, size, chunk))


RUN_OUTPUTS = ["--frame-raw", "frame.raw", "--frame-png", "frame.png", "--titles", "titles.txt"]
WORLD_OUTPUT = ["--world", "world.map"]
OUTPUT_FILES = {"frame.raw", "frame.png", "titles.txt", "world.map", "TestMap.map", "map.png", "heights.png",
                "image.raw"}


def run_case(script, seed, world=False, files=None):
    args = ["run", "--seed", str(seed), "--script", "script.txt"] + RUN_OUTPUTS + (WORLD_OUTPUT if world else [])
    return [{"args": args, "files": dict({"script.txt": script.encode()}, **(files or {}))}]


def stats_case():
    world = random_world(21, WORLD_BYTES)
    return [
        {"args": ["stats", "--seed", "11", "--json"]},
        {"args": ["stats", "--world", "TestMap.map"], "files": {"TestMap.map": world}},
        {"args": ["world-check", "TestMap.map"], "files": {"TestMap.map": world}},
        {"args": ["export", "--seed", "11", "--map", "map.png"]},
        {"args": ["export", "--seed", "11", "--heightmap", "heights.png", "--stretch"]},
    ]


def failures_case():
    """Failures end alike: the exit code and the whole message, the C library's reason too."""
    steps = [
        {"args": ["run", "--seed", "1", "--script", "script.txt"], "files": {"script.txt": b"frame 1 2\n"}},
        {"args": ["run", "--seed", "1", "--script", "script.txt"], "files": {"script.txt": b"frames 2 1 2 0 zz\x01\n"}},
        {"args": ["run", "--seed", "1", "--script", "missing.txt"]},
        {"args": ["run", "--seed", "1", "--script", "Ashvale"]},
        {"args": ["run", "--seed", "-1", "--script", "script.txt"], "files": {"script.txt": b""}},
        {"args": ["stats", "--world", "missing.map"]},
        {"args": ["stats", "--world", "TestMap.map"], "files": {"TestMap.map": b"short"}},
        {"args": ["world-check", "TestMap.map"], "files": {"TestMap.map": b"short"}},
        {"args": ["export", "--seed", "1", "--map", "Ashvale"]},
        {"args": ["export", "--seed", "1"]},
        {"args": ["decode-png", "missing.png", "image.raw"]},
    ]
    return [dict(step, fails=True) for step in steps]


def decode_case(assets):
    data = os.path.join(os.path.dirname(assets), "tests", "data")
    names = sorted(n for n in os.listdir(os.path.join(data, "pngsuite"))
                   if n.endswith(".png") and n[:2] in ("ba", "f0", "tb", "tm", "tp", "xc", "xd", "xh", "xl", "xs", "z0", "oi", "s0"))
    paths = [os.path.join(data, "pngsuite", n) for n in names]
    paths += sorted(os.path.join(data, "crashers", n) for n in os.listdir(os.path.join(data, "crashers")))
    paths.append(os.path.join(assets, "Ashvale", sorted(os.listdir(os.path.join(assets, "Ashvale")))[0]))
    return [{"args": ["decode-png", path, "image.raw"]} for path in paths]


CASES = {
    "camera_tour": lambda assets: run_case(camera_tour(), 7),
    "edit_save_load": lambda assets: run_case(edit_save_load(), 42, world=True),
    "minimap_drags": lambda assets: run_case(minimap_drags(), 3),
    # q in the generation run's key polls stops it after the first hill.
    "gen_stop": lambda assets: run_case("gen 51\ngen 20\ngen 71\nframes 4 700 300 0 ff48\n", 99),
    "random_session": lambda assets: run_case(random_session(1234, 1500, 2), 1234, world=True),
    # Any bytes as a world, the whole file and a short one: kinds past the sprites, any flags.
    "random_world": lambda assets: run_case(
        f"frame 5 5 0 {LOAD}\nframe 1200 120 1\nframes 8 700 300 0 ff4d\nframe 700 300 0 {SLASH}\n", 5, world=True,
        files={"TestMap.map": random_world(5, WORLD_BYTES)}),
    "short_world": lambda assets: run_case(
        f"frame 5 5 0 {LOAD}\nframe 870 3 1\nframes 4 -1 -1 -1 ff47\n", 6, world=True,
        files={"TestMap.map": random_world(6, 3_000_000)}),
    "stats_export": lambda assets: stats_case(),
    "failures": lambda assets: failures_case(),
    "decode_png": decode_case,
}


def prepare(folder, assets, step):
    os.mkdir(folder)
    for name in ("Ashvale", "Thornkin"):
        os.symlink(os.path.join(assets, name), os.path.join(folder, name))
    for name, data in step.get("files", {}).items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def run_step(command, folder, step):
    done = subprocess.run(command + step["args"], cwd=folder, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=600)
    return done.returncode, done.stdout, done.stderr


def compare_step(index, step, native, web, assets, work):
    """Runs one step through both tools; returns (failures, the native run's (code, stdout, stderr),
    native seconds, web seconds)."""
    folders = {}
    times = {}
    results = {}
    for label, command in (("native", native), ("web", web)):
        folder = os.path.join(work, f"{index}-{label}")
        prepare(folder, assets, step)
        start = time.monotonic()
        results[label] = run_step(command, folder, step)
        times[label] = time.monotonic() - start
        folders[label] = folder
    failures = []
    shown = " ".join(step["args"])
    for what, n, w in zip(("exit code", "standard output", "standard error"), results["native"], results["web"]):
        if n != w:
            failures.append(f"{shown}: {what} differs: native {n[:300]!r}, web {w[:300]!r}")
    native_files = set(os.listdir(folders["native"])) & OUTPUT_FILES
    web_files = set(os.listdir(folders["web"])) & OUTPUT_FILES
    if native_files != web_files:
        failures.append(f"{shown}: files differ: native {sorted(native_files)}, web {sorted(web_files)}")
    for name in sorted(native_files & web_files):
        if not filecmp.cmp(os.path.join(folders["native"], name), os.path.join(folders["web"], name), shallow=False):
            failures.append(f"{shown}: {name} differs")
    for folder in folders.values():
        shutil.rmtree(folder)
    return failures, results["native"], times["native"], times["web"]


def check_run_outputs(step, native_result, failures):
    """A run that failed alike in both builds, or drew without its sprites, proves little; so
    does a failure case that did not fail."""
    code, out, err = native_result
    if step.get("fails"):
        if code == 0 or not (out or err):
            failures.append(f"{' '.join(step['args'])}: expected to fail, exit {code}")
    elif step["args"][0] == "run" and (code != 0 or b".png" in err):
        failures.append(f"the native run itself failed (exit {code}): {err[:300]!r}")


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "list":
        print("\n".join(CASES))
        return 0
    if len(sys.argv) != 5 or sys.argv[1] not in CASES:
        print(__doc__, file=sys.stderr)
        return 2
    name, native_tool, web_tool, assets = sys.argv[1:]
    if os.environ.get("ISOTERRA_WEB_BUILD"):
        web_tool = os.path.join(os.environ["ISOTERRA_WEB_BUILD"], "isoterra-tool.js")
    node = shutil.which("node") or shutil.which("nodejs")
    if not os.path.isfile(web_tool) or not node:
        print(f"web_exact: needs {web_tool} (make web builds it) and Node.js (found: {node})", file=sys.stderr)
        return 1
    native = [os.path.abspath(native_tool)]
    web = [node] + NODE_ARGS + [os.path.abspath(web_tool)]
    assets = os.path.abspath(assets)
    steps = CASES[name](assets)
    failures = []
    native_seconds = web_seconds = 0.0
    with tempfile.TemporaryDirectory(prefix=f"web-exact-{name}-") as work:
        # The decoder's many small runs go side by side; the big runs one at a time.
        jobs = 1 if len(steps) < 10 else min(4, os.cpu_count() or 1)
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            futures = [pool.submit(compare_step, i, step, native, web, assets, work) for i, step in enumerate(steps)]
            for step, future in zip(steps, futures):
                step_failures, native_result, n, w = future.result()
                check_run_outputs(step, native_result, step_failures)
                failures += step_failures
                native_seconds += n
                web_seconds += w
    print(f"web_exact {name}: {len(steps)} runs, native {native_seconds:.2f} s, web {web_seconds:.2f} s")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
