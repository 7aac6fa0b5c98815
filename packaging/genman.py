#!/usr/bin/env python3
"""Builds one manual page: a Markdown source with the options filled in from
the programs' own --help (see helptree.py), converted to troff by go-md2man.

Usage: genman.py TREE.json SOURCE.md OUTPUT.1[.gz] VERSION

In the source, "@VERSION@" is the project version, and a line
  <!-- options: qzkit merge-file nn-file -->
is replaced by that command's options, every one of them, as --help lists
them; a page with several such lines gets a subsection per command, titled
with the command line. A line
  <!-- subcommands: qzkit -->
is replaced by the subcommands of that command with their aliases, and
  <!-- exit-statuses: qzflash -->
by the exit statuses that the command's --help lists.
"""
import gzip
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import helptree  # noqa: E402

PLACEHOLDER = re.compile(r"^<!-- (options|subcommands|exit-statuses): (.+?) -->\s*$")


def escape(text):
    return re.sub(r"([\\`*_\[\]<>#|])", r"\\\1", text)


def find_command(trees, path):
    words = path.split()
    node = trees.get(words[0])
    for word in words[1:]:
        if node is None:
            break
        node = next((c for c in node["children"] if c["path"][-1] == word), None)
    if node is None:
        raise SystemExit(f"genman: no command '{path}' in the programs' help")
    return node


def option_entry(option):
    names = ", ".join(f"**{escape(n)}**" for n in option["names"])
    if option["value"]:
        names += f" *{escape(option['value'])}*"
        if option["multiple"]:
            names += " ..."
    text = option["help"].strip() or "(no description)"
    notes = []
    if option["choices"]:
        notes.append("One of: " + ", ".join(escape(c) for c in option["choices"]) + ".")
    if option["required"]:
        notes.append("Required.")
    return f"{names}\n: {escape(text)}{' ' + ' '.join(notes) if notes else ''}\n"


def options_block(node, titled):
    lines = []
    if titled:
        lines.append(f"### {escape(' '.join(node['path']))}\n")
    lines += [option_entry(o) for o in node["options"]]
    return "\n".join(lines)


def subcommands_block(node):
    """The subcommands; those of the program itself point to their own page."""
    entries = []
    for sub in node["subcommands"]:
        names = ", ".join(f"**{escape(n)}**" for n in sub["names"])
        page = f"; see **{escape(node['path'][0] + '-' + sub['names'][0])}**(1)" if len(node["path"]) == 1 else ""
        entries.append(f"{names}\n: {escape(sub['help'])}{page}\n")
    return "\n".join(entries)


def exit_status_block(node):
    if not node["exit_statuses"]:
        raise SystemExit(f"genman: '{' '.join(node['path'])}' lists no exit statuses in its --help")
    return "\n".join(f"**{escape(e['status'])}**\n: {escape(e['help'])}\n" for e in node["exit_statuses"])


def render(trees, source, version):
    lines = source.replace("@VERSION@", version).splitlines()
    titled = sum(1 for line in lines if line.startswith("<!-- options:")) > 1
    out = []
    for line in lines:
        m = PLACEHOLDER.match(line)
        if not m:
            out.append(line)
        elif m.group(1) == "options":
            out.append(options_block(find_command(trees, m.group(2)), titled))
        elif m.group(1) == "subcommands":
            out.append(subcommands_block(find_command(trees, m.group(2))))
        else:
            out.append(exit_status_block(find_command(trees, m.group(2))))
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) != 5:
        raise SystemExit("usage: genman.py TREE.json SOURCE.md OUTPUT.1 VERSION")
    tree_file, source_file, output, version = argv[1:]
    with open(tree_file, encoding="utf-8") as f:
        trees = json.load(f)
    with open(source_file, encoding="utf-8") as f:
        markdown = render(trees, f.read(), version)
    proc = subprocess.run(["go-md2man"], input=markdown.encode(), capture_output=True, check=True)
    # Compressed as Debian wants manual pages, reproducibly (no name, no time).
    with open(output + ".tmp", "wb") as f:
        f.write(gzip.compress(proc.stdout, compresslevel=9, mtime=0) if output.endswith(".gz") else proc.stdout)
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main(sys.argv)
