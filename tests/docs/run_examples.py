#!/usr/bin/env python3
"""Runs the shell examples of the README and the manuals as a reader would.

A fenced block whose info string is "sh run" is runnable. The runnable
blocks of one file run in order in one bash session (so a `cd` or an
`export` carries over, as in a reader's terminal), with `set -e -o pipefail`,
in a scratch folder that looks like the repository's top folder: a copy of
samples/ and build/bin linked to the built programs, which are also first on
PATH. Anything the examples leave running is stopped at the end. Blocks
without the mark (hardware, installation) are not run.

Usage: run_examples.py SOURCE_DIR BIN_DIR [FILE.md...]
"""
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


def runnable_blocks(path):
    """[(line number of the fence, text)] of the blocks marked 'sh run'."""
    blocks, block, start = [], None, 0  # block: None outside, a list in a runnable one, False in another
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = FENCE.match(line.rstrip("\n"))
            if m and block is None:
                block, start = ([] if m.group(1).split()[:2] == ["sh", "run"] else False), number
            elif m:
                if isinstance(block, list):
                    blocks.append((start, "".join(block)))
                block = None
            elif isinstance(block, list):
                block.append(line)
    return blocks


def run_file(source_dir, bin_dir, doc):
    blocks = runnable_blocks(doc)
    if not blocks:
        return True, 0
    name = os.path.relpath(doc, source_dir)
    with tempfile.TemporaryDirectory(prefix="qz-docs-") as root:
        shutil.copytree(os.path.join(source_dir, "samples"), os.path.join(root, "samples"))
        os.makedirs(os.path.join(root, "build"))
        os.symlink(os.path.abspath(bin_dir), os.path.join(root, "build", "bin"))
        marks = os.path.join(root, ".marks")
        script = ['exec 3>>"$QZ_EXAMPLE_MARKS"', "set -e -o pipefail"]
        for line, text in blocks:
            script.append(f"echo '### {name}:{line}' >&3")
            script.append(text)
        script.append("wait")
        env = dict(os.environ, PATH=os.path.abspath(bin_dir) + os.pathsep + os.environ.get("PATH", ""),
                   LC_ALL="C.UTF-8", QZ_EXAMPLE_MARKS=marks)
        open(marks, "w").close()
        # Output goes to a file, not a pipe: a program left running in the
        # background must not keep the run waiting for the pipe's end.
        with open(os.path.join(root, ".output"), "w+b") as output:
            proc = subprocess.Popen(["bash", "--norc", "--noprofile", "-c", "\n".join(script)], cwd=root, env=env,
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
            out = output.read()
        if status == 0:
            print(f"{name}: {len(blocks)} examples ran")
            return True, len(blocks)
        with open(marks) as f:
            last = (f.read().strip().splitlines() or ["### " + name])[-1][4:]
        print(f"FAIL: the example at {last} failed (status {status}); output:")
        print(out.decode("utf-8", "replace")[-4000:])
        return False, len(blocks)


def main(argv):
    source_dir, bin_dir = argv[1:3]
    docs = argv[3:] or [os.path.join(source_dir, "README.md"),
                        *sorted(glob.glob(os.path.join(source_dir, "docs", "*.md")))]
    ok = True
    for doc in docs:
        ok = run_file(source_dir, bin_dir, doc)[0] and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
