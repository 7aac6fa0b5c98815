#!/usr/bin/env python3
"""Runs the examples of the README, the manuals and the manual pages as a
reader would, and compares the outputs they show with what the programs print.

Two kinds of fenced block take part; every other block (hardware,
installation, output that depends on timing) is left alone:

"sh run": commands. The runnable blocks of one file run in order in one bash
session (so a `cd` or an `export` carries over, as in a reader's terminal),
with `set -e -o pipefail`, the built programs first on PATH. README.md and
docs/*.md run in a scratch folder that looks like the repository's top folder
(a copy of samples/, build/bin linked to the built programs). The manual
pages (packaging/man/*.1.md) name generic files; they run in a folder that
holds them (MAN_FILES below). Anything the examples leave running is stopped
at the end.

"console run": a terminal session in the folder that scripts/demo leaves
(build/demo): lines starting with "$ " are commands, the lines after each are
what it prints (standard output and error together). The commands of one file
run in order in a fresh copy of that folder, and each output must match the
shown one, where a line "..." stands for any number of lines. The demo runs
once, here, from its steps in scripts/demo.d.

Usage: run_examples.py SOURCE_DIR BIN_DIR [FILE.md...]
"""
import difflib
import functools
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(.*)$")
TIME_LIMIT = 240

# The files the manual pages' examples name, made from the samples and the
# demo's outputs ($SAMPLES, $DEMO), in the folder the examples run in.
MAN_FILES = r"""
cp "$SAMPLES/flasher/user_code.bin" app.bin
cp "$DEMO/Firmware_V456.bin" flash.bin
cp "$DEMO/Firmware_V456.bin" image.bin
cp "$DEMO/partitions/asr.bin" "$DEMO/partitions/dnn.bin" .
mkdir images prompts models out cmd_info partitions
cp "$DEMO"/partitions/*.bin images/
cp "$DEMO"/partitions/*.bin partitions/
cp "$DEMO"/cmd_info/*.bin cmd_info/
cp "$SAMPLES"/voice/*.mp3 prompts/
cp -r "$SAMPLES"/merge/asr "$SAMPLES"/merge/dnn models/
cp "$SAMPLES/cmd_info/[1]客厅命令词{DEMO}.xls" "[1]commands.xls"
cp "$SAMPLES/cmd_info/[2]客厅命令词{DEMO3}.xlsx" "[2]commands.xlsx"
qzkit mf -f v2 --user-code app.bin --asr-file asr.bin --nn-file dnn.bin --output-path out 2>/dev/null
"""


def blocks(path, mark):
    """[(line number of the fence, [lines])] of the blocks whose info string starts with mark."""
    found, block, start = [], None, 0  # block: None outside, a list in a marked one, False in another
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = FENCE.match(line.rstrip("\n"))
            if m and block is None:
                block, start = ([] if m.group(1).split()[:2] == mark.split() else False), number
            elif m:
                if isinstance(block, list):
                    found.append((start, block))
                block = None
            elif isinstance(block, list):
                block.append(line)
    return found


def environment(bin_dir, **extra):
    return dict(os.environ, PATH=os.path.abspath(bin_dir) + os.pathsep + os.environ.get("PATH", ""),
                LC_ALL="C.UTF-8", **extra)


def run_session(script, cwd, env):
    """Runs a bash script in its own process group; (status, output). Whatever
    it leaves running is killed at the end."""
    # Output goes to a file, not a pipe: a program left running in the
    # background must not keep the run waiting for the pipe's end.
    with tempfile.TemporaryFile() as output:
        proc = subprocess.Popen(["bash", "--norc", "--noprofile", "-c", script], cwd=cwd, env=env,
                                stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                                start_new_session=True)
        try:
            status = proc.wait(timeout=TIME_LIMIT)
        except subprocess.TimeoutExpired:
            status = f"no end after {TIME_LIMIT} s"
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
        output.seek(0)
        return status, output.read().decode("utf-8", "replace")


def make_demo(source_dir, bin_dir, root):
    """Runs the steps of scripts/demo in root/demo, as scripts/demo does; returns the folder."""
    demo = os.path.join(root, "demo")
    os.makedirs(demo)
    bins = os.path.abspath(bin_dir)
    env = environment(bin_dir, QZ_ROOT=source_dir, SAMPLES=os.path.join(source_dir, "samples"),
                      QZKIT=os.path.join(bins, "qzkit"), QZFLASH=os.path.join(bins, "qzflash"),
                      QZDEVICE=os.path.join(bins, "qzdevice"), DEMO=demo)
    for step in sorted(glob.glob(os.path.join(source_dir, "scripts", "demo.d", "*.sh"))):
        status, out = run_session(f'bash "{step}"', demo, env)
        if status != 0:
            raise SystemExit(f"FAIL: the demo step {os.path.relpath(step, source_dir)} failed "
                             f"(status {status}); output:\n{out[-4000:]}")
    return demo


