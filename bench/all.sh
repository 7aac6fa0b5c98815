#!/usr/bin/env bash
# Every benchmark in one run, one after another, each printing its own result
# lines: medians and ratios against its peer, with the goal, and beside them
# the page faults of one run of each (a fault costs microseconds on virtual
# machines, so a fault-bound slowdown shows there first). The flasher's
# benchmarks take minutes of simulated line time: they run with FLASH=1.
# Exits 1 if any benchmark failed to run or reported a limit exceeded.
# Usage: bench/all.sh [build dir]   (default: build)
set -uo pipefail
bench_dir=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$bench_dir/../build}" && pwd) || exit 1
scripts=(startup make_firmware merge_user_file cmd_info id3_editor inspect diff bin_process memory)
[ "${FLASH:-0}" = 1 ] && scripts+=(flash_throughput flash_fast_line flash_image flash_parallel flash_trace line)
status=0
for name in "${scripts[@]}"; do
  echo "== $name"
  if [ "$name" = bin_process ]; then
    "$bench_dir/$name.sh" "$build/bin/qzkit" || status=1
  else
    "$bench_dir/$name.sh" "$build" || status=1
  fi
done
exit $status
