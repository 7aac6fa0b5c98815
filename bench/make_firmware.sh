#!/usr/bin/env bash
# make-firmware: an 8 MiB image from five partition files, against `cat` of
# the same inputs into one file. Both create a fresh output every run (the
# previous one is removed untimed). Prints both medians, their ratio (goal:
# make-firmware <= 1.3x cat) and the page faults of one run of each.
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

# Five partition files, 8 MiB in all with the boot area and record.
"$bench_dir/partition_files.sh"

mf="$qzkit mf -f v2 --rom-size 0x1000000 --user-code user.bin --asr-file asr.bin --nn-file nn.bin"
mf+=" --voice-file voice.bin --user-file file.bin --output-path ."
for _ in $(seq "$BENCH_ROUNDS"); do
  bench_round make-firmware "rm -f Firmware_2.0.0.bin" null "$mf"
  bench_round cat "rm -f cat.out" cat.out "cat user.bin asr.bin nn.bin voice.bin file.bin"
done
size=$(stat -c %s Firmware_2.0.0.bin)
rm -f Firmware_2.0.0.bin
fm=$(bench_faults $mf)
# cat writes its own output file through the shell's redirection (exec: the shell's few faults count too).
fc=$(bench_faults sh -c 'exec cat user.bin asr.bin nn.bin voice.bin file.bin > cat.out')
awk -v m="$(bench_median make-firmware)" -v c="$(bench_median cat)" -v s="$size" -v fm="$fm" -v fc="$fc" 'BEGIN {
  printf "make-firmware: image %d bytes, median %.2f ms; cat: median %.2f ms; ratio %.2fx (goal <= 1.3x)\n", s, m * 1e3, c * 1e3, m / c
  printf "page faults: make-firmware %d, cat %d\n", fm, fc }'
