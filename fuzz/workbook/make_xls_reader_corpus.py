#!/usr/bin/python3
"""Writes the seed corpus of the .xls reader's fuzz target into xls_reader_corpus/.

Two small workbooks: one written by xlwt (a regular stream), and one built
here record by record in the compound file's mini stream, with a shared
string table continued across records, a rich-text run, phonetic data and
a formula with a text result.
"""
import os
import struct

import xlwt

HERE = os.path.dirname(os.path.abspath(__file__))


def record(kind, data):
    return struct.pack("<HH", kind, len(data)) + data


def bof(kind):
    return record(0x0809, struct.pack("<HH", 0x0600, kind) + bytes(12))


def biff_stream():
    sst = struct.pack("<II", 3, 3)
    sst += struct.pack("<HBH", 2, 0x08, 1) + b"ab" + b"\x00\x00"  # run cut below
    cont = b"\x01\x00"
    cont += struct.pack("<HBI", 2, 0x05, 2) + "日本".encode("utf-16-le") + b"\x01\x02"
    cont += struct.pack("<HB", 4, 0) + b"ab"
    cont2 = b"\x01" + "cd".encode("utf-16-le")
    globals_ = bof(5)
    sheet_name = b"s<1>"
    bound_at = len(globals_)
    globals_ += record(0x0085, struct.pack("<IBBBB", 0, 0, 0, len(sheet_name), 0) + sheet_name)
    globals_ += record(0x00FC, sst) + record(0x003C, cont) + record(0x003C, cont2) + record(0x000A, b"")
    sheet = bof(0x10)
    for col in range(3):
        sheet += record(0x00FD, struct.pack("<HHHI", 0, col, 15, col))
    sheet += record(0x027E, struct.pack("<HHHI", 1, 0, 15, (101 << 2) | 2))
    sheet += record(0x0203, struct.pack("<HHHd", 1, 1, 15, 0.5))
    sheet += record(0x0006, struct.pack("<HHH", 1, 2, 15) + b"\x00" * 6 + b"\xff\xff" + bytes(6))
    sheet += record(0x0207, struct.pack("<HB", 2, 0) + b"ok")
    sheet += record(0x000A, b"")
    stream = bytearray(globals_ + sheet)
    struct.pack_into("<I", stream, bound_at + 4, len(globals_))
    return bytes(stream)


def compound_file(stream):
    """A compound file with the stream in the mini stream (it is < 4096 bytes)."""
    end, free = 0xFFFFFFFE, 0xFFFFFFFF
    container = stream + bytes(-len(stream) % 64)
    data = container + bytes(-len(container) % 512)
    nsect = len(data) // 512
    header = bytearray(512)
    header[0:8] = bytes.fromhex("D0CF11E0A1B11AE1")
    struct.pack_into("<HHHHH", header, 0x18, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<IIIIIIII", header, 0x2C, 1, 1, 0, 4096, 2, 1, end, 0)
    struct.pack_into("<I", header, 0x4C, 0)
    for i in range(1, 109):
        struct.pack_into("<I", header, 0x4C + 4 * i, free)
    fat = [0xFFFFFFFD, end, end] + [3 + i + 1 if i + 1 < nsect else end for i in range(nsect)]
    fat += [free] * (128 - len(fat))

    def entry(name, kind, child, start, size):
        e = bytearray(128)
        raw = name.encode("utf-16-le")
        e[0:len(raw)] = raw
        struct.pack_into("<HBB", e, 0x40, len(raw) + 2, kind, 1)
        struct.pack_into("<III", e, 0x44, free, free, child)
        struct.pack_into("<II", e, 0x74, start, size)
        return bytes(e)

    directory = entry("Root Entry", 5, 1, 3, len(container)) + entry("Workbook", 2, free, 0, len(stream))
    directory += bytes(512 - len(directory))
    nmini = (len(stream) + 63) // 64
    minifat = [i + 1 if i + 1 < nmini else end for i in range(nmini)]
    minifat += [free] * (128 - len(minifat))
    return (bytes(header) + struct.pack("<128I", *fat) + directory + struct.pack("<128I", *minifat) + data)


def main():
    out = os.path.join(HERE, "xls_reader_corpus")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "mini_stream.xls"), "wb") as f:
        f.write(compound_file(biff_stream()))
    book = xlwt.Workbook(encoding="utf-8")
    ws = book.add_sheet("客厅<2>")
    for c, text in enumerate(["命令词", "命令词ID", "播报音1ID"]):
        ws.write(0, c, text)
    ws.write(1, 0, "打开")
    ws.write(1, 1, 7)
    ws.write(1, 2, "101+102")
    ws.write(2, 1, 2.5)
    ws.write(2, 2, True)
    book.add_sheet("second").write(0, 0, "x")
    book.save(os.path.join(out, "xlwt.xls"))


if __name__ == "__main__":
    main()
