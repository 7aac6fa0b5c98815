#!/usr/bin/env bash
# Flashes 1 MiB of user code from qzflash into qzdevice over a pseudo-terminal
# with the line simulated at 921600 baud (10 bit times per byte: at most
# 92,160 bytes/s each way), and reports the effective user-code throughput and
# its ratio to that line limit. Goal: at least 85,000 B/s.
#
# Usage: bench/flash_throughput.sh [build directory]   (default: build)
set -euo pipefail
bench=flash_throughput
source "$(dirname "$0")/flash_common.sh"

head -c $((1024 * 1024)) /dev/urandom > "$work/user.bin"
size=$(stat -c %s "$work/user.bin")
runs=${FLASH_BENCH_RUNS:-3}

# One upgrade; prints "<user-code transfer seconds> <whole run seconds>".
one_run() {
  start_device tty --flash "$root/samples/flasher/device_flash.bin" --save "$work/saved.bin"
  local start end line
  start=$(date +%s.%N)
  timeout 150 "$qzflash" "$work/user.bin" "$work/tty" > "$work/flash.out" || {
    echo "flash_throughput: qzflash failed" >&2; tail -c 400 "$work/flash.out" >&2; exit 1; }
  end=$(date +%s.%N)
  wait_devices
  # The device reports each transfer from its announcement to its verification.
  line=$(grep "flash transfer at 0x4000" "$work/tty.err") || { cat "$work/tty.err" >&2; exit 1; }
  echo "$(sed -E 's/.*verified after ([0-9.]+) s.*/\1/' <<<"$line") $(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')"
}

for i in $(seq "$runs"); do one_run; done | sort -n | awk -v size="$size" -v runs="$runs" '
  { t[NR] = $1; w[NR] = $2 }
  END {
    limit = 92160
    m = int((NR + 1) / 2)
    rate = size / t[m]; best = size / t[1]; whole = size / w[m]
    printf "user code: %d bytes, %d runs; user-code transfer (announce to verify): median %.3f s, best %.3f s\n", size, NR, t[m], t[1]
    printf "effective user-code throughput: %.0f B/s (median), ratio to the 92,160 B/s line limit: %.3f (goal >= 85,000 B/s: %s); best run %.0f B/s, ratio %.3f\n",
           rate, rate / limit, (rate >= 85000 ? "met" : "NOT met"), best, best / limit
    printf "whole qzflash run of the median transfer (handshake, agent, table, code, reset): %.3f s, %.0f B/s of user code, ratio %.3f\n",
           w[m], whole, whole / limit
  }'
