#!/usr/bin/env bash
# make-firmware: an 8 MiB image from five partition files, against `cat` of
# the same inputs into one file. Prints both medians and their ratio
# (goal: make-firmware <= 1.5x cat). Usage: bench/make_firmware.sh [build dir]
set -euo pipefail
build=${1:-build}
qzkit=$(cd "$build" && pwd)/bin/qzkit
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Five partition files, 8 MiB in all with the boot area and record.
head -c $((1 * 1048576)) /dev/urandom > user.bin
head -c $((2 * 1048576)) /dev/urandom > asr.bin
head -c $((2 * 1048576)) /dev/urandom > nn.bin
head -c $((2 * 1048576 + 512 * 1024)) /dev/urandom > voice.bin
head -c $((512 * 1024 - 16384)) /dev/urandom > file.bin

runs=${RUNS:-15}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_ns() { local s e; s=$(date +%s%N); "$@" >/dev/null; e=$(date +%s%N); echo $((e - s)); }

# Both sides create a fresh output file each run (the previous one is removed
# untimed), so neither pays for replacing an existing file.
mf() {
  rm -f Firmware_2.0.0.bin
  "$qzkit" mf -f v2 --rom-size 0x1000000 --user-code user.bin --asr-file asr.bin --nn-file nn.bin \
    --voice-file voice.bin --user-file file.bin --output-path .
}
catall() { rm -f cat.out; cat user.bin asr.bin nn.bin voice.bin file.bin > cat.out; }
start() { "$qzkit" mf -v; }  # process start-up alone

mf; catall  # warm the page cache
mf_ns=$(for _ in $(seq "$runs"); do time_ns mf; done | median)
cat_ns=$(for _ in $(seq "$runs"); do time_ns catall; done | median)
start_ns=$(for _ in $(seq "$runs"); do time_ns start; done | median)
true_ns=$(for _ in $(seq "$runs"); do time_ns true; done | median)
size=$(stat -c %s Firmware_2.0.0.bin)
awk -v m="$mf_ns" -v c="$cat_ns" -v s="$size" -v st="$start_ns" -v t="$true_ns" 'BEGIN {
  printf "make-firmware: image %d bytes, median %.2f ms; cat: median %.2f ms; ratio %.2fx (goal <= 1.5x)\n", s, m/1e6, c/1e6, m/c
  printf "  of which qzkit start-up (qzkit mf -v) %.2f ms; without start-up on either side: ratio %.2fx\n", st/1e6, (m-st)/(c-t) }'
