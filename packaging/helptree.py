#!/usr/bin/env python3
"""Reads the programs' own --help at every level of their subcommands.

The manual pages and the shell completion are generated from what this
module returns, so they list exactly the options the programs declare.

A help text is read as sections ("Options:", "Positionals:",
"Subcommands:" ...) of entries. An entry line is indented by 1 to 8 blanks;
its head (names, value) is separated from its description by two or more
blanks; a line indented deeper continues the description of the entry
above it. An entry whose head starts with "-" is an option; an entry in a
section whose title contains "command" is a subcommand ("name, alias");
an entry in a "Positionals" section is a positional argument; an entry in an
"Exit status" section is a status (or a range) and its meaning.
"""
import json
import os
import re
import subprocess
import sys

ENTRY = re.compile(r"^( {1,8})(\S.*)$")
SECTION = re.compile(r"^(\S[^:]*):\s*$")
# A value name: TEXT, INT, FILE, P1,P2,..., <file>, or TEXT:{a,b,c} with its choices.
METAVAR = re.compile(r"^([A-Z][A-Z0-9_,.=\-]*|<[^>]+>)(?::\{(.*)\})?$")


def _split_head(entry):
    parts = re.split(r"\s{2,}", entry.strip(), maxsplit=1)
    return parts[0], (parts[1] if len(parts) > 1 else "")


def parse_option(head, text):
    """'-f,--format TEXT' -> names, value name, choices, required, multiple."""
    tokens = head.replace(", ", ",").split()
    names = []
    while tokens and tokens[0].startswith("-"):
        word = tokens.pop(0)
        for name in word.split(","):
            if not name:
                continue
            name, _, value = name.partition("=")
            names.append(name)
            if value:
                tokens.insert(0, value)
    value = None
    choices = []
    flags = set()
    while tokens:
        word = tokens[0]
        if word in ("Excludes:", "Needs:"):
            tokens.pop(0)
            while tokens and tokens[0].startswith("-"):
                tokens.pop(0)
        elif word in ("REQUIRED", "..."):
            flags.add(tokens.pop(0))
        elif value is None and METAVAR.match(word):
            m = METAVAR.match(tokens.pop(0))
            value = m.group(1).strip("<>")
            if m.group(2) is not None:
                choices = [c.strip() for c in m.group(2).split(",") if c.strip()]
        else:
            # A head too long for its column runs into the description.
            text = (" ".join(tokens) + " " + text).strip()
            break
    return {
        "names": names,
        "value": value,
        "choices": choices,
        "required": "REQUIRED" in flags,
        "multiple": "..." in flags,
        "help": text,
    }


def parse_help(text):
    """One help text -> {'options': [...], 'subcommands': [...], 'positionals': [...]}."""
    result = {"options": [], "subcommands": [], "positionals": [], "exit_statuses": []}
    section = ""
    current = None
    for line in text.splitlines():
        if not line.strip():
            current = None
            continue
        m = SECTION.match(line)
        if m:
            section = m.group(1).lower()
            current = None
            continue
        m = ENTRY.match(line)
        if m and len(m.group(1)) <= 8:
            head, desc = _split_head(m.group(2))
            if head.startswith("-"):
                current = parse_option(head, desc)
                result["options"].append(current)
            elif "command" in section:
                names = [n.strip() for n in head.split(",") if n.strip()]
                current = {"names": names, "help": desc}
                result["subcommands"].append(current)
            elif "exit status" in section:
                current = {"status": head, "help": desc}
                result["exit_statuses"].append(current)
            elif "positional" in section:
                words = head.split()
                current = {"name": words[0], "value": words[1] if len(words) > 1 else None, "help": desc}
                result["positionals"].append(current)
            else:
                current = None
            continue
        if current is not None and line.startswith(" "):
            current["help"] = (current["help"] + " " + line.strip()).strip()
    return result


def read_help(program, path):
    env = dict(os.environ, LC_ALL="C.UTF-8", COLUMNS="80")
    proc = subprocess.run([program, *path, "--help"], capture_output=True, env=env, timeout=30)
    if proc.returncode != 0:
        raise SystemExit(f"helptree: '{' '.join([program, *path, '--help'])}' exited with {proc.returncode}")
    return proc.stdout.decode("utf-8", "replace")


def command_tree(program, name, path=()):
    """The command and its subcommands, depth first: {'path': [...], ...}."""
    node = parse_help(read_help(program, list(path)))
    node["path"] = [name, *path]
    node["children"] = [command_tree(program, name, (*path, sub["names"][0])) for sub in node["subcommands"]]
    return node


def walk(node):
    yield node
    for child in node["children"]:
        yield from walk(child)


def main(argv):
    if len(argv) < 3:
        raise SystemExit("usage: helptree.py OUTPUT.json PROGRAM...")
    out, programs = argv[1], argv[2:]
    trees = {os.path.basename(p): command_tree(p, os.path.basename(p)) for p in programs}
    text = json.dumps(trees, indent=1, ensure_ascii=False)
    with open(out + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main(sys.argv)
