#!/usr/bin/env python3
"""Writes a PE-signed COFF object with COFF line numbers: one .text section
of 0x40 bytes, a C_FILE symbol "lines.c", and two functions whose line
records come in decreasing address order:

  func_b at 0x20, ".bf" line 10: relative lines 2 at 0x24 and 3 at 0x28
  func_a at 0x00, ".bf" line 100: relative lines 2 at 0x04 and 5 at 0x08

Usage: pe_line_object.py OUT"""
import struct
import sys

HEADER = 0x80 + 4 + 20
SECTION_TABLE = HEADER
TEXT = SECTION_TABLE + 40
LINES = TEXT + 0x40
lines = [(2, 0), (0x24, 2), (0x28, 3), (6, 0), (0x04, 2), (0x08, 5)]
SYMBOLS = LINES + 6 * len(lines)


def sym(name, value, scnum, typ, sclass, numaux):
    return name.ljust(8, b"\0") + struct.pack("<IhHBB", value, scnum, typ, sclass, numaux)


def fcn_aux(size, lnnoptr, endndx):
    return struct.pack("<IIII", 0, size, lnnoptr, endndx) + b"\0\0"


def bf_aux(lnno):
    return struct.pack("<IHH", 0, lnno, 0) + b"\0" * 10


records = [
    sym(b".file", 0, -2, 0, 103, 1), b"lines.c".ljust(18, b"\0"),
    sym(b"func_b", 0x20, 1, 0x20, 2, 1), fcn_aux(0x20, LINES, 6),
    sym(b".bf", 0x20, 1, 0, 101, 1), bf_aux(10),
    sym(b"func_a", 0x00, 1, 0x20, 2, 1), fcn_aux(0x20, LINES + 18, 10),
    sym(b".bf", 0x00, 1, 0, 101, 1), bf_aux(100),
]
nsyms = len(records)
out = bytearray(0x80)
out[0:2] = b"MZ"
struct.pack_into("<I", out, 0x3C, 0x80)
out += b"PE\0\0"
out += struct.pack("<HHIIIHH", 0x8664, 1, 0, SYMBOLS, nsyms, 0, 0)
out += b".text\0\0\0" + struct.pack("<IIIIIIHHI", 0, 0, 0x40, TEXT, 0, LINES, 0, len(lines),
                                     0x60500020)
out += bytes(range(0x40))
for addr, line in lines:
    out += struct.pack("<IH", addr, line)
for r in records:
    out += r
out += struct.pack("<I", 4)
open(sys.argv[1], "wb").write(bytes(out))