def run_commands(source_dir, bin_dir, demo, doc):
    """The 'sh run' blocks of one file; (ok, number of blocks)."""
    found = blocks(doc, "sh run")
    if not found:
        return True, 0
    name = os.path.relpath(doc, source_dir)
    man_page = os.path.basename(os.path.dirname(doc)) == "man"
    with tempfile.TemporaryDirectory(prefix="qz-docs-") as root:
        marks = os.path.join(root, ".marks")
        open(marks, "w").close()
        work = os.path.join(root, "work")
        os.makedirs(work)
        script = ['exec 3>>"$QZ_EXAMPLE_MARKS"', "set -e -o pipefail"]
        if man_page:
            script.append(MAN_FILES)
        else:
            shutil.copytree(os.path.join(source_dir, "samples"), os.path.join(work, "samples"))
            os.makedirs(os.path.join(work, "build"))
            os.symlink(os.path.abspath(bin_dir), os.path.join(work, "build", "bin"))
        for line, text in found:
            script.append(f"echo '### {name}:{line}' >&3")
            script.append("".join(text))
        script.append("wait")
        env = environment(bin_dir, QZ_EXAMPLE_MARKS=marks, SAMPLES=os.path.join(source_dir, "samples"), DEMO=demo)
        status, out = run_session("\n".join(script), work, env)
        if status == 0:
            print(f"{name}: {len(found)} examples ran")
            return True, len(found)
        with open(marks) as f:
            last = (f.read().strip().splitlines() or ["### " + name + " (setting up its files)"])[-1][4:]
        print(f"FAIL: the example at {last} failed (status {status}); output:")
        print(out[-4000:])
        return False, len(found)


def matches(shown, printed):
    """Whether the printed lines are the shown ones, a shown '...' standing for any lines."""
    @functools.lru_cache(maxsize=None)
    def match(a, b):
        if a == len(shown):
            return b == len(printed)
        if shown[a] == "...":
            return any(match(a + 1, k) for k in range(b, len(printed) + 1))
        return b < len(printed) and shown[a] == printed[b] and match(a + 1, b + 1)
    return match(0, 0)


def check_outputs(source_dir, bin_dir, demo, doc):
    """The 'console run' blocks of one file; (ok, number of commands)."""
    sessions = []  # (line of the command, command, shown output lines)
    for start, lines in blocks(doc, "console run"):
        current = None
        for offset, line in enumerate(lines, 1):
            line = line.rstrip("\n")
            if line.startswith("$ "):
                current = (start + offset, line[2:], [])
                sessions.append(current)
            elif current is None:
                raise SystemExit(f"{doc}:{start + offset}: a 'console run' block must start with a '$ ' command")
            else:
                current[2].append(line.rstrip())
    if not sessions:
        return True, 0
    name = os.path.relpath(doc, source_dir)
    ok = True
    with tempfile.TemporaryDirectory(prefix="qz-docs-") as root:
        work = os.path.join(root, "demo")
        shutil.copytree(demo, work, symlinks=True)
        env = environment(bin_dir)
        for line, command, shown in sessions:
            status, out = run_session(command, work, env)
            printed = [text.rstrip() for text in out.rstrip("\n").split("\n")] if out else []
            if not matches(tuple(shown), tuple(printed)):
                ok = False
                print(f"FAIL: {name}:{line}: `{command}` (status {status}) prints other lines than shown:")
                print("\n".join(difflib.unified_diff(shown, printed, "shown", "printed", lineterm="", n=2)))
    if ok:
        print(f"{name}: {len(sessions)} commands print what is shown")
    return ok, len(sessions)


def main(argv):
    source_dir, bin_dir = os.path.abspath(argv[1]), argv[2]
    docs = [os.path.abspath(d) for d in argv[3:]] or [
        os.path.join(source_dir, "README.md"),
        *sorted(glob.glob(os.path.join(source_dir, "docs", "*.md"))),
        *sorted(glob.glob(os.path.join(source_dir, "packaging", "man", "*.1.md")))]
    ok = True
    with tempfile.TemporaryDirectory(prefix="qz-docs-demo-") as root:
        demo = make_demo(source_dir, bin_dir, root)
        for doc in docs:
            ok = run_commands(source_dir, bin_dir, demo, doc)[0] and ok
            ok = check_outputs(source_dir, bin_dir, demo, doc)[0] and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
