#!/usr/bin/python3
"""Writes the seed corpus of the .xlsx reader's fuzz target into xlsx_reader_corpus/:
two small packages as openpyxl writes them, and the same kind of content in
the fuzz target's part-list form (uncompressed XML the fuzzer can mutate),
including shared strings with rich runs and shared formulas that openpyxl
never writes. Run with /usr/bin/python3 (it has python3-openpyxl).
"""
import datetime
import io
import os
import zipfile

import openpyxl

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "xlsx_reader_corpus")
FIXED = (2024, 1, 1, 0, 0, 0)
SKIP = ("xl/theme/", "xl/styles.xml", "docProps/")


def openpyxl_book():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "客厅<1>"
    ws.append(["命令词", "命令词ID", "命令词语义ID", "置信度", "播报音1ID"])
    ws.append(["打开空调", 1, "0x0101", 40.5, "101+102"])
    ws.append([" 关闭 ", 2, 16, True, "=A2&B2"])
    ws["A6"] = datetime.datetime(2024, 1, 2, 12, 0)
    wb.create_sheet("Second", 0)["B2"] = "x"
    wb.properties.created = wb.properties.modified = datetime.datetime(*FIXED)
    raw = io.BytesIO()
    wb.save(raw)
    return zipfile.ZipFile(io.BytesIO(raw.getvalue()))


def reproducible_zip(source, keep=lambda name: True):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as target:
        for info in source.infolist():
            if keep(info.filename):
                target.writestr(zipfile.ZipInfo(info.filename, FIXED), source.read(info.filename))
    return out.getvalue()


def part_list(parts):
    return b"\0".join(name.encode() + b"\n" + content.encode() for name, content in parts)


MAIN = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" ' \
       'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
RELS = '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">%s</Relationships>'
REL = '<Relationship Id="%s" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/%s" Target="%s"/>'

HAND = [
    ("_rels/.rels", RELS % (REL % ("rId1", "officeDocument", "xl/workbook.xml"))),
    ("xl/workbook.xml", '<workbook %s><sheets><sheet name="B" r:id="rId2"/><sheet name="A" r:id="rId1"/></sheets></workbook>' % MAIN),
    ("xl/_rels/workbook.xml.rels", RELS % (REL % ("rId1", "worksheet", "/xl/worksheets/sheet1.xml")
                                           + REL % ("rId2", "worksheet", "worksheets/sheet2.xml")
                                           + REL % ("rId3", "sharedStrings", "sharedStrings.xml"))),
    ("xl/sharedStrings.xml", '<sst %s><si><t>plain</t></si><si><r><t>ri</t></r><r><t>ch</t></r>'
                             '<rPh sb="0" eb="1"><t>p</t></rPh></si><si><t xml:space="preserve"> </t></si></sst>' % MAIN),
    ("xl/worksheets/sheet1.xml", '<worksheet %s><dimension ref="A1:C9"/><sheetData>'
                                 '<row r="1"><c r="A1" t="s"><v>0</v></c><c t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c></row>'
                                 '<row><c r="A2"><f t="shared" ref="A2:B3" si="0">$A$1+B1</f><v>1</v></c>'
                                 '<c><f t="shared" si="0"/></c></row>'
                                 '<row r="5"><c r="A5" t="e"><v>#N/A</v></c><c r="B5" t="d"><v>2024-01-02T03:04:05</v></c>'
                                 '<c r="C5" t="b"><v>1</v></c><c r="D5" t="str"><v>s</v></c><c r="E5"><v>1.5E3</v></c>'
                                 '<c r="F5" s="1"/></row></sheetData></worksheet>' % MAIN),
    ("xl/worksheets/sheet2.xml", '<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                                 '<x:sheetData><x:row><x:c t="inlineStr"><x:is><x:t>in</x:t></x:is></x:c></x:row>'
                                 '</x:sheetData></x:worksheet>'),
]


def main():
    os.makedirs(OUT, exist_ok=True)
    book = openpyxl_book()
    seeds = {
        "openpyxl.xlsx": reproducible_zip(book),
        "openpyxl-minimal.xlsx": reproducible_zip(book, lambda n: not n.startswith(SKIP)),
        "openpyxl.parts": part_list((n, book.read(n).decode()) for n in book.namelist() if not n.startswith(SKIP)),
        "hand.parts": part_list(HAND),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
