#!/usr/bin/python3
"""Writes an .xlsx workbook with openpyxl (a writer independent of ours).

usage: make_xlsx.py OUT.xlsx DESCRIPTION.json  (the description as for make_xls.py)
"""
import json
import sys

import openpyxl


def main():
    with open(sys.argv[2], encoding="utf-8") as f:
        spec = json.load(f)
    book = openpyxl.Workbook()
    book.remove(book.active)
    for sheet in spec["sheets"]:
        ws = book.create_sheet(sheet["name"])
        for r, row in enumerate(sheet["rows"]):
            for c, value in enumerate(row):
                if value is None:
                    continue
                ws.cell(row=r + 1, column=c + 1, value=value)
    book.save(sys.argv[1])


if __name__ == "__main__":
    main()
