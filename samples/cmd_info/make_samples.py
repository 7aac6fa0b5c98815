#!/usr/bin/python3
"""Writes the sample command workbooks of the demo (our own sample data).

  [1]客厅命令词{DEMO}.xls    format version 1 (voice column "播报音1ID"), xlwt
  [2]客厅命令词{DEMO3}.xlsx  format version 3 (voice column "播报音0ID" and the
                             protocol columns), openpyxl

Usage: make_samples.py [output folder]   (default: this folder)
"""
import datetime
import os
import sys
import zipfile

import openpyxl
import xlwt

HERE = os.path.dirname(os.path.abspath(__file__))
# One fixed time for the workbook's properties and its zip entries, so that
# the same script always writes the same bytes.
STAMP = datetime.datetime(2026, 1, 1)

COMMON = ["模型名", "模型ID", "命令词", "命令词ID", "命令词语义ID", "置信度", "唤醒词", "组合词",
          "期望词", "不期望词", "特殊词计数"]
V3_EXTRA = ["功能实现", "识别发送协议", "接收控制协议", "是否自动播放提示音"]

# word, id, semantic id, score, wake-up, special count, voices, select type, send bytes
WORDS = [
    ("小智小智", 1, "0x0001", 45, True, 0, [101, "102+103"], "随机", "A5FA0001"),
    ("你好小智", 2, "0x0001", 45, True, 0, [101, "102+103"], "随机", "A5FA0002"),
    ("打开空调", 10, "0x0101", 35, False, 0, [110], "", "A5FA0101"),
    ("关闭空调", 11, "0x0102", 35, False, 0, [111], "", "A5FA0102"),
    ("调高温度", 12, "0x0103", 38, False, 2, [112], "", "A5FA0103"),
    ("调低温度", 13, "0x0104", 38, False, 2, [113], "", "A5FA0104"),
    ("打开灯光", 20, "0x0201", 35, False, 0, [120, 121], "随机", ""),
    ("关闭灯光", 21, "0x0202", 35, False, 0, [122], "", ""),
    ("退下", 30, "0x0301", 40, False, 0, [], "", "A5FA0301"),
]

SETTINGS = [("DNN ID", 1), ("ASR ID", 2), ("VOICE GROUP ID", 0)]


def rows(version):
    header = COMMON + (V3_EXTRA if version == 3 else []) + ["播报音类型",
                                                            "播报音1ID" if version == 1 else "播报音0ID"]
    out = [header]
    for i, (word, cid, sem, score, wake, special, voices, select, send) in enumerate(WORDS):
        name, value = SETTINGS[i] if i < len(SETTINGS) else (None, None)
        row = [name, value, word, cid, sem, score, "YES" if wake else None, None, None, None, special]
        if version == 3:
            row += [cid + 0x100, send, None, "YES" if not wake else None]
        row += [select or None] + voices
        out.append(row)
    return out


def save_reproducibly(book, path):
    """Saves an openpyxl workbook with every time stamp fixed."""
    book.properties.created = STAMP
    book.properties.modified = STAMP
    book.save(path)
    with zipfile.ZipFile(path) as z:
        entries = [(info, z.read(info)) for info in z.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for info, data in entries:
            fixed = zipfile.ZipInfo(info.filename, STAMP.timetuple()[:6])
            fixed.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(fixed, data)


def main(out_dir=HERE):
    book = xlwt.Workbook(encoding="utf-8")
    for name in ("客厅<1>", "卧室<2>"):
        ws = book.add_sheet(name)
        for r, row in enumerate(rows(1)):
            for c, v in enumerate(row):
                if v is not None:
                    ws.write(r, c, v)
    book.save(os.path.join(out_dir, "[1]客厅命令词{DEMO}.xls"))

    book = openpyxl.Workbook()
    book.remove(book.active)
    for name in ("客厅<1>", "卧室<2>"):
        ws = book.create_sheet(name)
        for r, row in enumerate(rows(3)):
            for c, v in enumerate(row):
                if v is not None:
                    ws.cell(row=r + 1, column=c + 1, value=v)
    save_reproducibly(book, os.path.join(out_dir, "[2]客厅命令词{DEMO3}.xlsx"))


if __name__ == "__main__":
    main(*sys.argv[1:2])
