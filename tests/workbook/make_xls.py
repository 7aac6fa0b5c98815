#!/usr/bin/python3
"""Writes an .xls workbook with xlwt (a writer independent of ours).

usage: make_xls.py OUT.xls DESCRIPTION.json

The description: {"sheets": [{"name": "...", "rows": [[cell, ...], ...]}]}
where a cell is null (left empty), a string (text), a number, or
{"bool": true/false}.
"""
import json
import sys

import xlwt


def main():
    out = sys.argv[1]
    with open(sys.argv[2], encoding="utf-8") as f:
        spec = json.load(f)
    book = xlwt.Workbook(encoding="utf-8")
    for sheet in spec["sheets"]:
        ws = book.add_sheet(sheet["name"], cell_overwrite_ok=True)
        for r, row in enumerate(sheet["rows"]):
            for c, value in enumerate(row):
                if value is None:
                    continue
                if isinstance(value, dict) and "bool" in value:
                    ws.write(r, c, bool(value["bool"]))
                else:
                    ws.write(r, c, value)
    book.save(out)


if __name__ == "__main__":
    main()
