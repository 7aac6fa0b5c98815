#!/usr/bin/env bash
# make-firmware: an 8 MiB and a 60 MiB image from five partition files, each
# against `cat` of the same inputs into one file. Both create a fresh output
# every run (the previous one is removed untimed). Prints both medians, their
# ratio (goals: make-firmware <= 1.5x cat at 8 MiB, <= 1.25x at 60 MiB) and
# the page faults of one run of each.
# Usage: bench/make_firmware.sh [build dir]
set -euo pipefail
bench_dir=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
qzkit=$(cd "$build" && pwd)/bin/qzkit
[ -x "$qzkit" ] || { echo "no qzkit at $qzkit" >&2; exit 1; }
RUNS=${RUNS:-30}
. "$root/bench/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"; bench_cleanup' EXIT
cd "$work"

# One image size after the other: five partition files of that image, then
# rounds of make-firmware and cat.
measure() {  # measure SIZE_MIB GOAL
  local mib=$1 goal=$2
  rm -f ./*.bin cat.out
  "$bench_dir/partition_files.sh" "$mib"
  local mf="$qzkit mf -f v2 --rom-size 0x4000000 --user-code user.bin --asr-file asr.bin --nn-file nn.bin"
  mf+=" --voice-file voice.bin --user-file file.bin --output-path ."
  for _ in $(seq "$BENCH_ROUNDS"); do
    bench_round "make-firmware-$mib" "rm -f Firmware_2.0.0.bin" null "$mf"
    bench_round "cat-$mib" "rm -f cat.out" cat.out "cat user.bin asr.bin nn.bin voice.bin file.bin"
  done
  local size fm fc
  size=$(stat -c %s Firmware_2.0.0.bin)
  rm -f Firmware_2.0.0.bin
  # shellcheck disable=SC2086
  fm=$(bench_faults $mf)
  # cat writes its own output file through the shell's redirection (exec: the shell's few faults count too).
  fc=$(bench_faults sh -c 'exec cat user.bin asr.bin nn.bin voice.bin file.bin > cat.out')
  awk -v m="$(bench_median "make-firmware-$mib")" -v c="$(bench_median "cat-$mib")" -v s="$size" -v fm="$fm" \
      -v fc="$fc" -v g="$goal" 'BEGIN {
    printf "make-firmware: image %d bytes, median %.2f ms; cat: median %.2f ms; ratio %.2fx (goal <= %sx)\n", s, m * 1e3, c * 1e3, m / c, g
    printf "page faults: make-firmware %d, cat %d\n", fm, fc }'
}
measure 8 1.5
measure 60 1.25
