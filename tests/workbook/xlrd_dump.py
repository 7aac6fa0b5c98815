"""Prints an .xls workbook as python3-xlrd sees it, one line per non-empty
cell, in the form the workbook tests compare against:
    sheet <name> <rows>x<cols>
    <A1> text <value> | <A1> number <%.17g> | <A1> type<n> <repr>
"""
import sys

import xlrd


def ref(r, c):
    letters = ""
    c += 1
    while c:
        c, rem = divmod(c - 1, 26)
        letters = chr(ord("A") + rem) + letters
    return "%s%d" % (letters, r + 1)


def main(path):
    book = xlrd.open_workbook(path)
    out = []
    for sheet in book.sheets():
        out.append("sheet %s %dx%d" % (sheet.name, sheet.nrows, sheet.ncols))
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                    continue
                if cell.ctype == xlrd.XL_CELL_TEXT:
                    out.append("%s text %s" % (ref(r, c), cell.value))
                elif cell.ctype == xlrd.XL_CELL_NUMBER:
                    out.append("%s number %.17g" % (ref(r, c), cell.value))
                else:
                    out.append("%s type%d %r" % (ref(r, c), cell.ctype, cell.value))
    sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8"))


if __name__ == "__main__":
    main(sys.argv[1])
