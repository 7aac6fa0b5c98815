#!/usr/bin/python3
"""Generates resources/binary/语义标签.xlsx, the label workbook that
`qzkit cmd-info -c` reads to correct the semantic identifiers of a command
workbook.

The correction reads the fourth sheet only: from the second row on, the
second column holds a command word and the third its semantic identifier
(text such as 0x0101, or a number). The first three sheets describe the
scheme for people. The words below are sample command words of our own;
a project replaces or extends the rows of the fourth sheet with its labels.

Run with Debian's interpreter (it has python3-openpyxl):
    /usr/bin/python3 resources/make_label_workbook.py
The output is byte-for-byte reproducible.
"""
import datetime
import io
import os
import zipfile

import openpyxl

OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "binary", "语义标签.xlsx")
FIXED_TIME = datetime.datetime(2024, 1, 1, 0, 0, 0)

# (category code, category, [(command word, action code), ...])
CATEGORIES = [
    (0x01, "空调", [("打开空调", 0x01), ("关闭空调", 0x02), ("升高温度", 0x03), ("降低温度", 0x04),
                    ("制冷模式", 0x05), ("制热模式", 0x06)]),
    (0x02, "灯光", [("打开灯光", 0x01), ("关闭灯光", 0x02), ("调亮一点", 0x03), ("调暗一点", 0x04)]),
    (0x03, "风扇", [("打开风扇", 0x01), ("关闭风扇", 0x02), ("风速加大", 0x03), ("风速减小", 0x04),
                    ("开始摇头", 0x05), ("停止摇头", 0x06)]),
    (0x04, "音乐", [("播放音乐", 0x01), ("暂停播放", 0x02), ("上一首", 0x03), ("下一首", 0x04),
                    ("音量加大", 0x05), ("音量减小", 0x06)]),
    (0x05, "窗帘", [("打开窗帘", 0x01), ("关闭窗帘", 0x02), ("窗帘停止", 0x03)]),
]
ACTIONS = [(0x01, "打开 / 开始"), (0x02, "关闭 / 停止"), (0x03, "加大 / 上一项"), (0x04, "减小 / 下一项"),
           (0x05, "模式一"), (0x06, "模式二")]


def build():
    wb = openpyxl.Workbook()
    about = wb.active
    about.title = "说明"
    for line in [
        ["语义标签表"],
        ["第四张表（命令词语义）列出命令词及其语义ID：第二列为命令词，第三列为语义ID。"],
        ["语义ID为十六位：高八位为设备类别，低八位为动作。"],
        ["同一命令词出现多次时，以最后一行为准。"],
    ]:
        about.append(line)

    kinds = wb.create_sheet("设备类别")
    kinds.append(["类别编码", "类别"])
    for code, name, _ in CATEGORIES:
        kinds.append(["0x%02X" % code, name])

    actions = wb.create_sheet("动作")
    actions.append(["动作编码", "动作"])
    for code, name in ACTIONS:
        actions.append(["0x%02X" % code, name])

    labels = wb.create_sheet("命令词语义")
    labels.append(["序号", "命令词", "语义ID", "类别"])
    number = 1
    for code, name, words in CATEGORIES:
        for word, action in words:
            labels.append([number, word, "0x%02X%02X" % (code, action), name])
            number += 1

    wb.properties.creator = "qzkit"
    wb.properties.created = FIXED_TIME
    wb.properties.modified = FIXED_TIME
    return wb


def save_reproducibly(wb, path):
    """Saves with fixed member times so that the file doesn't change from run to run."""
    raw = io.BytesIO()
    wb.save(raw)
    source = zipfile.ZipFile(io.BytesIO(raw.getvalue()))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as target:
        for info in source.infolist():
            fixed = zipfile.ZipInfo(info.filename, date_time=FIXED_TIME.timetuple()[:6])
            fixed.compress_type = zipfile.ZIP_DEFLATED
            fixed.external_attr = 0o644 << 16
            target.writestr(fixed, source.read(info.filename))
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(out.getvalue())
    os.replace(tmp, path)


if __name__ == "__main__":
    save_reproducibly(build(), OUTPUT)
    print(OUTPUT)
