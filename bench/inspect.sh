#!/usr/bin/env bash
# qzkit inspect on an 8 MiB firmware image (five partitions of random bytes,
# so every partition's CRC is computed over real data), against
# `cat image > /dev/null`. Prints both medians and their ratio
# (goal: inspect <= 2x cat). Usage: bench/inspect.sh [build dir]
set -euo pipefail
bench_dir=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
qzkit=$(cd "$build" && pwd)/bin/qzkit
. "$bench_dir/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"; bench_cleanup' EXIT
cd "$work"

"$bench_dir/partition_files.sh"
"$qzkit" mf -f v2 --rom-size 0x1000000 --user-code user.bin --asr-file asr.bin --nn-file nn.bin \
  --voice-file voice.bin --user-file file.bin --output-path . >/dev/null
image=Firmware_2.0.0.bin

runs=${RUNS:-21}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_ns() { local s e; s=$(date +%s%N); "$@" >/dev/null; e=$(date +%s%N); echo $((e - s)); }
inspect() { "$qzkit" inspect "$image"; }
inspect_json() { "$qzkit" inspect --json "$image"; }
catimg() { cat "$image"; }

inspect >/dev/null || { echo "inspect found a fault in the benchmark image" >&2; exit 1; }
catimg >/dev/null  # warm the page cache
in_ns=$(for _ in $(seq "$runs"); do time_ns inspect; done | median)
json_ns=$(for _ in $(seq "$runs"); do time_ns inspect_json; done | median)
cat_ns=$(for _ in $(seq "$runs"); do time_ns catimg; done | median)
size=$(stat -c %s "$image")
awk -v i="$in_ns" -v j="$json_ns" -v c="$cat_ns" -v s="$size" 'BEGIN {
  printf "inspect: image %d bytes, median %.2f ms (--json %.2f ms); cat: median %.2f ms\n", s, i/1e6, j/1e6, c/1e6
  printf "ratio %.2fx, --json %.2fx (goal <= 2x)\n", i/c, j/c }'
echo "page faults: inspect $(bench_faults "$qzkit" inspect "$image"), --json $(bench_faults "$qzkit" inspect --json "$image"), cat $(bench_faults cat "$image")"
