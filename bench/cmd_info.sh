#!/usr/bin/env bash
# cmd-info -V 1 on a workbook of 20 sheets x 2000 command rows, against
# python3-xlrd merely opening the same workbook and reading every cell.
# Prints both times (best of 5) and the ratio; the goal is <= 0.2.
#
# usage: bench/cmd_info.sh [path/to/qzkit]   (default: build/bin/qzkit)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
qzkit=$(realpath "${1:-$root/build/bin/qzkit}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

/usr/bin/python3 - <<'PY'
import xlwt
header = ["模型名", "模型ID", "命令词", "命令词ID", "命令词语义ID", "置信度", "唤醒词", "组合词",
          "期望词", "不期望词", "特殊词计数", "播报音类型", "播报音1ID", "播报音2ID"]
book = xlwt.Workbook(encoding="utf-8")
for s in range(20):
    ws = book.add_sheet("模型<%d>" % s)
    for c, h in enumerate(header):
        ws.write(0, c, h)
    for r in range(1, 2001):
        row = ["DNN ID" if r == 1 else None, 3 if r == 1 else None, "命令词%05d" % (s * 2000 + r), r,
               "0x%04X" % r, 40 + r % 20, "YES" if r < 3 else None, None, None, None, r % 3,
               "随机" if r % 2 else None, 1000 + r % 500, "%d+%d" % (r % 700, r % 300 + 1)]
        for c, v in enumerate(row):
            if v is not None:
                ws.write(r, c, v)
book.save("[1]bench.xls")
PY

best() {  # best wall time in nanoseconds of 5 runs of "$@"
  local best=0 start t
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t=$(( $(date +%s%N) - start ))
    if [ "$best" = 0 ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

ours=$(best "$qzkit" cmd-info -V 1 -i "[1]bench.xls")
test -s "[1]bench.xls.bin"
xlrd=$(best /usr/bin/python3 -c '
import xlrd
book = xlrd.open_workbook("[1]bench.xls")
for sheet in book.sheets():
    for r in range(sheet.nrows):
        for c in range(sheet.ncols):
            sheet.cell_value(r, c)
')
awk -v a="$ours" -v b="$xlrd" 'BEGIN {
  printf "cmd-info -V 1: %.3f s   xlrd read: %.3f s   ratio: %.3f (goal <= 0.2)\n", a / 1e9, b / 1e9, a / b }'
