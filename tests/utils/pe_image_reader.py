#!/usr/bin/env python3
"""A small reader of PE images written from the published format description.

check ORIG COPY   compares a copied image with its original: headers, the
                  section table, each section's bytes at its RVA, that every
                  data directory lies in a section, the debug directory's file
                  offsets and the CheckSum (the standard image checksum).
rebased ORIG COPY the same for a copy with another image base: each address
                  that the original's base relocations name must have moved
                  by the difference of the bases, and nothing else.
headers IMG       prints the header fields the tests look at, one per line.
directories IMG   prints each data directory in use: its index, address,
                  size and the section it lies in ("-" for none).
inplace OBJ       prints the .text relocations of a COFF or a.out object.
pdata IMG         prints the rows of a PE+ image's function table.
relocs IMG        walks the base-relocation blocks of the directory.
Exit status 0 when every check holds; the first failure is printed.
"""
import struct
import sys


class Image:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no DOS signature")
        self.pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[self.pe:self.pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, self.nsections, self.timestamp, self.symptr, self.nsyms,
         self.opthdr_size, self.characteristics) = struct.unpack_from("<HHIIIHH", data, self.pe + 4)
        self.opt = self.pe + 24
        self.magic = struct.unpack_from("<H", data, self.opt)[0]
        plus = self.magic == 0x20B
        self.plus = plus
        if plus:
            self.image_base = struct.unpack_from("<Q", data, self.opt + 24)[0]
        else:
            self.image_base = struct.unpack_from("<I", data, self.opt + 28)[0]
        (self.section_alignment, self.file_alignment) = struct.unpack_from("<II", data, self.opt + 32)
        self.size_of_image, self.size_of_headers, self.checksum = struct.unpack_from(
            "<III", data, self.opt + 56)
        self.entry, self.base_of_code = struct.unpack_from("<II", data, self.opt + 16)
        self.checksum_at = self.opt + 64
        self.subsystem = struct.unpack_from("<H", data, self.opt + 68)[0]
        fmt = "<QQQQ" if plus else "<IIII"
        (self.stack_reserve, self.stack_commit, self.heap_reserve,
         self.heap_commit) = struct.unpack_from(fmt, data, self.opt + 72)
        dirs_at = self.opt + (112 if plus else 96)
        count = struct.unpack_from("<I", data, dirs_at - 4)[0]
        self.directories = [struct.unpack_from("<II", data, dirs_at + 8 * i) for i in range(min(count, 16))]
        self.sections = []
        table = self.opt + self.opthdr_size
        for i in range(self.nsections):
            raw = data[table + 40 * i:table + 40 * (i + 1)]
            name = raw[:8].rstrip(b"\0").decode("latin-1")
            vsize, rva, rawsize, rawptr = struct.unpack_from("<IIII", raw, 8)
            flags = struct.unpack_from("<I", raw, 36)[0]
            self.sections.append(dict(name=name, vsize=vsize, rva=rva, rawsize=rawsize,
                                      rawptr=rawptr, flags=flags))

    def section_of(self, rva, size=1):
        for s in self.sections:
            if s["rva"] <= rva and rva + size <= s["rva"] + max(s["vsize"], s["rawsize"]):
                return s
        return None

    def bytes_at(self, rva, size):
        s = self.section_of(rva, size)
        if s is None:
            return None
        off = rva - s["rva"]
        chunk = self.data[s["rawptr"] + off:s["rawptr"] + min(off + size, s["rawsize"])]
        return chunk + b"\0" * (size - len(chunk))

    def computed_checksum(self):
        data = bytearray(self.data)
        data[self.checksum_at:self.checksum_at + 4] = b"\0\0\0\0"
        if len(data) % 2:
            data.append(0)
        total = 0
        for (word,) in struct.iter_unpack("<H", bytes(data)):
            total += word
            total = (total & 0xFFFF) + (total >> 16)
        return (total + len(self.data)) & 0xFFFFFFFF


def fail(message):
    print(message)
    sys.exit(1)


