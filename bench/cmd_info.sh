#!/usr/bin/env bash
# cmd-info -V 1 on a workbook of 20 sheets x 2000 command rows, against
# python3-xlrd merely opening the same workbook and reading every cell.
# Prints both medians and their ratio (the goal is <= 0.2), then the page
# faults and peak memory of one cmd-info run (goals: <= 2000, <= 16 MiB).
#
# usage: bench/cmd_info.sh [build dir]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
qzkit=$(cd "$build" && pwd)/bin/qzkit
[ -x "$qzkit" ] || { echo "no qzkit at $qzkit" >&2; exit 1; }
RUNS=${RUNS:-15}
. "$root/bench/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"; bench_cleanup' EXIT
cd "$work"

/usr/bin/python3 "$root/bench/bench_workbook.py"

cat > xlrd_read.py <<'PY'
import xlrd
book = xlrd.open_workbook("[1]bench.xls")
for sheet in book.sheets():
    for r in range(sheet.nrows):
        for c in range(sheet.ncols):
            sheet.cell_value(r, c)
PY

for _ in $(seq "$BENCH_ROUNDS"); do
  bench_round cmd-info "" null "$qzkit cmd-info -V 1 -i [1]bench.xls"
  bench_round xlrd "" null "/usr/bin/python3 xlrd_read.py"
done
test -s "[1]bench.xls.bin"
awk -v a="$(bench_median cmd-info)" -v b="$(bench_median xlrd)" 'BEGIN {
  printf "cmd-info -V 1: median %.3f s   xlrd read: median %.3f s   ratio: %.3f (goal <= 0.2)\n", a, b, a / b }'
# Page faults (several microseconds each on our virtual machines) and peak
# memory of one run.
rm -f "[1]bench.xls.bin"
/usr/bin/time -f "%R %M" -o faults.txt "$qzkit" cmd-info -V 1 -i "[1]bench.xls" >/dev/null 2>&1
read -r faults peak_kib < faults.txt
echo "cmd-info -V 1: $faults page faults, peak $((peak_kib / 1024)) MiB (goal <= 2000 faults, <= 16 MiB)"
