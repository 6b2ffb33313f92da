#!/usr/bin/env python3
"""Write and compile the object files of the fast linker's benchmark.

  mandrel_workload.py DIR [OBJECTS [FUNCTIONS [FLAG...]]]

Makes DIR/o<N>.o for N below OBJECTS (default 600), each from a C source of
FUNCTIONS (default 200) functions that call each other and the functions of
the next object, a few data objects and a weak and a common symbol, compiled
with -O1 -ffunction-sections -fdata-sections and the extra FLAGs (-g for
the debug workload); and DIR/main.o, whose main
calls the first function of every object.  DIR/args lists the objects in
link order.  Objects that exist already are kept.
"""
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor


def source(n, objects, functions):
    nxt = (n + 1) % objects
    lines = [f"extern int f{nxt}_0(int);", f"int data{n}[64] = {{ {n} }};",
             f"int common{n};", f"__attribute__((weak)) int weak{n}(void) {{ return {n}; }}",
             f"const char *name{n} = \"object {n}\";"]
    for i in range(functions - 1, -1, -1):
        callee = f"f{n}_{i + 1}(x + 1)" if i + 1 < functions else f"f{nxt}_0(x) * 0"
        lines.append(f"int f{n}_{i}(int x) {{ if (x > {functions}) return data{n}[x & 63];"
                     f" return {callee} + data{n}[{i % 64}]; }}")
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    objects = int(sys.argv[2]) if len(sys.argv) > 2 else 600
    functions = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    os.makedirs(out, exist_ok=True)
    flags = ["-c", "-O1", "-ffunction-sections", "-fdata-sections", "-fcommon", *sys.argv[4:]]

    def build(n):
        obj = os.path.join(out, f"o{n}.o")
        if os.path.exists(obj):
            return
        src = os.path.join(out, f"o{n}.c")
        with open(src, "w") as f:
            f.write(source(n, objects, functions))
        subprocess.run(["clang", *flags, src, "-o", obj], check=True)
        os.remove(src)

    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        list(pool.map(build, range(objects)))
    main_src = os.path.join(out, "main.c")
    with open(main_src, "w") as f:
        f.write("".join(f"extern int f{n}_0(int);\n" for n in range(objects)))
        f.write("int main(void) { int s = 0;\n")
        f.write("".join(f"  s += f{n}_0(0);\n" for n in range(objects)))
        f.write("  return s & 1; }\n")
    subprocess.run(["clang", *flags, main_src, "-o", os.path.join(out, "main.o")], check=True)
    with open(os.path.join(out, "args"), "w") as f:
        f.write("\n".join(["main.o"] + [f"o{n}.o" for n in range(objects)]) + "\n")


if __name__ == "__main__":
    main()
