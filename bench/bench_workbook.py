#!/usr/bin/env python3
# The benchmarks' command workbook: 20 sheets of 2000 commands each, written
# as "[1]bench.xls" in the current folder.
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
