#!/usr/bin/env python3
"""The manual pages against the programs.

For every page: `man` renders it without a warning; its title line carries
the project version; it has the sections a user looks for (SECTIONS); and each options list on it holds exactly the options
that the program's own --help lists for that command (read afresh from the
built programs, at every level of qzkit's subcommands). Every command the
programs have is documented on some page.

Usage: check_manpages.py SOURCE_DIR PAGE_DIR BIN_DIR VERSION
"""
import gzip
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging"))
import helptree  # noqa: E402

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES", "SEE ALSO"]
PLACEHOLDER = re.compile(r"^<!-- options: (.+?) -->\s*$", re.M)
failures = []


def fail(message):
    failures.append(message)


def troff_options(troff):
    """{heading: set of option names} from the .TP entries under each heading."""
    result = {}
    heading = None
    lines = troff.splitlines()
    for i, line in enumerate(lines):
        m = re.match(r'^\.S[HS]\s+"?(.*?)"?\s*$', line)
        if m:
            heading = m.group(1).replace("\\-", "-")
            result.setdefault(heading, set())
        elif line.startswith(".TP") and i + 1 < len(lines) and heading is not None:
            tag = lines[i + 1].replace("\\-", "-")
            result[heading].update(n for n in re.findall(r"\\fB(-[^\\]*)\\fP", tag))
    return result


def main(argv):
    source_dir, page_dir, bin_dir, version = argv[1:5]
    trees = {p: helptree.command_tree(os.path.join(bin_dir, p), p) for p in ("qzkit", "qzflash", "qzdevice")}
    commands = {" ".join(n["path"]): n for t in trees.values() for n in helptree.walk(t)}
    documented = set()
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")

    for source in sorted(os.listdir(source_dir)):
        if not source.endswith(".1.md"):
            continue
        page = os.path.join(page_dir, source[: -len(".md")] + ".gz")
        if not os.path.exists(page):
            fail(f"{page}: not built")
            continue
        with gzip.open(page, "rt", encoding="utf-8") as f:
            troff = f.read()
        with open(os.path.join(source_dir, source), encoding="utf-8") as f:
            paths = PLACEHOLDER.findall(f.read())

        render = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, env=env)
        if render.returncode != 0 or render.stderr.strip():
            fail(f"{page}: man reports: {render.stderr.decode(errors='replace').strip()} (status {render.returncode})")
        title = next((line for line in troff.splitlines() if line.startswith(".TH")), "")
        if f"qztools {version}" not in title:
            fail(f"{page}: title line '{title}' lacks 'qztools {version}'")

        listed = troff_options(troff)
        missing = [h for h in SECTIONS if h not in listed]
        if missing:
            fail(f"{page}: no section {', '.join(missing)}")
        for path in paths:
            heading = path if len(paths) > 1 else "OPTIONS"
            if path not in commands:
                fail(f"{page}: documents '{path}', which the programs do not have")
                continue
            documented.add(path)
            expected = {n for o in commands[path]["options"] for n in o["names"]}
            got = listed.get(heading, set())
            if got != expected:
                fail(f"{page}: options of '{path}' differ from its --help: "
                     f"missing {sorted(expected - got)}, extra {sorted(got - expected)}")

    for path in sorted(set(commands) - documented):
        fail(f"'{path}' has no manual page listing its options")
    for message in failures:
        print("FAIL:", message)
    print(f"{len(commands)} commands checked against their pages")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
