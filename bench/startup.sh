#!/usr/bin/env bash
# qzkit start-up (`qzkit mf -v`: set up, parse the command line, print a
# version) against /bin/true. Prints both medians and their ratio
# (goal: at most 2x). Usage: bench/startup.sh [build dir]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
qzkit=$(cd "$build" && pwd)/bin/qzkit
[ -x "$qzkit" ] || { echo "no qzkit at $qzkit" >&2; exit 1; }
RUNS=${RUNS:-500} ROUNDS=${ROUNDS:-10}
. "$root/bench/common.sh"
trap bench_cleanup EXIT

for _ in $(seq "$BENCH_ROUNDS"); do
  bench_round qzkit "" null "$qzkit mf -v"
  bench_round true "" null /bin/true
done
awk -v q="$(bench_median qzkit)" -v t="$(bench_median true)" 'BEGIN {
  printf "start-up: qzkit mf -v median %.3f ms; /bin/true median %.3f ms; ratio %.2fx (goal <= 2x)\n", q * 1e3, t * 1e3, q / t }'
echo "page faults: qzkit mf -v $(bench_faults "$qzkit" mf -v), /bin/true $(bench_faults /bin/true)"
