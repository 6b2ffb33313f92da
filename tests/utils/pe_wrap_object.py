#!/usr/bin/env python3
"""Wraps a plain COFF object behind a DOS header with the PE signature at
0x80, so that the PE vectors read its COFF data: every file offset of the
object (symbol table, section data, relocations, line numbers) moves by the
132 bytes put in front.  Usage: pe_wrap_object.py IN OUT"""
import struct
import sys

SHIFT = 0x80 + 4

data = bytearray(open(sys.argv[1], "rb").read())
machine, nscns, _, symptr, nsyms, opthdr, _ = struct.unpack_from("<HHIIIHH", data, 0)
if symptr:
    struct.pack_into("<I", data, 8, symptr + SHIFT)
for i in range(nscns):
    at = 20 + opthdr + 40 * i
    for field in (20, 24, 28):  # raw data, relocations, line numbers
        value = struct.unpack_from("<I", data, at + field)[0]
        if value:
            struct.pack_into("<I", data, at + field, value + SHIFT)
dos = bytearray(0x80)
dos[0:2] = b"MZ"
struct.pack_into("<I", dos, 0x3C, 0x80)
open(sys.argv[2], "wb").write(bytes(dos) + b"PE\0\0" + bytes(data))
