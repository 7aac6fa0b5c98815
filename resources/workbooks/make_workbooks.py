#!/usr/bin/python3
"""Makes the committed .xls fixtures with a second, independent writer.

gnumeric's ssconvert writes what our other fixture writer (xlwt) never does:
shared strings continued across records, rich-text runs, and formulas with
cached results (numbers, texts, booleans, errors). The workbook is drawn up
as .xlsx (openpyxl, with a rich-text string patched in) and converted
by ssconvert. Run once by hand; the outputs are
committed beside this script. Needs python3-openpyxl and gnumeric.

usage: make_workbooks.py [OUTPUT_DIR]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

import openpyxl

RICH = "RICH-TEXT-PLACEHOLDER"


def build_xlsx(path):
    book = openpyxl.Workbook()
    ws = book.active
    ws.title = "长字符串<3>"
    # 400 long shared strings: the SST spans many CONTINUE records, and
    # strings are cut at their edges (UTF-16 and 8-bit pieces).
    for i in range(400):
        text = ("命令词%03d" % i) * 6 + "-" + "x" * (i % 37)
        ws.cell(row=i + 1, column=1, value=text)
        ws.cell(row=i + 1, column=2, value=i)
        ws.cell(row=i + 1, column=3, value=i + 0.25)
    ws2 = book.create_sheet("公式")
    ws2["A1"] = "=1+2"
    ws2["A2"] = '="打开"&"空调"'
    ws2["A3"] = "=1=1"
    ws2["A4"] = "=1/0"
    ws2["A5"] = "=0.5*3"
    ws2["A6"] = RICH
    ws2["B6"] = "plain"
    book.save(path)
    # Turn the placeholder into a rich-text string (openpyxl writes inline strings).
    tmp = path + ".tmp"
    with zipfile.ZipFile(path) as zin, zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename.startswith("xl/worksheets/"):
                text = data.decode("utf-8")
                rich = ("<r><t>打开</t></r><r><rPr><b/><sz val=\"11\"/></rPr><t>客厅</t></r>"
                        "<r><rPr><i/></rPr><t xml:space=\"preserve\"> light</t></r>")
                text = text.replace("<t>%s</t>" % RICH, rich)
                data = text.encode("utf-8")
            zout.writestr(item, data)
    os.replace(tmp, path)


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as tmp:
        xlsx = os.path.join(tmp, "second_writer.xlsx")
        build_xlsx(xlsx)
        target = os.path.join(out_dir, "second_writer.xls")
        subprocess.run(["ssconvert", "--export-type=Gnumeric_Excel:excel_biff8", xlsx, target],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
