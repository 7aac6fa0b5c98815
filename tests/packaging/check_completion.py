#!/usr/bin/env python3
"""Bash and zsh completion of qzkit, qzflash and qzdevice, run on partial
command lines in a scratch folder: bash calls the completion function as
bash-completion does; zsh sources the function file with zsh's own
candidate functions (compadd, _files, _directories) replaced by ones that
print what they would offer. Both shells must offer the same candidates.
With no zsh installed only bash is run.

Usage: check_completion.py COMPLETION_DIR BIN_DIR
(COMPLETION_DIR holds <program> for bash and _<program> for zsh.)
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging"))
import helptree  # noqa: E402

FILES = ["a.bin", "b.ini", "c.xls", "d.xlsx", "e.mp3", "f.txt", "sub/"]
PORTS = sorted(glob.glob("/dev/tty[A-Z]*"))

# (command line up to the cursor, the candidates)
CASES = [
    ("qzkit m", {"make-firmware", "mf", "merge-file", "merge"}),
    ("qzkit bp ", {"c-array", "b2c", "hex"}),
    ("qzkit bin-process b2c --col", {"--column-number"}),
    ("qzkit mf --user-c", {"--user-code", "--user-code-version", "--user-code-size"}),
    ("qzkit mf -f ", {"v1", "v2"}),
    ("qzkit mf --ini-file ", {"b.ini", "sub"}),
    ("qzkit mf --user-code ", {"a.bin", "sub"}),
    ("qzkit mf --user-code a.bin --output-p", {"--output-path"}),
    ("qzkit mf --output-path ", {"sub"}),
    ("qzkit mf --board-name ", set()),
    ("qzkit gpt -f v2 ", {"a.bin", "sub"}),
    ("qzkit ci ", {"c.xls", "d.xlsx", "sub"}),
    ("qzkit ci -V ", {"1", "2", "3"}),
    ("qzkit ie -i ", {"e.mp3", "sub"}),
    ("qzkit ie --input-dir ", {"sub"}),
    ("qzkit merge asr-file --input-dir ", {"sub"}),
    ("qzkit merge-file nn-file -a sub -o ", {"sub"}),
    ("qzkit bp hex -i ", {"a.bin", "sub"}),
    ("qzflash ", {"a.bin", "sub"}),
    ("qzflash a.bin /dev/ttyS0 ", set()),
    ("qzdevice --flash-timing ", {"instant", "real"}),
    ("qzdevice --flash a.bin --save ", {"a.bin", "sub"}),
]


def complete(completion_dir, bin_dir, scratch, line):
    program = line.split()[0]
    words = line.split()
    if line.endswith(" "):
        words.append("")
    script = (
        'source "$1"; shift; COMP_LINE="$1"; COMP_POINT=${#1}; shift; COMP_WORDS=("$@");'
        ' COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=();'
        f' _qz_{program} 2>/dev/null; printf "%s\\n" "${{COMPREPLY[@]}}"'
    )
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""), LC_ALL="C.UTF-8")
    proc = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "complete",
                           os.path.join(completion_dir, program), line, *words],
                          capture_output=True, text=True, cwd=scratch, env=env, timeout=30)
    if proc.returncode != 0:
        return {f"<bash failed: {proc.stderr.strip()}>"}
    return {w for w in proc.stdout.split("\n") if w}


# zsh's candidate functions, replaced: each prints the candidates that match
# what is typed, as zsh would offer them in a folder (files of a pattern
# and the directories, or the directories). Like zsh's own, _files takes a
# pattern's last "(...)" without "|" for glob qualifiers, which here is an
# error.
ZSH_HARNESS = r"""
compadd() { [[ $1 == -- ]] && shift; local w; for w in "$@"; do [[ $w == ${PREFIX}* ]] && print -r -- $w; done }
_files() {
  setopt localoptions extendedglob
  local g='*' w; [[ $1 == -g ]] && g=$2
  if [[ $g == *\([^\|\)]#\) ]]; then print -u2 "_files -g '$g': the last (...) would be read as glob qualifiers"; return 1; fi
  for w in ${~g}(N) *(N/); do [[ $w == ${PREFIX}* ]] && print -r -- $w; done
}
_directories() { local w; for w in *(N/); do [[ $w == ${PREFIX}* ]] && print -r -- $w; done }
file=$1; shift; words=("$@"); CURRENT=$#words; PREFIX=${words[CURRENT]}
source $file
"""


def complete_zsh(completion_dir, bin_dir, scratch, line):
    program = line.split()[0]
    words = line.split()
    if line.endswith(" "):
        words.append("")
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""), LC_ALL="C.UTF-8")
    proc = subprocess.run(["zsh", "-f", "-c", ZSH_HARNESS, "complete", os.path.join(completion_dir, "_" + program),
                           *words], capture_output=True, text=True, cwd=scratch, env=env, timeout=30)
    # (Its status is that of the last candidate function: 1 when it offered nothing.)
    if proc.stderr.strip():
        return {f"<zsh failed: {proc.stderr.strip()}>"}
    return {w for w in proc.stdout.split("\n") if w}


def main(argv):
    completion_dir, bin_dir = (os.path.abspath(a) for a in argv[1:3])
    failures = []
    trees = {p: helptree.command_tree(os.path.join(bin_dir, p), p) for p in ("qzkit", "qzflash", "qzdevice")}
    cases = list(CASES)
    # Ports: what `qzflash --list-ports` names once it lists them, else /dev/tty*.
    ports = set(PORTS)
    if any("--list-ports" in o["names"] for o in trees["qzflash"]["options"]):
        listed = subprocess.run([os.path.join(bin_dir, "qzflash"), "--list-ports"], capture_output=True, text=True)
        ports = {line.split()[0] for line in listed.stdout.splitlines() if line.startswith(("/", "COM"))}
        cases.append(("qzflash --port ", ports))
    cases.append(("qzflash a.bin ", ports))
    # Every command, reached by its names and by its aliases: its subcommands
    # after a blank, its options after "-".
    for tree in trees.values():
        def visit(node, typed):
            subs = {n for s in node["subcommands"] for n in s["names"]}
            if subs:
                got_line = " ".join(typed) + " "
                cases.append((got_line, subs | (set() if node["positionals"] else set())))
            cases.append((" ".join(typed) + " -", {n for o in node["options"] for n in o["names"]}))
            for sub, child in zip(node["subcommands"], node["children"]):
                for name in sub["names"]:
                    visit(child, typed + [name])
        visit(tree, [tree["path"][0]])

    with tempfile.TemporaryDirectory() as scratch:
        for name in FILES:
            path = os.path.join(scratch, name)
            if name.endswith("/"):
                os.makedirs(path)
            else:
                open(path, "w").close()
        shells = [("bash", complete)]
        if shutil.which("zsh"):
            shells.append(("zsh", complete_zsh))
        for shell, run in shells:
            for line, expected in cases:
                got = run(completion_dir, bin_dir, scratch, line)
                if got != expected:
                    failures.append(f"{shell}: '{line}': got {sorted(got)}, expected {sorted(expected)}")
    for message in failures:
        print("FAIL:", message)
    print(f"{len(cases)} command lines completed in {' and '.join(s for s, _ in shells)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
