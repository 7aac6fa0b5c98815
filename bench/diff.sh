#!/usr/bin/env bash
# qzkit diff on two 8 MiB images that differ in one sector of a partition,
# against `cmp` of the same pair. Both exit 1 (the files differ). Prints both
# medians, their ratio (goal: diff <= 2x cmp) and the page faults of one run
# of each. Usage: bench/diff.sh [build dir]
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

"$bench_dir/partition_files.sh"
"$qzkit" mf -f v2 --rom-size 0x1000000 --user-code user.bin --asr-file asr.bin --nn-file nn.bin \
  --voice-file voice.bin --user-file file.bin --output-path . >/dev/null
mv Firmware_2.0.0.bin a.bin
cp a.bin b.bin
# One byte in the middle of the image (inside the ASR or DNN partition) changed.
at=$(( $(stat -c %s a.bin) / 2 ))
printf '\000' | dd of=b.bin bs=1 seek="$at" conv=notrunc status=none
cmp -s a.bin b.bin && { echo "the pair does not differ" >&2; exit 1; }
status=0
"$qzkit" diff a.bin b.bin > report.txt || status=$?
[ "$status" -eq 1 ] && grep -q '1 of .* sectors (4 KiB) differ' report.txt ||
  { echo "qzkit diff did not report the one sector:" >&2; cat report.txt >&2; exit 1; }

BENCH_ANY_STATUS=1
for _ in $(seq "$BENCH_ROUNDS"); do
  bench_round diff "" null "$qzkit diff a.bin b.bin"
  bench_round cmp "" null "cmp a.bin b.bin"
done
awk -v d="$(bench_median diff)" -v c="$(bench_median cmp)" -v s="$(stat -c %s a.bin)" \
    -v fd="$(bench_faults "$qzkit" diff a.bin b.bin)" -v fc="$(bench_faults cmp a.bin b.bin)" 'BEGIN {
  printf "diff: two images of %d bytes a sector apart, median %.2f ms; cmp: median %.2f ms; ratio %.2fx (goal <= 2x)\n", s, d * 1e3, c * 1e3, d / c
  printf "page faults: diff %d, cmp %d\n", fd, fc }'
