#!/usr/bin/env python3
"""Writes the sample inputs of merge-file (run from anywhere; writes next to itself).

asr/        numbered ASR models: content with a "<prun_table>" record, a
            "DNN_OUTP" block and the 180-byte info structure at the end
dnn/        numbered DNN models (opaque bytes)
user_file/  numbered user files
group/      numbered group directories of numbered files

All of it is synthetic: deterministic filler, no real model data.
"""
import os
import random
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def filler(size, seed):
    rnd = random.Random(seed)
    return bytes(rnd.getrandbits(8) for _ in range(size))


def info_struct(slots):
    """slots: list of (name, start, size); names are 8 bytes, zero-padded."""
    b = bytearray(180)
    b[0:9] = b"ADDEDFILE"
    b[12] = len(slots)
    for i, (name, start, size) in enumerate(slots):
        b[13 + 8 * i:13 + 8 * i + len(name)] = name
        struct.pack_into("<i", b, 100 + 4 * i, start)
        struct.pack_into("<i", b, 140 + 4 * i, size)
    return bytes(b)


def asr_model(seed, words, dnn_outp_size):
    header = b"QZ sample ASR model: " + words.encode() + b"\n"
    body = header + filler(1500 + 97 * seed, seed)
    prun = b"<prun_table>" + struct.pack("<II", 0x100 + seed, 16 * seed)
    content = body + prun + filler(600, seed + 100)
    dnn_outp = filler(dnn_outp_size, seed + 200)
    slots = [(b"FEATURES", 0, len(body)),
             (b"PRUNTAB", len(body), len(prun)),
             (b"DNN_OUTP", len(content), len(dnn_outp))]
    return content + dnn_outp + info_struct(slots)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    for sub in ("asr", "dnn", "user_file", "group"):
        shutil.rmtree(os.path.join(HERE, sub), ignore_errors=True)

    write(os.path.join(HERE, "asr", "[1]wakeup.bin"), asr_model(1, "hello device", 768))
    write(os.path.join(HERE, "asr", "[2]commands.bin"), asr_model(2, "lights on; lights off", 512))

    write(os.path.join(HERE, "dnn", "[1]acoustic.bin"), b"QZ sample DNN model 1\n" + filler(3000, 11))
    write(os.path.join(HERE, "dnn", "[2]acoustic.bin"), b"QZ sample DNN model 2\n" + filler(2100, 12))

    write(os.path.join(HERE, "user_file", "[1]settings.txt"), b"volume=5\nlanguage=en\nwake_timeout=8\n")
    write(os.path.join(HERE, "user_file", "[2]greeting.dat"), filler(700, 21))
    write(os.path.join(HERE, "user_file", "[10]table.dat"), bytes(range(256)) * 4)

    write(os.path.join(HERE, "group", "[1]prompts", "[1]hello.dat"), filler(300, 31))
    write(os.path.join(HERE, "group", "[1]prompts", "[2]bye.dat"), filler(200, 32))
    write(os.path.join(HERE, "group", "[2]tones", "[1]beep.dat"), filler(120, 33))


if __name__ == "__main__":
    main()
