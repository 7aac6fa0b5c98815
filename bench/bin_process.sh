#!/usr/bin/env bash
# bin-process on a 64 MiB file, side by side with xxd:
#   c-array against `xxd -i`, hex against `xxd -p -c1` (goal: at least 5x faster).
# Usage: bench/bin_process.sh [path/to/qzkit]   (default: build/bin/qzkit)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
qzkit=$(realpath "${1:-$root/build/bin/qzkit}")
[ -x "$qzkit" ] || { echo "no qzkit at $qzkit" >&2; exit 1; }
. "$root/bench/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"; bench_cleanup' EXIT

head -c $((64 * 1024 * 1024)) /dev/urandom > "$work/input.bin"

# Best of three wall-clock runs, in seconds. Each run starts without the
# previous run's outputs, so that no run pays for deleting them.
best() {
  local best_time=""
  for _ in 1 2 3; do
    local start end
    rm -f input.c input.hex xxd.c xxd.hex
    sync
    start=$(date +%s.%N)
    "$@" >/dev/null || { echo "failed: $*" >&2; exit 1; }
    end=$(date +%s.%N)
    best_time=$(awk -v a="$start" -v b="$end" -v best="$best_time" \
      'BEGIN { t = b - a; if (best == "" || t < best) best = t; printf "%.3f", best }')
  done
  echo "$best_time"
}

cd "$work"
ours_c=$(best "$qzkit" bp b2c -i input.bin -o input.c)
peer_c=$(best sh -c 'xxd -i input.bin > xxd.c')
ours_h=$(best "$qzkit" bp hex -i input.bin -o input.hex)
peer_h=$(best sh -c 'xxd -p -c1 input.bin > xxd.hex')

report() {
  awk -v name="$1" -v ours="$2" -v peer="$3" -v peer_name="$4" 'BEGIN {
    printf "%-8s qzkit %.3f s, %s %.3f s: %.1fx faster (goal >= 5x)\n", name, ours, peer_name, peer, peer / ours }'
}
report c-array "$ours_c" "$peer_c" "xxd -i"
report hex "$ours_h" "$peer_h" "xxd -p -c1"
rm -f input.c input.hex xxd.c xxd.hex
echo "page faults: c-array $(bench_faults "$qzkit" bp b2c -i input.bin -o input.c)," \
  "xxd -i $(bench_faults sh -c 'exec xxd -i input.bin > xxd.c');" \
  "hex $(bench_faults "$qzkit" bp hex -i input.bin -o input.hex)," \
  "xxd -p -c1 $(bench_faults sh -c 'exec xxd -p -c1 input.bin > xxd.hex')"