def rebased(orig_path, copy_path):
    orig = Image(open(orig_path, "rb").read())
    copy = Image(open(copy_path, "rb").read())
    delta = copy.image_base - orig.image_base
    data = bytearray(orig.data)
    rva, size = orig.directories[5] if len(orig.directories) > 5 else (0, 0)
    table = orig.bytes_at(rva, size) if size else b""
    at = 0
    while at + 8 <= size:
        page, block = struct.unpack_from("<II", table, at)
        if block < 8 or at + block > size:
            fail("block at %#x has size %#x" % (rva + at, block))
        for (entry,) in struct.iter_unpack("<H", table[at + 8:at + block]):
            kind, site = entry >> 12, page + (entry & 0xFFF)
            if kind == 0:
                continue
            width, fmt, mask = (4, "<I", 0xFFFFFFFF) if kind == 3 else (8, "<Q", (1 << 64) - 1)
            s = orig.section_of(site, width)
            off = s["rawptr"] + site - s["rva"]
            (value,) = struct.unpack_from(fmt, data, off)
            struct.pack_into(fmt, data, off, (value + delta) & mask)
        at += block
    if orig.plus:
        struct.pack_into("<Q", data, orig.opt + 24, copy.image_base)
    else:
        struct.pack_into("<I", data, orig.opt + 28, copy.image_base)
    compare(Image(bytes(data)), copy)


def check(orig_path, copy_path):
    compare(Image(open(orig_path, "rb").read()), Image(open(copy_path, "rb").read()))


