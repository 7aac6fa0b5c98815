#!/usr/bin/env python3
"""Generates the five placeholder bootloaders in resources/binary/.

They are NOT real boot code: each is a short, recognisable block of bytes
(a text banner naming the file, then a deterministic pseudo-random body) so
that images built with them can be told apart and checked byte for byte.
A vendor's bootloader files replace them unchanged (same names). Every file
fits the 8192-byte boot area of layout v2.
"""
import hashlib
import os

NAMES = [
    ("qz742x_bootloader.bin", 5120),
    ("qz746x_bootloader.bin", 5632),
    ("qz758x_bootloader.bin", 6144),
    ("qz758x_bootloader_V5.bin", 6656),
    ("qz758x_bootloader_V7.bin", 7168),
]


def body(name, size):
    banner = ("QZ PLACEHOLDER BOOTLOADER %s - not for use on a device\n" % name).encode()
    data = bytearray(banner)
    counter = 0
    while len(data) < size:
        data += hashlib.sha256(("%s/%d" % (name, counter)).encode()).digest()
        counter += 1
    return bytes(data[:size])


def main():
    out_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "binary")
    os.makedirs(out_dir, exist_ok=True)
    for name, size in NAMES:
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(body(name, size))


if __name__ == "__main__":
    main()
