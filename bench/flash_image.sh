#!/usr/bin/env bash
# Whole images through qzflash --image into qzdevice over a pseudo-terminal,
# the line simulated at 921600 baud (10 bit times per byte):
#
# 1. A layout-v2 image with 1 MiB of user code, 2 MiB of prompts and both
#    models, bootloader included, into a blank device (all 0xFF). The whole
#    run (handshake, agent, table, every partition, the table, reset) against
#    the line time of the image's bytes, bytes x 10 / 921600. Goal: <= 1.08.
# 2. The same image again, into the device that now holds it: only the table
#    is read. Against --read-table on the same device. Goal: <= +0.5 s.
# 3. One prompt changed: only voice and the table are written (checked from
#    the device's own list of transfers), with its time against the line time
#    of those bytes.
#
# Usage: bench/flash_image.sh [build directory]   (default: build)
set -euo pipefail
bench=flash_image
source "$(dirname "$0")/flash_common.sh"
qzkit=$build/bin/qzkit
[ -x "$qzkit" ] || { echo "$bench: $qzkit not built" >&2; exit 1; }
runs=${FLASH_BENCH_RUNS:-3}

cd "$work"
head -c $((1024 * 1024)) /dev/urandom > user.bin
head -c $((2 * 1024 * 1024)) /dev/urandom > voice.bin
make_image() {  # make_image VERSION: Bench_VERSION.bin from the files here
  "$qzkit" make-firmware -f v2 --firmware-name Bench --firmware-version "$1" --user-code user.bin \
    --asr-file "$root/samples/firmware/asr.bin" --nn-file "$root/samples/firmware/dnn.bin" \
    --voice-file voice.bin --voice-size 0x210000 --user-file "$root/samples/firmware/user_file.bin" > /dev/null
}
make_image 1.0.0
image=Bench_1.0.0.bin
image_bytes=$(stat -c %s "$image")
head -c $((8 * 1024 * 1024)) /dev/zero | tr '\0' '\377' > blank.bin

seconds() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.3f\n", e - s }'; }
# timed_flash FLASH SAVE ARGS...: one qzflash run against a device started
# from FLASH; prints its seconds.
timed_flash() {
  local flash=$1 save=$2 start end
  shift 2
  start_device tty --flash "$flash" --save "$save"
  start=$(date +%s.%N)
  timeout 300 "$qzflash" -q "$@" "$work/tty" > flash.out || {
    echo "$bench: qzflash $* failed" >&2; tail -c 600 flash.out >&2; exit 1; }
  end=$(date +%s.%N)
  wait_devices
  seconds "$start" "$end"
}

# 1. Blank device, whole image.
for _ in $(seq "$runs"); do
  timed_flash blank.bin written.bin --image "$image" --with-bootloader
  cmp -n "$image_bytes" "$image" written.bin || { echo "$bench: the device's flash is not the image" >&2; exit 1; }
done > whole.txt
whole=$(median < whole.txt)
awk -v t="$whole" -v b="$image_bytes" -v runs="$runs" 'BEGIN {
  line = b * 10 / 921600
  printf "whole image into a blank device: %d bytes, line time %.3f s at 921600 baud; qzflash run (agent included): median %.3f s of %d runs, ratio %.3f (goal <= 1.08: %s)\n",
         b, line, t, runs, t / line, (t / line <= 1.08 ? "met" : "NOT met")
}'

# 2. The same image again, against reading the table.
for _ in $(seq "$runs"); do
  again=$(timed_flash written.bin again.bin --image "$image")
  if grep -q "flash transfer" tty.err; then echo "$bench: the unchanged image wrote to flash" >&2; exit 1; fi
  echo "$again $(timed_flash written.bin read.bin --read-table)"
done > again.txt
awk -v a="$(cut -d' ' -f1 again.txt | median)" -v r="$(cut -d' ' -f2 again.txt | median)" 'BEGIN {
  printf "unchanged image: --image median %.3f s, --read-table median %.3f s: %+.3f s (goal <= +0.5 s: %s)\n",
         a, r, a - r, (a - r <= 0.5 ? "met" : "NOT met")
}'

# 3. One prompt changed.
printf '\x5a' | dd of=voice.bin bs=1 seek=100000 conv=notrunc status=none
make_image 1.0.1
start_device tty --flash written.bin --save changed.bin
start=$(date +%s.%N)
timeout 300 "$qzflash" -q --image Bench_1.0.1.bin "$work/tty" > flash.out
end=$(date +%s.%N)
wait_devices
written=$(grep -o "flash transfer at 0x[0-9A-F]*" tty.err | awk '{ print $4 }' | tr '\n' ' ')
voice_at=$(printf '0x%X' $(( $(od -An -tu4 -j $((0x2000 + 234 + 4)) -N4 Bench_1.0.1.bin) )))
[ "$written" = "$voice_at 0x2000 " ] || { echo "$bench: one prompt changed wrote $written, not voice ($voice_at) and the table" >&2; exit 1; }
awk -v t="$(seconds "$start" "$end")" -v w="$written" 'BEGIN {
  printf "one prompt changed: written %s(voice and the table) in %.3f s\n", w, t
}'
