#!/usr/bin/env python3
"""Writes the flasher's sample data (the output is the same on every run):

  device_flash.bin  the start of a device's flash for qzdevice: 0xFF with a
                    partition table record at 0x2000 (layout v2, user code
                    at 0x4000, checksum valid for qzflash)
  user_code.bin     24 KiB of stand-in user code to flash (not a real program)

Usage: make_samples.py [output directory]   (default: beside this script)
"""
import os
import struct
import sys


def crc16_xmodem(data, crc=0):
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
            crc &= 0xFFFF
    return crc


def user_code():
    data = bytearray((i * 131 + 17) & 0xFF for i in range(24 * 1024))
    notice = b"QZ sample user code for qzflash - not a real program\0"
    data[0:len(notice)] = notice
    return bytes(data)


def record(old_code):
    rec = bytearray(278)
    struct.pack_into("<I", rec, 0, 0x51A7)                   # ManufacturerID
    struct.pack_into("<Q", rec, 4, 0x0000000100000042)       # ProductID
    rec[12:12 + 10] = b"demo-board"                          # HWName
    struct.pack_into("<I", rec, 76, 0x00010000)              # HWVersion 1.0.0
    rec[80:80 + 13] = b"demo-firmware"                       # SWName
    struct.pack_into("<I", rec, 144, 0x00020000)             # SWVersion 2.0.0
    struct.pack_into("<I", rec, 148, 256)                    # BootLoaderVersion
    rec[152:152 + 6] = b"QZ7581"                             # ChipName
    rec[161] = 2                                             # FirwareFormatVer
    rec[162:166] = b"\xff" * 4                               # Reserve

    def entry(offset, version, address, size, crc, status):
        struct.pack_into("<IIIIB", rec, offset, version, address, size, crc, status)

    entry(166, 100, 0x4000, len(old_code), crc16_xmodem(old_code), 0xF0)   # user_code1
    rec[183:200] = b"\xff" * 17                                            # user_code2 (empty)
    for i, offset in enumerate((200, 217, 234, 251)):                      # models, voice, user file
        entry(offset, 100, 0x200000 + i * 0x40000, 4096, 0, 0x00)
    struct.pack_into("<II", rec, 268, 0x7F0000, 0x10000)                   # NV data area
    struct.pack_into("<H", rec, 276, sum(rec[:276]) & 0xFFFF)
    return bytes(rec)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    old_code = bytes(range(256)) * 16
    flash = bytearray(b"\xff" * 0x5000)
    flash[0x2000:0x2000 + 278] = record(old_code)
    flash[0x4000:0x4000 + len(old_code)] = old_code
    for name, data in (("device_flash.bin", bytes(flash)), ("user_code.bin", user_code())):
        path = os.path.join(out, name)
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)
        print(f"wrote {path}: {len(data)} bytes")


if __name__ == "__main__":
    main()
