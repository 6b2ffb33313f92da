#!/usr/bin/env python3
"""Writes a PE-signed COFF object whose symbol table carries COFF debugging
symbols: a C_FILE "d.c"; struct point (two C_MOS members and a C_FIELD of 3
bits) ended by C_EOS; enum color (C_MOE RED 0, BLUE 2); a C_TPDEF pt, a
pointer to struct point; a global int grid[3][4]; a function main with a
".bf" at line 10, two line records, a parameter, a ".bb"/".eb" block with a
local pointer, an ".ef"; and a global of struct later, whose tag symbol
comes after it.  With "wild" as second argument, the struct's end index and
a tag index point far beyond the table.

Usage: pe_debug_object.py OUT [wild]"""
import struct
import sys

wild = len(sys.argv) > 2 and sys.argv[2] == "wild"
HEADER = 0x80 + 4 + 20
SECTION_TABLE = HEADER
TEXT = SECTION_TABLE + 2 * 40
DATA = TEXT + 0x20
LINES = DATA + 0x10
lines = [(20, 0), (0x04, 1), (0x08, 2)]
SYMBOLS = LINES + 6 * len(lines)

C_AUTO, C_EXT, C_MOS, C_ARG, C_STRTAG, C_TPDEF, C_ENTAG, C_MOE, C_FIELD = 1, 2, 8, 9, 10, 13, 15, 16, 18
C_BLOCK, C_FCN, C_EOS, C_FILE = 100, 101, 102, 103
T_CHAR, T_INT, T_STRUCT, T_ENUM = 2, 4, 8, 10
PTR, FCN, ARY = 1 << 4, 2 << 4, 3 << 4


def sym(name, value, scnum, typ, sclass, numaux):
    return name.ljust(8, b"\0") + struct.pack("<IhHBB", value & 0xffffffff, scnum, typ, sclass, numaux)


def aux(tagndx=0, lnno=0, size=0, fsize=None, lnnoptr=0, endndx=0, dims=None):
    misc = struct.pack("<I", fsize) if fsize is not None else struct.pack("<HH", lnno, size)
    if dims is not None:
        fcnary = struct.pack("<4H", *(dims + [0] * (4 - len(dims))))
    else:
        fcnary = struct.pack("<II", lnnoptr, endndx)
    return struct.pack("<I", tagndx) + misc + fcnary + b"\0\0"


records = [
    sym(b".file", 40, -2, 0, C_FILE, 1), b"d.c".ljust(18, b"\0"),                          # 0
    sym(b"point", 0, -2, T_STRUCT, C_STRTAG, 1), aux(size=12, endndx=5000 if wild else 10),  # 2
    sym(b"x", 0, -2, T_INT, C_MOS, 0),                                                     # 4
    sym(b"y", 4, -2, T_INT, C_MOS, 0),                                                     # 5
    sym(b"b", 64, -2, T_INT, C_FIELD, 1), aux(size=3),                                     # 6
    sym(b".eos", 12, -2, 0, C_EOS, 1), aux(tagndx=2, size=12),                             # 8
    sym(b"color", 0, -2, T_ENUM, C_ENTAG, 1), aux(size=4, endndx=16),                      # 10
    sym(b"RED", 0, -2, 0, C_MOE, 0),                                                       # 12
    sym(b"BLUE", 2, -2, 0, C_MOE, 0),                                                      # 13
    sym(b".eos", 4, -2, 0, C_EOS, 1), aux(tagndx=10, size=4),                              # 14
    sym(b"pt", 0, -2, T_STRUCT | PTR, C_TPDEF, 1), aux(tagndx=2),                          # 16
    sym(b"grid", 0, 2, T_INT | ARY | (ARY << 2), C_EXT, 1), aux(dims=[3, 4]),              # 18
    sym(b"main", 0, 1, T_INT | FCN, C_EXT, 1), aux(fsize=0x20, lnnoptr=LINES, endndx=33),  # 20
    sym(b".bf", 0, 1, 0, C_FCN, 1), aux(lnno=10),                                          # 22
    sym(b"argc", 8, -1, T_INT, C_ARG, 0),                                                  # 24
    sym(b".bb", 4, 1, 0, C_BLOCK, 1), aux(lnno=11),                                        # 25
    sym(b"p", -4, -1, T_STRUCT | PTR, C_AUTO, 1), aux(tagndx=2),                           # 27
    sym(b".eb", 0x10, 1, 0, C_BLOCK, 1), aux(lnno=12),                                     # 29
    sym(b".ef", 0x18, 1, 0, C_FCN, 1), aux(lnno=13),                                       # 31
    sym(b"late", 4, 2, T_STRUCT, C_EXT, 1), aux(tagndx=70000 if wild else 35, size=4),      # 33
    sym(b"later", 0, -2, T_STRUCT, C_STRTAG, 1), aux(size=4, endndx=40),                   # 35
    sym(b"z", 0, -2, T_CHAR, C_MOS, 0),                                                    # 37
    sym(b".eos", 4, -2, 0, C_EOS, 1), aux(tagndx=35, size=4),                              # 38
]
nsyms = len(records)
out = bytearray(0x80)
out[0:2] = b"MZ"
struct.pack_into("<I", out, 0x3C, 0x80)
out += b"PE\0\0"
out += struct.pack("<HHIIIHH", 0x8664, 2, 0, SYMBOLS, nsyms, 0, 0)
out += b".text\0\0\0" + struct.pack("<IIIIIIHHI", 0, 0, 0x20, TEXT, 0, LINES, 0, len(lines),
                                     0x60500020)
out += b".data\0\0\0" + struct.pack("<IIIIIIHHI", 0, 0, 0x10, DATA, 0, 0, 0, 0, 0xc0500040)
out += bytes(0x20) + bytes(0x10)
for addr, line in lines:
    out += struct.pack("<IH", addr, line)
for r in records:
    out += r
out += struct.pack("<I", 4)
open(sys.argv[1], "wb").write(bytes(out))
