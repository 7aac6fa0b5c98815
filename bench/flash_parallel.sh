#!/usr/bin/env bash
# Flashes the same user code into one simulated device, then into four and
# into eight at once (qzflash --port given four or eight times; the eight with
# a --log, as a station runs), each device a qzdevice with its line simulated
# at 921600 baud, and reports the ratios of the wall-clock times.
# Goals: four devices take at most 1.2 x the time of one, eight at most 1.25 x.
#
# Usage: bench/flash_parallel.sh [build directory]   (default: build)
# FLASH_PARALLEL_KIB sets the user-code size (default 512), FLASH_PARALLEL_RUNS
# the number of runs of each (default 3; medians are compared).
set -euo pipefail
bench=flash_parallel
source "$(dirname "$0")/flash_common.sh"

kib=${FLASH_PARALLEL_KIB:-512}
runs=${FLASH_PARALLEL_RUNS:-3}
head -c $((kib * 1024)) /dev/urandom > "$work/user.bin"

# One qzflash run over N devices; prints its wall-clock seconds.
one_run() {
  local n=$1 i args=("${@:2}")
  for i in $(seq "$n"); do
    start_device "tty$i" --flash "$root/samples/flasher/device_flash.bin" --save "$work/saved$i.bin"
    args+=(--port "$work/tty$i")
  done
  local start end
  start=$(date +%s.%N)
  timeout 600 "$qzflash" -q "$work/user.bin" "${args[@]}" >"$work/flash.out" 2>"$work/flash.err" || {
    echo "flash_parallel: qzflash failed with $n devices" >&2; tail -n 20 "$work/flash.err" >&2; exit 1; }
  end=$(date +%s.%N)
  wait_devices
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

one=$(for _ in $(seq "$runs"); do one_run 1; done | median)
four=$(for _ in $(seq "$runs"); do one_run 4; done | median)
eight=$(for _ in $(seq "$runs"); do one_run 8 --log "$work/station.log"; done | median)
awk -v one="$one" -v four="$four" -v eight="$eight" -v kib="$kib" -v runs="$runs" 'BEGIN {
  ratio = four / one
  ratio8 = eight / one
  printf "user code %d KiB at a simulated 921600 baud, %d runs each (medians)\n", kib, runs
  printf "one device: %.3f s; four devices at once: %.3f s; eight with a log: %.3f s\n", one, four, eight
  printf "ratio four/one: %.3f (goal <= 1.2: %s)\n", ratio, (ratio <= 1.2 ? "met" : "NOT met")
  printf "ratio eight/one: %.3f (goal <= 1.25: %s)\n", ratio8, (ratio8 <= 1.25 ? "met" : "NOT met")
}'
