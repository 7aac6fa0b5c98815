#!/usr/bin/env bash
# merge-file user-file: 200 numbered files, 32 MiB in all (MIB=64 for the
# larger set), against `cat` of the same files into one file. Both create a
# fresh output every run. Prints both medians and their ratio
# (goal: merge <= 1.5x cat). Usage: bench/merge_user_file.sh [build dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
qzkit=$(cd "$build" && pwd)/bin/qzkit
[ -x "$qzkit" ] || { echo "no qzkit at $qzkit" >&2; exit 1; }
RUNS=${RUNS:-30}
. "$root/bench/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"; bench_cleanup' EXIT
cd "$work"

# 200 files of uneven sizes (so the blocks need fill).
mkdir in out
total=$((${MIB:-32} * 1048576))
offset=0
files=()
for i in $(seq 1 200); do
  if [ "$i" -lt 200 ]; then size=$(( (total / 200) - 1000 + (i * 37) % 2000 )); else size=$((total - offset)); fi
  head -c "$size" /dev/urandom > "in/[$i]file.dat"
  files+=("in/[$i]file.dat")
  offset=$((offset + size))
done

for _ in $(seq "$BENCH_ROUNDS"); do
  bench_round merge "rm -f out/out.bin" null "$qzkit merge-file user-file -i in -o out"
  bench_round cat "rm -f cat.out" cat.out "cat ${files[*]}"
done
size=$(stat -c %s out/out.bin)
awk -v m="$(bench_median merge)" -v c="$(bench_median cat)" -v s="$size" -v t="$total" 'BEGIN {
  printf "merge-file user-file: 200 files, %d bytes in, %d out, median %.2f ms; cat: median %.2f ms; ratio %.2fx (goal <= 1.5x)\n", t, s, m * 1e3, c * 1e3, m / c }'
rm -f out/out.bin
echo "page faults: merge-file $(bench_faults $qzkit merge-file user-file -i in -o out), cat $(bench_faults sh -c "exec cat ${files[*]} > cat.out")"
