#!/usr/bin/env bash
# qzflash --baud 2000000 against qzdevice --max-baud 2000000 over a
# pseudo-terminal, the line simulated at the agreed speed (10 bit times per
# byte): the user-code transfer's time (announce to verify, as the device
# reports it) against the line time of its bytes, bytes x 10 / 2,000,000.
# Goal: at most 1.12x. The same at 921600 is printed beside it. Then, where
# qzflash has --image, a whole image's run at 2,000,000 against its line time.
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

# The whole-image form, where this qzflash has --image: an image of 1 MiB of
# user code, 2 MiB of prompts and both models into a blank device, the whole
# run (agent included) against the line time of the image's bytes at
# 2,000,000 baud. Goal: at most 1.12x.
qzkit=$build/bin/qzkit
if "$qzflash" --help 2>/dev/null | grep -q -- '--image' && [ -x "$qzkit" ]; then
  (
    cd "$work"
    head -c $((1024 * 1024)) /dev/urandom > code.bin
    head -c $((2 * 1024 * 1024)) /dev/urandom > voice.bin
    "$qzkit" make-firmware -f v2 --firmware-name Fast --firmware-version 1.0.0 --user-code code.bin \
      --asr-file "$root/samples/firmware/asr.bin" --nn-file "$root/samples/firmware/dnn.bin" \
      --voice-file voice.bin --voice-size 0x210000 --user-file "$root/samples/firmware/user_file.bin" > /dev/null
    head -c $((8 * 1024 * 1024)) /dev/zero | tr '\0' '\377' > blank.bin
  )
  image=$work/Fast_1.0.0.bin
  image_bytes=$(stat -c %s "$image")
  for _ in $(seq "$runs"); do
    start_device tty --flash "$work/blank.bin" --save "$work/written.bin" --max-baud 2000000
    start=$(date +%s.%N)
    timeout 300 "$qzflash" -q --baud 2000000 --image "$image" --with-bootloader "$work/tty" > "$work/flash.out" || {
      echo "$bench: qzflash --image failed" >&2; tail -c 600 "$work/flash.out" >&2; exit 1; }
    end=$(date +%s.%N)
    wait_devices
    cmp -n "$image_bytes" "$image" "$work/written.bin" || { echo "$bench: the device's flash is not the image" >&2; exit 1; }
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
  done | median | awk -v b="$image_bytes" -v runs="$runs" '{
    line = b * 10 / 2000000
    printf "whole image at 2000000 baud into a blank device: %d bytes, line time %.3f s; qzflash run (agent included): median %.3f s of %d runs, ratio %.3f (goal <= 1.12: %s)\n",
           b, line, $1, runs, $1 / line, ($1 / line <= 1.12 ? "met" : "NOT met")
  }'
fi
