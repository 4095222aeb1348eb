#!/usr/bin/python3
"""fuzz/run-fuzzer as `make test` shows it, driven by a stand-in for the fuzzer that prints
what libFuzzer prints: a clean run is a few lines a person reads (not a line for every new
input, nor the recommended dictionary), a failing one shows every line of its report and
names the file that holds the whole output.

usage: fuzz_output_check.py RUN_FUZZER
"""
import os
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "e2e"))
from harness import Failures  # noqa: E402

failures = Failures()
fail = failures.fail


START = """INFO: found LLVMFuzzerCustomMutator (0x563ce9ca2fc0). Disabling -len_control by default.
INFO: Running with entropic power schedule (0xFF, 100).
INFO: Seed: 196996911
INFO: Loaded 1 modules   (1549 inline 8-bit counters): 1549 [0x563ce9d0c350, 0x563ce9d0c95d),
INFO: Loaded 1 PC tables (1549 PCs): 1549 [0x563ce9d0c960,0x563ce9d12a30),
INFO:        0 files found in corpus
INFO:      177 files found in pngsuite
INFO: seed corpus: files: 178 min: 61b max: 4180b total: 115917b rss: 30Mb
#179\tINITED cov: 317 ft: 740 corp: 80/43Kb exec/s: 0 rss: 38Mb
"""
PROGRESS = "".join(
    "#%d\t%s cov: 323 ft: 784 corp: 94/50Kb lim: 65536 exec/s: 0 rss: 42Mb L: 200/4180 MS: 2 CopyPart-Custom-\n"
    % (200 + i, "NEW   " if i % 3 else "REDUCE") for i in range(2000)) + (
    "\tNEW_FUNC[1/1]: 0x55d6bd110810 in paethPixels<8>(unsigned char*) png/png_unfilter.cpp:189\n")
PULSE = "#131072\tpulse  cov: 448 ft: 1719 corp: 464/220Kb lim: 65536 exec/s: 43690 rss: 377Mb\n"
DICTIONARY = ("###### Recommended dictionary. ######\n"
              + "".join('"\\000\\000\\003\\%03o" # Uses: %d\n' % (i % 256, 600 - i) for i in range(100))
              + "###### End of recommended dictionary. ######\n")
END = """#970302\tDONE   cov: 448 ft: 1727 corp: 467/222Kb lim: 65536 exec/s: 31300 rss: 394Mb
Done 970302 runs in 31 second(s)
stat::number_of_executed_units: 970302
stat::average_exec_per_sec:     31300
stat::new_units_added:          2094
stat::slowest_unit_time_sec:    0
stat::peak_rss_mb:              394
"""
REPORT = """==13014==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x602000000011
READ of size 1 at 0x602000000011 thread T0
    #0 0x56462a169ec3 in unfilterRow png/png_unfilter.cpp:115:36
    #1 0x56462a169066 in decodePngMemory png/png_decoder.cpp:137:33
INFO: a crash was found; minimizing is left to you
MS: 2 ChangeBit-Custom-; base unit: 0c1bade7cf9ef0f18ad4e90d10c22cfbbd63ef03
0x89,0x50,0x4e,0x47,
\\x89PNG
artifact_prefix='ARTIFACTS/'; Test unit written to ARTIFACTS/crash-da39a3ee
Base64: iVBORw==
SUMMARY: AddressSanitizer: heap-buffer-overflow png/png_unfilter.cpp:115:36 in unfilterRow
"""


def stand_in(folder, output, code, artifact):
    """An executable png_fuzz in `folder` that prints `output` (ARTIFACTS replaced by its
    -artifact_prefix), leaves a finding there when asked, and exits with `code`."""
    with open(os.path.join(folder, "output.txt"), "w") as f:
        f.write(output)
    script = os.path.join(folder, "png_fuzz")
    with open(script, "w") as f:
        f.write("#!/bin/sh\n"
                "for arg; do case $arg in -artifact_prefix=*) prefix=${arg#-artifact_prefix=};; esac; done\n"
                "prefix=${prefix%/}\n"
                "sed \"s|ARTIFACTS|$prefix|g\" \"$(dirname \"$0\")/output.txt\" >&2\n"
                + ("printf x > \"$prefix/crash-da39a3ee\"\n" if artifact else "")
                + "exit %d\n" % code)
    os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)


def run(run_fuzzer, output, code, artifact):
    with tempfile.TemporaryDirectory() as build, tempfile.TemporaryDirectory() as corpus:
        stand_in(build, output, code, artifact)
        env = dict(os.environ, FUZZ_CORPUS=corpus)
        env.pop("FUZZ_EXTRA", None)
        result = subprocess.run(["bash", run_fuzzer, build, "1"], env=env, capture_output=True, text=True)
        logs = []
        for root, _, files in os.walk(os.path.join(build, "fuzz-artifacts")):
            logs += [os.path.join(root, name) for name in files if name.endswith(".log")]
        kept = {path: open(path).read() for path in logs}
        return result, kept


def check_clean(run_fuzzer):
    result, logs = run(run_fuzzer, START + PROGRESS + PULSE + PROGRESS + DICTIONARY + END, 0, False)
    shown = result.stdout + result.stderr
    lines = shown.splitlines()
    if result.returncode != 0:
        fail("a clean run exited %d:\n%s" % (result.returncode, shown[-2000:]))
    if len(lines) > 20:
        fail("a clean run printed %d lines, the first 30:\n%s" % (len(lines), "\n".join(lines[:30])))
    for wanted in ("INFO: Seed: 196996911", "INITED", "pulse", "Done 970302 runs", "stat::peak_rss_mb",
                   "run-fuzzer: clean"):
        if wanted not in shown:
            fail("a clean run did not show %r:\n%s" % (wanted, shown))
    for unwanted in ("\tNEW ", "\tREDUCE ", "\tNEW_FUNC", "Recommended dictionary", "# Uses:"):
        if unwanted in shown:
            fail("a clean run showed %r" % unwanted)
    if logs:
        fail("a clean run left its log behind: %s" % ", ".join(logs))


def check_failure(run_fuzzer):
    for name, code, artifact in (("a crash", 1, True), ("a finding with exit 0", 0, True),
                                 ("an exit without a finding", 77, False)):
        output = START + PROGRESS + REPORT + END
        result, logs = run(run_fuzzer, output, code, artifact)
        shown = result.stdout + result.stderr
        if result.returncode != 1:
            fail("%s: run-fuzzer exited %d, not 1" % (name, result.returncode))
        for line in REPORT.splitlines():
            before_path = line.split("ARTIFACTS")[0]
            if before_path not in shown:
                fail("%s: the report line %r is not shown:\n%s" % (name, line, shown[-3000:]))
        if "\tNEW " in shown or "\tREDUCE " in shown:
            fail("%s: the progress lines were shown" % name)
        if len(logs) != 1:
            fail("%s: %d logs kept, not one" % (name, len(logs)))
            continue
        (path, text), = logs.items()
        if path not in shown:
            fail("%s: the message does not name the log %s:\n%s" % (name, path, shown[-500:]))
        if PROGRESS not in text or "SUMMARY: AddressSanitizer" not in text:
            fail("%s: the log does not hold the whole output" % name)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    check_clean(sys.argv[1])
    check_failure(sys.argv[1])
    return failures.exit_code()


if __name__ == "__main__":
    sys.exit(main())
