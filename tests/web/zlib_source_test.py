#!/usr/bin/env python3
"""Which deb-src line scripts/fetch-zlib-source builds from a machine's apt sources: each case
writes a folder of sources as apt reads them and checks the line printed, or the refusal.

usage: zlib_source_test.py SCRIPT
"""
import os
import subprocess
import sys
import tempfile

KEY = "/usr/share/keyrings/debian-archive-keyring.gpg"


def codename():
    with open("/etc/os-release") as f:
        for line in f:
            if line.startswith("VERSION_CODENAME="):
                return line.split("=", 1)[1].strip().strip('"')
    raise SystemExit("no VERSION_CODENAME in /etc/os-release")


def cases(suite):
    return [
        ("one line with options",
         {"sources.list": f"# a comment\ndeb [arch=amd64 signed-by={KEY}] http://one.example/debian {suite} main contrib\n"},
         f"deb-src [signed-by={KEY}] http://one.example/debian {suite} main"),
        ("options spaced out",
         {"sources.list": f"deb [ arch=amd64 ] http://spaced.example/debian {suite} main\n"},
         f"deb-src http://spaced.example/debian {suite} main"),
        ("the release's security suite is not the release",
         {"sources.list": f"deb http://security.example/debian-security {suite}-security main\n"
                          f"deb http://plain.example/debian {suite} main\n"},
         f"deb-src http://plain.example/debian {suite} main"),
        ("a CD is no mirror",
         {"sources.list": f"deb cdrom:[Debian_12]/ {suite} main\ndeb https://net.example/debian {suite} main\n"},
         f"deb-src https://net.example/debian {suite} main"),
        ("without main",
         {"sources.list": f"deb http://contrib.example/debian {suite} contrib\n"},
         None),
        ("deb822 stanzas, the first one disabled",
         {"sources.list.d/debian.sources":
              f"Types: deb\nURIs: http://off.example/debian\nSuites: {suite}\nComponents: main\nEnabled: no\n\n"
              f"Types: deb\n# a comment\nURIs: http://on.example/debian http://second.example/debian\n"
              f"Suites: {suite} {suite}-updates\nComponents: main\nSigned-By: {KEY}\n"},
         f"deb-src [signed-by={KEY}] http://on.example/debian {suite} main"),
        ("deb822 with a key written inline names no keyring file",
         {"sources.list.d/inline.sources":
              f"Types: deb\nURIs: http://inline.example/debian\nSuites: {suite}\nComponents: main\n"
              f"Signed-By: -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n -----END PGP PUBLIC KEY BLOCK-----\n"},
         f"deb-src http://inline.example/debian {suite} main"),
        ("only another release",
         {"sources.list.d/old.list": "deb http://old.example/debian oldoldstable main\n"},
         None),
        ("nothing at all", {}, None),
    ]


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    script = sys.argv[1]
    failures = 0
    for name, files, expected in cases(codename()):
        with tempfile.TemporaryDirectory(prefix="zlib-source-") as etc:
            os.mkdir(os.path.join(etc, "sources.list.d"))
            for path, text in files.items():
                with open(os.path.join(etc, path), "w") as f:
                    f.write(text)
            done = subprocess.run(["bash", script, "--print-source"], env=dict(os.environ, APT_ETC=etc),
                                  capture_output=True, text=True, timeout=60)
        got = done.stdout.strip() if done.returncode == 0 else None
        if got != expected or (expected is None and "no apt source" not in done.stderr):
            failures += 1
            print(f"FAIL {name}: expected {expected!r}, got {got!r} (exit {done.returncode}, {done.stderr.strip()!r})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
