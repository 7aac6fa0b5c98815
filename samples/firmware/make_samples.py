#!/usr/bin/env python3
"""Generates the sample partition files of the demo (our own, not device code):
a user-code image and stand-ins for the partitions that the merge and voice
steps of the demo normally produce."""
import hashlib
import os

FILES = {
    "user_code.bin": (20000, "QZ SAMPLE USER CODE v1"),
    "asr.bin": (6000, "QZ SAMPLE ASR MODEL"),
    "dnn.bin": (9000, "QZ SAMPLE DNN MODEL"),
    "voice.bin": (3000, "QZ SAMPLE VOICE PROMPTS"),
    "user_file.bin": (500, "QZ SAMPLE USER FILE"),
}


def content(banner, size):
    data = bytearray((banner + "\n").encode())
    n = 0
    while len(data) < size:
        data += hashlib.sha256(("%s/%d" % (banner, n)).encode()).digest()
        n += 1
    return bytes(data[:size])


here = os.path.dirname(os.path.abspath(__file__))
for name, (size, banner) in FILES.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(content(banner, size))
