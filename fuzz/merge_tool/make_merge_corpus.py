#!/usr/bin/env python3
"""Writes the seed inputs of merge_fuzz into merge_corpus/ from samples/merge:
a selector byte (merge kind b % 4, files per group b / 4 % 4 + 1), then the
files' contents separated by "####"."""
import glob
import os

here = os.path.dirname(os.path.abspath(__file__))
samples = os.path.join(here, "..", "..", "samples", "merge")
out = os.path.join(here, "merge_corpus")
os.makedirs(out, exist_ok=True)


def files(pattern):
    return [open(p, "rb").read() for p in sorted(glob.glob(os.path.join(samples, pattern)))]


def seed(name, selector, parts):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([selector]) + b"####".join(parts))


seed("file", 0, files("user_file/*"))
seed("asr", 1, files("asr/*"))
seed("dnn", 2, [b"OPTIMIZE"] + files("dnn/*"))
# Two groups of two and one file: [1]prompts holds two, [2]tones one (padded).
group = files("group/[[]1[]]prompts/*") + files("group/[[]2[]]tones/*")
seed("group", 3 + 4 * 1, group)
