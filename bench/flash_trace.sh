#!/usr/bin/env bash
# Flashes 1 MiB of user code into qzdevice at a simulated 921600 baud with and
# without a trace of every frame (--trace-all, whole payloads), and reports
# the ratio of the user-code transfer times. Goal: the trace does not slow an
# upgrade measurably (ratio within 1.02).
#
# Usage: bench/flash_trace.sh [build directory]   (default: build)
# FLASH_TRACE_RUNS sets the runs of each (default 2; medians are compared).
set -euo pipefail
bench=flash_trace
source "$(dirname "$0")/flash_common.sh"

head -c $((1024 * 1024)) /dev/urandom > "$work/user.bin"
runs=${FLASH_TRACE_RUNS:-2}

# One upgrade with the given extra options; prints the user-code transfer's
# seconds as the device measured them.
one_run() {
  start_device tty --flash "$root/samples/flasher/device_flash.bin" --save "$work/saved.bin"
  timeout 150 "$qzflash" -q "$@" "$work/user.bin" "$work/tty" >/dev/null || {
    echo "flash_trace: qzflash failed" >&2; exit 1; }
  wait_devices
  grep "flash transfer at 0x4000" "$work/tty.err" | sed -E 's/.*verified after ([0-9.]+) s.*/\1/'
}

plain=$(for _ in $(seq "$runs"); do one_run; done | median)
traced=$(for _ in $(seq "$runs"); do one_run --trace-all "$work/trace.txt"; done | median)
lines=$(wc -l < "$work/trace.txt")
bytes=$(stat -c %s "$work/trace.txt")
awk -v p="$plain" -v t="$traced" -v runs="$runs" -v lines="$lines" -v bytes="$bytes" 'BEGIN {
  ratio = t / p
  printf "1 MiB of user code at a simulated 921600 baud, %d runs each (medians of the user-code transfer)\n", runs
  printf "untraced: %.3f s; traced (--trace-all, %d lines, %d bytes): %.3f s\n", p, lines, bytes, t
  printf "ratio traced/untraced: %.3f (goal <= 1.02: %s)\n", ratio, (ratio <= 1.02 ? "met" : "NOT met")
}'
