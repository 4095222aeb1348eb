#!/usr/bin/python3
"""The manual pages as a user reads them: each renders through man and through groff with
every warning on and not one printed; isoterra-tool(6) has a section for every subcommand
that `isoterra-tool --help` lists, names every option of that subcommand's own --help in
it, and its key-code table says what `isoterra-tool run --help` says, row for row.

usage: man_check.py TOOL PROGRAM_PAGE TOOL_PAGE
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "e2e"))
from harness import Failures  # noqa: E402

failures = Failures()
fail = failures.fail


def unescape(text):
    """The few roff escapes the pages use, back to the characters they print."""
    for escape, plain in (("\\(em", "--"), ("\\(dq", '"'), ("\\(mu", "x"), ("\\-", "-"), ("\\&", ""),
                          ("\\fR", ""), ("\\fP", ""), ("\\fB", ""), ("\\fI", ""), ("\\e", "\\")):
        text = text.replace(escape, plain)
    return text


def render(page):
    """man's own rendering for a terminal, then groff's typesetting pass; "w" is every
    warning groff has (its "all" leaves some out)."""
    env = dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat", LC_ALL="C.UTF-8")
    shown = subprocess.run(["man", "--warnings=w", "-l", page], env=env, capture_output=True, text=True)
    if shown.returncode != 0 or shown.stderr:
        fail("man %s: exit %d, warnings:\n%s" % (page, shown.returncode, shown.stderr))
    if "NAME" not in shown.stdout or "SEE ALSO" not in shown.stdout:
        fail("man %s rendered no page:\n%s" % (page, shown.stdout[:500]))
    typeset = subprocess.run(["groff", "-ww", "-z", "-man", page], env=env, capture_output=True, text=True)
    if typeset.returncode != 0 or typeset.stderr:
        fail("groff %s: exit %d, warnings:\n%s" % (page, typeset.returncode, typeset.stderr))


def tool_help(tool, *args):
    result = subprocess.run([tool, *args], capture_output=True, text=True)
    if result.returncode != 0:
        fail("%s %s exited %d" % (tool, " ".join(args), result.returncode))
    return result.stdout


def sections(source):
    """Each .SS heading of the page with the source lines up to the next heading."""
    found = {}
    name = None
    for line in source.splitlines():
        if line.startswith(".SH ") or line.startswith(".SS "):
            name = unescape(line[4:].strip().strip('"')) if line.startswith(".SS ") else None
            if name is not None:
                found[name] = []
        elif name is not None:
            found[name].append(unescape(line))
    return {key: "\n".join(lines) for key, lines in found.items()}


def help_key_rows(text):
    """The table of `run --help`: two-space indent, codes in 12 columns, keys in 23."""
    rows = []
    lines = text.splitlines()
    if "Key codes (HEX), as the program's window gives them:" not in lines:
        fail("run --help has no key-code table")
        return rows
    for line in lines[lines.index("Key codes (HEX), as the program's window gives them:") + 1:]:
        if not line.startswith("  "):
            break
        rows.append((line[2:14].strip(), line[15:38].strip(), line[39:].strip()))
    return rows


def page_key_rows(source):
    """The rows between the page's key-code markers: .TP, .B "codes", keys \\(em effect."""
    lines = source.splitlines()
    try:
        body = lines[lines.index('.\\" key codes begin') + 1:lines.index('.\\" key codes end')]
    except ValueError:
        fail("the tool's page has no key-code markers")
        return []
    rows = []
    for i in range(0, len(body), 3):
        tp, codes, text = (body[i:i + 3] + ["", "", ""])[:3]
        match = re.fullmatch(r'\.B "([^"]*)"', codes)
        if not tp.startswith(".TP") or match is None or " \\(em " not in text:
            fail("key-code row %d of the page is not .TP, .B \"CODES\", KEYS \\(em EFFECT: %r" % (i // 3 + 1, body[i:i + 3]))
            return rows
        keys, effect = text.split(" \\(em ", 1)
        rows.append((match.group(1), unescape(keys), unescape(effect)))
    return rows


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    tool, program_page, tool_page = sys.argv[1:]
    for page in (program_page, tool_page):
        render(page)

    with open(tool_page, encoding="utf-8") as f:
        source = f.read()
    documented = sections(source)
    listed = re.findall(r"^  isoterra-tool ([a-z][a-z-]*) ", tool_help(tool, "--help"), re.MULTILINE)
    if not listed:
        fail("isoterra-tool --help lists no subcommand")
    for name in listed:
        if name not in documented:
            fail("isoterra-tool %s has no section in %s" % (name, tool_page))
            continue
        own_help = tool_help(tool, name, "--help")
        for option in sorted(set(re.findall(r"--[a-z][a-z-]*", own_help)) - {"--help"}):
            if option not in documented[name]:
                fail("isoterra-tool %s %s is not described in its section" % (name, option))

    in_help = help_key_rows(tool_help(tool, "run", "--help"))
    on_page = page_key_rows(source)
    if len(in_help) < 20:
        fail("run --help lists only %d key-code rows" % len(in_help))
    for number, (ours, theirs) in enumerate(zip(in_help, on_page), 1):
        if ours != theirs:
            fail("key-code row %d: run --help says %r, the page %r" % (number, ours, theirs))
    if len(in_help) != len(on_page):
        fail("run --help has %d key-code rows, the page %d" % (len(in_help), len(on_page)))

    if failures.exit_code():
        sys.exit(failures.exit_code())
    print("ok: %d pages render without a warning; %d subcommands and %d key codes agree with the help"
          % (2, len(listed), len(in_help)))


if __name__ == "__main__":
    main()
