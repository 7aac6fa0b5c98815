#!/usr/bin/env bash
# Five partition files of random bytes in the current folder (user.bin, asr.bin,
# nn.bin, voice.bin, file.bin): with the boot area and the record they make an
# 8 MiB layout-v2 image.
set -euo pipefail
head -c $((1 * 1048576)) /dev/urandom > user.bin
head -c $((2 * 1048576)) /dev/urandom > asr.bin
head -c $((2 * 1048576)) /dev/urandom > nn.bin
head -c $((2 * 1048576 + 512 * 1024)) /dev/urandom > voice.bin
head -c $((512 * 1024 - 16384)) /dev/urandom > file.bin
