#!/usr/bin/env bash
# qzflash --baud 2000000 against qzdevice --max-baud 2000000 over a
# pseudo-terminal, the line simulated at the agreed speed (10 bit times per
# byte): the user-code transfer's time (announce to verify, as the device
# reports it) against the line time of its bytes, bytes x 10 / 2,000,000.
# Goal: at most 1.12x. The same at 921600 is printed beside it.
#
# Usage: bench/flash_fast_line.sh [build directory]   (default: build)
# Environment: FAST_LINE_RUNS  runs per speed (default 3)
#              FAST_LINE_SIZE  user-code bytes (default 2000000: what the sample
#                              flash's user-code partition holds)
set -euo pipefail
bench=flash_fast_line
source "$(dirname "$0")/flash_common.sh"

runs=${FAST_LINE_RUNS:-3}
size=${FAST_LINE_SIZE:-2000000}
head -c "$size" /dev/urandom > "$work/user.bin"

# One upgrade at `baud`; prints the user-code transfer's seconds.
one_run() {
  local baud=$1
  start_device tty --flash "$root/samples/flasher/device_flash.bin" --save "$work/saved.bin" --max-baud "$baud"
  timeout 300 "$qzflash" --baud "$baud" "$work/user.bin" "$work/tty" > "$work/flash.out" 2>/dev/null || {
    echo "$bench: qzflash failed at $baud baud" >&2; tail -c 400 "$work/flash.out" >&2; exit 1; }
  wait_devices
  grep "flash transfer at 0x4000" "$work/tty.err" | sed -E 's/.*verified after ([0-9.]+) s.*/\1/'
}

for baud in 2000000 921600; do
  for i in $(seq "$runs"); do one_run "$baud"; done | median | awk -v size="$size" -v baud="$baud" -v runs="$runs" '
    {
      line = size * 10 / baud
      ratio = $1 / line
      goal = baud == 2000000 ? 1.12 : 1.08
      printf "%d baud: %d bytes of user code, median of %d runs %.3f s, line time %.3f s, ratio %.3f (goal <= %.2f: %s)\n",
             baud, size, runs, $1, line, ratio, goal, (ratio <= goal ? "met" : "NOT met")
    }'
done
