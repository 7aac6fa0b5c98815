#!/usr/bin/env python3
"""Writes the sample voice prompts, numbered as the tagger selects them:

  [1]welcome.mp3    0.75 s of a 440 Hz tone at 16000 Hz
  [2]light_on.mp3   0.5 s of a 660 Hz tone at 22050 Hz

They are untagged MP3 files made with lame from generated tones (our own
sounds, not speech), for `qzkit ID3-editor` to tag.

Usage: make_samples.py [output directory]   (default: beside this script)
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import wave

PROMPTS = [("[1]welcome.mp3", 16000, 12000, 440), ("[2]light_on.mp3", 22050, 11025, 660)]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as tmp:
        for name, rate, samples, tone in PROMPTS:
            wav = os.path.join(tmp, "tone.wav")
            with wave.open(wav, "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(rate)
                w.writeframes(b"".join(struct.pack("<h", int(6000 * math.sin(i * 2 * math.pi * tone / rate)))
                                       for i in range(samples)))
            subprocess.run(["lame", "--quiet", "-b", "32", "--noreplaygain", wav, os.path.join(out, name)],
                           check=True)


if __name__ == "__main__":
    main()
