#!/usr/bin/python3
"""The browser build's cost against the native one, side by side: `isoterra-tool bench` of the
native tool with its own kernel (AVX2 where the processor has it) and with the 128-bit SSE4.1
kernel, and of the WebAssembly tool (isoterra-tool.js, make web) under Node.js, ROUNDS times
each in turn; the table gives each step's best time and the WebAssembly build's ratios.

usage: wasm_ratios.py NATIVE_TOOL WEB_TOOL_JS ASSETS_DIR [ROUNDS] [FRAMES]

Run where nothing else competes for the processor: the figures depend on the machine and on
whatever else runs on it. ROUNDS defaults to 3, FRAMES (per camera) to 100.
"""
import os
import re
import subprocess
import sys

NODE_ARGS = ["--no-experimental-fetch"]
ROW = re.compile(r"^(.{40}) +([0-9.]+|-)  (.*)$")
STEPS = [
    "start-up (sprites, tables, heights)",
    "generation run",
    "save (flushed to disk)",
    "load (right after the save)",
    "frame at (0, 0), the start",
    "frame at (1024, 512), the middle",
    "the highest column",
]


def bench(command, extra, assets, frames):
    """The table of one run of `command bench`, step by step: (ms or "-", note)."""
    args = command + ["bench", "--seed", "1", "--frames", str(frames)] + extra
    out = subprocess.run(args, cwd=assets, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({out.returncode}):\n{out.stderr}")
    rows = {}
    for line in out.stdout.splitlines():
        match = ROW.match(line)
        if match:
            rows[match.group(1).rstrip()] = (match.group(2), match.group(3))
    return rows


def figure(rows, step):
    for name, (ms, _) in rows.items():
        if (name == step or name.endswith(step)) and ms != "-":
            return float(ms)
    return None


def main():
    if len(sys.argv) not in (4, 5, 6):
        sys.exit(__doc__)
    native, web, assets = (os.path.abspath(a) for a in sys.argv[1:4])
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    frames = int(sys.argv[5]) if len(sys.argv) > 5 else 100
    builds = [
        ("native", [native], []),
        ("native sse4.1", [native], ["--kernel", "sse4.1"]),
        ("webassembly", ["node", *NODE_ARGS, web], []),
    ]
    best = {name: {} for name, _, _ in builds}
    kernels = {}
    for _ in range(rounds):
        for name, command, extra in builds:
            rows = bench(command, extra, assets, frames)
            kernels[name] = rows.get("frame kernel", ("-", "?"))[1]
            for step in STEPS:
                ms = figure(rows, step)
                if ms is not None and (step not in best[name] or ms < best[name][step]):
                    best[name][step] = ms
    print(f"best of {rounds} rounds, {frames} frames per camera; frame kernels: "
          + ", ".join(f"{name} {kernels[name]}" for name, _, _ in builds))
    print(f"{'step (ms)':38} {'native':>8} {'sse4.1':>8} {'wasm':>8} {'wasm/native':>12} {'wasm/sse4.1':>12}")
    for step in STEPS:
        n, s, w = (best[name].get(step) for name, _, _ in builds)
        if n is None or w is None:
            print(f"{step[:38]:38} {'-':>8} {'-':>8} {'-':>8}  (a build left it out)")
            continue
        sse = f"{s:8.2f}" if s is not None else f"{'-':>8}"
        ratio = f"{w / n:.2f}x" if n > 0 else "-"
        ratio_sse = f"{w / s:.2f}x" if s else "-"
        print(f"{step[:38]:38} {n:8.2f} {sse} {w:8.2f} {ratio:>12} {ratio_sse:>12}")


if __name__ == "__main__":
    main()
