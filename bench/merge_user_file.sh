#!/usr/bin/env bash
# merge-file user-file: 200 numbered files, 64 MiB in all, against `cat` of
# the same files into one file. Prints both medians and their ratio
# (goal: merge <= 1.5x cat). Usage: bench/merge_user_file.sh [build dir]
set -euo pipefail
build=${1:-build}
qzkit=$(cd "$build" && pwd)/bin/qzkit
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# 200 files of uneven sizes (so the blocks need fill), 64 MiB together.
mkdir in out
total=$((64 * 1048576))
offset=0
for i in $(seq 1 200); do
  if [ "$i" -lt 200 ]; then size=$(( (total / 200) - 1000 + (i * 37) % 2000 )); else size=$((total - offset)); fi
  head -c "$size" /dev/urandom > "in/[$i]file.dat"
  offset=$((offset + size))
done

runs=${RUNS:-15}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_ns() { local s e; s=$(date +%s%N); "$@" >/dev/null; e=$(date +%s%N); echo $((e - s)); }

merge() { "$qzkit" merge-file user-file -i in -o out; }
catall() { cat in/* > cat.out; }

merge >/dev/null; catall  # warm the page cache
merge_ns=$(for _ in $(seq "$runs"); do time_ns merge; done | median)
cat_ns=$(for _ in $(seq "$runs"); do time_ns catall; done | median)
size=$(stat -c %s out/out.bin)
awk -v m="$merge_ns" -v c="$cat_ns" -v s="$size" 'BEGIN {
  printf "merge-file user-file: 200 files, %d bytes out, median %.2f ms; cat: median %.2f ms; ratio %.2fx (goal <= 1.5x)\n", s, m/1e6, c/1e6, m/c }'
