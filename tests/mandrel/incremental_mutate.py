#!/usr/bin/env python3
"""A mutation campaign against mandrel's update of a previous output.

Links a small C program (two objects and an archive, against the host's C
library) with --incremental, then for each round damages a copy of that
base (a byte, or a 32- or 64-bit word set to a value chosen to hit limits)
in one of its incremental sections, its .symtab or its .strtab, changes one
object, and updates the copy both ways (--incremental, --incremental-update).
A run ends well with status 0, 1 or 2 and no internal error and no sanitizer
report; anything else is a finding, kept as <out>/finding-N.base with the
command line that shows it.

  incremental_mutate.py --mandrel build/test/bin/mandrel --rounds 300 --out DIR
"""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

SOURCES = {
    "main.c": """#include <stdio.h>
extern int counter;
int twice(int);
int from_archive(int);
int main(void) {
  counter += twice(3);
  printf("%d %d\\n", counter, from_archive(5));
  return 0;
}
""",
    "lib.c": "int counter = 30;\nint twice(int x) { return 2 * x; }\n",
    "lib2.c": "int counter = 31;\nint twice(int x) { return 3 * x; }\nint more(int x) { return x; }\n",
    "member.c": "int from_archive(int x) { return x + 100; }\n",
    "unused.c": "int never_linked(void) { return 7; }\n",
}
TARGETS = (".gnu_incremental_inputs", ".gnu_incremental_symtab", ".gnu_incremental_relocs",
           ".gnu_incremental_got_plt", ".gnu_incremental_strtab", ".symtab", ".strtab")
WORDS = (0, 1, 2, 3, 4, 7, 8, 0x7f, 0x80, 0xff, 0x100, 0xffff, 0x7fffffff, 0x80000000,
         0xfffffffe, 0xffffffff)


def sections(data):
    """Name -> (offset, size) of each section of an ELF64 little-endian file."""
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shnum, shstrndx = struct.unpack_from("<HH", data, 0x3c)
    hdrs = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + 64 * i) for i in range(shnum)]
    names_off = hdrs[shstrndx][4]
    out = {}
    for h in hdrs:
        end = data.index(b"\0", names_off + h[0])
        out[data[names_off + h[0]:end].decode()] = (h[4], h[5])
    return out


def mutate(data, rng, where):
    name = rng.choice([n for n in TARGETS if n in where and where[n][1] > 0])
    off, size = where[name]
    kind = rng.randrange(4)
    if kind == 0:
        at = off + rng.randrange(size)
        data[at] = rng.randrange(256)
        what = "byte"
    elif kind == 1 or size < 8:
        at = off + rng.randrange(max(1, size // 4)) * 4
        value = rng.choice(WORDS + (size, size + 4, rng.randrange(1 << 32)))
        data[at:at + 4] = struct.pack("<I", value & 0xffffffff)
        what = "word %#x" % value
    elif kind == 2:
        at = off + rng.randrange(size // 8) * 8
        value = rng.choice((0, 1 << 63, (1 << 63) - 1, (1 << 64) - 1, size, 1 << 32))
        data[at:at + 8] = struct.pack("<Q", value)
        what = "quad %#x" % value
    else:
        at = off + rng.randrange(max(1, size // 4)) * 4
        old, = struct.unpack_from("<I", data, at)
        value = (old + rng.choice((1, -1, 4, -4, 16, 1 << 16))) & 0xffffffff
        data[at:at + 4] = struct.pack("<I", value)
        what = "word %#x -> %#x" % (old, value)
    return "%s+%#x: %s" % (name, at - off, what)


def is_bad(status, err):
    return (status not in (0, 1, 2) or "internal error" in err or "Sanitizer" in err or
            "runtime error" in err or "terminate called" in err)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mandrel", required=True)
    ap.add_argument("--rounds", type=int, default=300)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    mandrel = os.path.abspath(a.mandrel)
    os.makedirs(a.out, exist_ok=True)
    work = os.path.join(a.out, "inputs")
    os.makedirs(work, exist_ok=True)
    # The program reaches the library's functions through the GOT as well
    # as the PLT, and its own data through the GOT.
    flags = {"main.c": ["-fpie", "-fno-plt"], "lib.c": ["-fpic"], "lib2.c": ["-fpic"]}
    for name, text in SOURCES.items():
        with open(os.path.join(work, name), "w") as f:
            f.write(text)
        # No unwind tables: lib2.o's grown frames would find no room in the
        # base's .eh_frame, and every update would stop there.
        subprocess.check_call(["clang", "-c", "-O1", "-fno-asynchronous-unwind-tables"] +
                              flags.get(name, ["-fno-pie"]) +
                              [name, "-o", name[:-2] + ".o"], cwd=work)
    subprocess.check_call(["llvm-ar", "rcs", "libm1.a", "member.o", "unused.o"], cwd=work)
    line = ["clang", "-no-pie", "--ld-path=" + mandrel, "-Wl,-z,norelro", "main.o", "lib.o",
            "libm1.a", "-o", "prog"]
    subprocess.check_call(line + ["-Wl,--incremental"], cwd=work, stderr=subprocess.DEVNULL)
    base = open(os.path.join(work, "prog"), "rb").read()
    where = sections(base)
    rng = random.Random(a.seed)
    jobs = []
    for n in range(a.rounds):
        data = bytearray(base)
        what = [mutate(data, rng, where) for _ in range(rng.choice((1, 1, 1, 2, 3)))]
        # The update changes lib.o, or main.o, or the archive, or nothing.
        changed = rng.choice(("lib.o", "lib.o", "main.o", "libm1.a", ""))
        jobs.append((n, "; ".join(what) + "; changed " + (changed or "nothing"), bytes(data),
                     changed))

    def run(job):
        n, what, data, changed = job
        # One folder for each round: rounds run side by side.
        d = os.path.join(a.out, "run-%d" % n)
        os.makedirs(d, exist_ok=True)
        bad = []
        for mode in ("-Wl,--incremental", "-Wl,--incremental-update"):
            for f in ("main.o", "lib.o", "libm1.a"):
                shutil.copy2(os.path.join(work, f), d)
            # The changed object: new bytes (for lib.o) and a time apart from
            # the recorded one.
            if changed:
                shutil.copy(os.path.join(work, "lib2.o" if changed == "lib.o" else changed),
                            os.path.join(d, changed))
            with open(os.path.join(d, "prog"), "wb") as f:
                f.write(data)
            r = subprocess.run(["timeout", "60"] + line + [mode], cwd=d, capture_output=True,
                               text=True, errors="replace")
            if is_bad(r.returncode, r.stderr):
                bad.append((mode, r.returncode, r.stderr.strip().splitlines()[-3:]))
        shutil.rmtree(d)
        return n, what, data, bad

    findings = 0
    with ThreadPoolExecutor(a.jobs) as pool:
        for n, what, data, bad in pool.map(run, jobs):
            if not bad:
                continue
            path = os.path.join(a.out, "finding-%d.base" % n)
            with open(path, "wb") as f:
                f.write(data)
            findings += 1
            for mode, status, tail in bad:
                print("%s (%s) %s: status %d: %s" % (path, what, mode, status, " | ".join(tail)))
    print("%d rounds, %d findings" % (a.rounds, findings))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