def compare(orig, copy):
    for field in ("machine", "magic", "image_base", "section_alignment", "subsystem",
                  "stack_reserve", "heap_reserve", "size_of_image", "entry", "base_of_code"):
        if getattr(orig, field) != getattr(copy, field):
            fail("%s differs: %#x != %#x" % (field, getattr(orig, field), getattr(copy, field)))
    if copy.size_of_headers % copy.file_alignment:
        fail("SizeOfHeaders is not a multiple of FileAlignment")
    names = [(s["name"], s["rva"], s["vsize"]) for s in orig.sections]
    if names != [(s["name"], s["rva"], s["vsize"]) for s in copy.sections]:
        fail("section tables differ")
    for o, c in zip(orig.sections, copy.sections):
        # The kind of contents and the execute permission must survive; the
        # writer may set the alignment field and the standard permissions of
        # the well-known section names.
        if (o["flags"] ^ c["flags"]) & 0x200000E0:
            fail("%s: characteristics %#x != %#x" % (o["name"], o["flags"], c["flags"]))
        if c["rawptr"] % copy.file_alignment or c["rawsize"] % copy.file_alignment:
            fail("%s: raw data not aligned to the file alignment" % c["name"])
        size = min(o["vsize"], o["rawsize"])
        if orig.bytes_at(o["rva"], size) != copy.bytes_at(c["rva"], size):
            fail("%s: contents differ" % o["name"])
    for i, (rva, size) in enumerate(copy.directories):
        if size == 0 or i == 4:  # the security directory holds a file offset
            continue
        # The writer fills the export, resource and exception directories
        # from their whole sections; the others are copied (the
        # base-relocation directory covers the blocks, not the padding).
        filled = {0: ".edata", 2: ".rsrc", 3: ".pdata"}
        whole = [(s["rva"], s["vsize"]) for s in copy.sections if s["name"] == filled.get(i)]
        if (rva, size) != orig.directories[i] and [(rva, size)] != whole:
            fail("directory %d differs" % i)
        if copy.section_of(rva, size) is None:
            fail("directory %d lies outside every section" % i)
    rva, size = copy.directories[6] if len(copy.directories) > 6 else (0, 0)
    for n in range(size // 28):
        entry = copy.bytes_at(rva + 28 * n, 28)
        _, _, _, _, kind, datasize, datarva, dataptr = struct.unpack("<IIHHIIII", entry)
        if datarva == 0:
            continue
        s = copy.section_of(datarva, datasize)
        if s is None or dataptr != s["rawptr"] + datarva - s["rva"]:
            fail("debug directory entry %d: file offset %#x is stale" % (n, dataptr))
        if copy.data[dataptr:dataptr + datasize] != orig.bytes_at(datarva, datasize):
            fail("debug directory entry %d: data differ" % n)
    if copy.checksum != copy.computed_checksum():
        fail("CheckSum %#x, computed %#x" % (copy.checksum, copy.computed_checksum()))


def codeview(path):
    """The CodeView record of the debug directory: signature text and age."""
    img = Image(open(path, "rb").read())
    rva, size = img.directories[6]
    for n in range(size // 28):
        entry = img.bytes_at(rva + 28 * n, 28)
        _, _, _, _, kind, datasize, _, dataptr = struct.unpack("<IIHHIIII", entry)
        if kind != 2:
            continue
        record = img.data[dataptr:dataptr + datasize]
        if record[:4] == b"RSDS":
            a, b, c = struct.unpack_from("<IHH", record, 4)
            guid = "%08x%04x%04x" % (a, b, c) + record[12:20].hex()
            print("RSDS %s %d" % (guid, struct.unpack_from("<I", record, 20)[0]))
        return


def symbols(path):
    """The symbol records of a PE-signed COFF object: name, section number,
    storage class, value and number of auxiliary records."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    _, _, _, symptr, nsyms, _, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
    strings = symptr + 18 * nsyms
    i = 0
    while i < nsyms:
        rec = data[symptr + 18 * i:symptr + 18 * (i + 1)]
        if rec[:4] == b"\0\0\0\0":
            off = struct.unpack_from("<I", rec, 4)[0]
            name = data[strings + off:data.index(b"\0", strings + off)].decode("latin-1")
        else:
            name = rec[:8].rstrip(b"\0").decode("latin-1")
        value, scnum, typ, sclass, numaux = struct.unpack_from("<IhHBB", rec, 8)
        print("%s %d %d %d %#x %d" % (name, scnum, sclass, typ, value, numaux))
        i += 1 + numaux


def pdata8(path):
    """The .pdata rows read as 8-byte compressed entries, with the handler
    and data words before each function when they lie in .text."""
    img = Image(open(path, "rb").read())
    pdata = [s for s in img.sections if s["name"] == ".pdata"]
    text = [s for s in img.sections if s["name"] == ".text"]
    if not pdata:
        return
    p = pdata[0]
    raw = img.data[p["rawptr"]:p["rawptr"] + p["rawsize"]]
    for i in range(0, min(p["vsize"], p["rawsize"]) // 8 * 8, 8):
        begin, word = struct.unpack_from("<II", raw, i)
        if begin == 0 and word == 0:
            break
        line = "%x %x %x %x %d %d" % (img.image_base + p["rva"] + i, begin, word & 0xff,
                                      (word >> 8) & 0x3fffff, (word >> 30) & 1, (word >> 31) & 1)
        if text:
            t = text[0]
            start = img.image_base + t["rva"]
            size = t["rawsize"]
            if begin >= start + 8 and begin - start <= size:
                off = begin - start - 8
                handler, data = struct.unpack_from("<II", img.data, t["rawptr"] + off)
                line += " %08x %08x" % (handler, data)
        print(line)


def pdata(path):
    """The function-table rows of a PE+ image's exception directory: begin,
    end and unwind-data addresses (RVAs), one row a line."""
    img = Image(open(path, "rb").read())
    rva, size = img.directories[3] if len(img.directories) > 3 else (0, 0)
    data = img.bytes_at(rva, size) if size else b""
    if data is None:
        fail("exception directory lies outside every section")
    for at in range(0, size // 12 * 12, 12):
        print("%x %x %x" % struct.unpack_from("<III", data, at))


def inplace(path, wanted=".text"):
    """The .text relocations of an object, one a line: for a COFF object
    (plain or behind a PE signature) the type and the 32-bit in-place value,
    and for another section than .text also the symbol's name; for an a.out
    object "pcrel" or "abs" and the in-place value."""
    data = open(path, "rb").read()
    magic = struct.unpack_from("<I", data, 0)[0] & 0xFFFF
    if magic == 0o407:  # a.out OMAGIC: relocations behind text and data
        a_text, a_data = struct.unpack_from("<II", data, 4)
        a_trsize = struct.unpack_from("<I", data, 24)[0]
        for at in range(32 + a_text + a_data, 32 + a_text + a_data + a_trsize, 8):
            address, word = struct.unpack_from("<II", data, at)
            value = struct.unpack_from("<i", data, 32 + address)[0]
            print("%s %d" % ("pcrel" if (word >> 24) & 1 else "abs", value))
        return
    base = struct.unpack_from("<I", data, 0x3C)[0] + 4 if data[:2] == b"MZ" else 0
    _, nscns, _, symptr, nsyms, opthdr, _ = struct.unpack_from("<HHIIIHH", data, base)
    strings = symptr + 18 * nsyms

    def name_of(index):
        rec = data[symptr + 18 * index:symptr + 18 * (index + 1)]
        if rec[:4] == b"\0\0\0\0":
            off = struct.unpack_from("<I", rec, 4)[0]
            return data[strings + off:data.index(b"\0", strings + off)].decode("latin-1")
        return rec[:8].rstrip(b"\0").decode("latin-1")
    for i in range(nscns):
        at = base + 20 + opthdr + 40 * i
        name = data[at:at + 8].rstrip(b"\0")
        if name.startswith(b"/"):  # a long name: its offset in the string table
            off = strings + int(name[1:])
            name = data[off:data.index(b"\0", off)]
        rawptr, relptr = struct.unpack_from("<II", data, at + 20)
        nreloc = struct.unpack_from("<H", data, at + 32)[0]
        if name != wanted.encode():
            continue
        for r in range(nreloc):
            vaddr, symndx, rtype = struct.unpack_from("<IIH", data, relptr + 10 * r)
            line = "%d %d" % (rtype, struct.unpack_from("<i", data, rawptr + vaddr)[0])
            print(line if wanted == ".text" else line + " " + name_of(symndx))


def relocs(path):
    """Walks the base-relocation blocks the directory covers: each block's
    page and size, and a failure for a block too small to be one."""
    img = Image(open(path, "rb").read())
    rva, size = img.directories[5] if len(img.directories) > 5 else (0, 0)
    data = img.bytes_at(rva, size) if size else b""
    if data is None:
        fail("base-relocation directory lies outside every section")
    at = 0
    while at < size:
        page, block = struct.unpack_from("<II", data, at)
        if block < 8 or at + block > size:
            fail("block at %#x has size %#x" % (rva + at, block))
        print("block %#x %#x" % (page, block))
        at += block


def headers(path):
    img = Image(open(path, "rb").read())
    for field in ("machine", "magic", "characteristics", "image_base", "section_alignment",
                  "file_alignment", "subsystem", "stack_reserve", "stack_commit", "heap_reserve",
                  "heap_commit", "checksum", "nsections", "nsyms"):
        print("%s %#x" % (field, getattr(img, field)))
    print("computed_checksum %#x" % img.computed_checksum())
    for s in img.sections:
        print("section %s %#x %#x %#x %#x %#x" % (s["name"], s["rva"], s["vsize"], s["rawsize"],
                                                 s["rawptr"], s["flags"]))


def directories(path):
    img = Image(open(path, "rb").read())
    for i, (rva, size) in enumerate(img.directories):
        if rva == 0 and size == 0:
            continue
        # The security directory holds a file offset, not an address.
        s = None if i == 4 else img.section_of(rva, max(size, 1))
        print("%d %#x %#x %s" % (i, rva, size, s["name"] if s is not None else "-"))


if __name__ == "__main__":
    if sys.argv[1] == "check":
        check(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "rebased":
        rebased(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "codeview":
        codeview(sys.argv[2])
    elif sys.argv[1] == "symbols":
        symbols(sys.argv[2])
    elif sys.argv[1] == "pdata8":
        pdata8(sys.argv[2])
    elif sys.argv[1] == "inplace":
        inplace(*sys.argv[2:4])
    elif sys.argv[1] == "pdata":
        pdata(sys.argv[2])
    elif sys.argv[1] == "relocs":
        relocs(sys.argv[2])
    elif sys.argv[1] == "headers":
        headers(sys.argv[2])
    elif sys.argv[1] == "directories":
        directories(sys.argv[2])
    else:
        fail("unknown command")
