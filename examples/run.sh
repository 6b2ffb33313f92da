#!/usr/bin/env bash
# The bundled example: build examples/hello.c with clang and run the built
# programs on the result.
#   examples/run.sh BIN_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
clang -c -gdwarf-4 -O1 -o hello.o "$here/hello.c"

run() { echo; echo "\$ $*"; "$@"; }

echo "== the support library: demangling and digests"
run "$bin/quilldemo" < "$here/names.txt"
run "$bin/quilldemo" "$here/names.txt"

if [ -x "$bin/zarn" ]; then
  echo; echo "== zarn: the symbols of hello.o"
  run "$bin/zarn" hello.o
  run "$bin/zarn" -S --size-sort hello.o
fi
if [ -x "$bin/pak" ]; then
  echo; echo "== pak: an archive of it, its index and its members"
  cp hello.o second.o
  run "$bin/pak" rcsD libhello.a hello.o second.o
  run "$bin/pak" tv libhello.a
  [ -x "$bin/zarn" ] && run "$bin/zarn" -s libhello.a
fi
if [ -x "$bin/morx" ]; then
  echo; echo "== morx: the data section as S-records and Intel hex"
  run "$bin/morx" -O srec -j .data hello.o hello.srec
  cat hello.srec
  run "$bin/morx" -O ihex -j .rodata hello.o hello.hex
  cat hello.hex
fi
if [ -x "$bin/rovaz" ]; then
  echo; echo "== rovaz: stripping the debugging information"
  ls -l hello.o | awk '{print "before:", $5, "bytes"}'
  run "$bin/rovaz" -g -o hello-stripped.o hello.o
  ls -l hello-stripped.o | awk '{print "after:", $5, "bytes"}'
fi
if [ -x "$bin/vask" ]; then
  echo; echo "== vask: headers, disassembly with source lines"
  run "$bin/vask" -h hello.o
  run "$bin/vask" -d -r -l hello.o
fi
if [ -x "$bin/vask" ]; then
  # A PE image: the launcher that Python's package installer ships, if any.
  launcher=$(python3 -c 'import os, importlib.util as u; print(os.path.join(os.path.dirname(u.find_spec("pip._vendor.distlib").origin), "t64.exe"))' 2>/dev/null || true)
  if [ -n "$launcher" ] && [ -f "$launcher" ]; then
    echo; echo "== vask: the private headers of a PE+ image (imports, unwind data, resources)"
    echo; echo "\$ $bin/vask -p $launcher  (the first 80 lines)"
    "$bin/vask" -p "$launcher" > launcher.txt
    head -n 80 launcher.txt
  fi
fi
if [ -x "$bin/drob" ]; then
  echo; echo "== drob: the compiler's assembly of hello.c, assembled, linked and run"
  clang -S -O2 -fno-addrsig -o hello.s "$here/hello.c"
  run "$bin/drob" --64 -o hello-drob.o hello.s
  clang -fuse-ld=lld -o hello-drob hello-drob.o
  run ./hello-drob
fi
if [ -x "$bin/drob" ] && [ -x "$bin/vask" ]; then
  echo; echo "== vask -g: stabs assembled by drob, shown as C-like declarations"
  cat > stabs.s <<'EOF'
	.stabs	"hello.c",100,0,0,.Ltext0
	.text
.Ltext0:
	.stabs	"int:t1=r1;-2147483648;2147483647;",128,0,0,0
	.stabs	"char:t2=r2;0;127;",128,0,0,0
	.stabs	"greeting:T3=s16text:4=*2,0,64;count:1,64,32;;",128,0,0,0
	.stabs	"main:F1",36,0,0,main
	.stabs	"argc:p1",160,0,0,8
main:
	.stabn	68,0,5,.LM1-main
.LM1:
	nop
	.stabs	"g:3",128,0,0,-16
	.stabn	192,0,0,.LBB1-main
.LBB1:
	.stabn	68,0,6,.LM2-main
.LM2:
	ret
	.stabn	224,0,0,.LBE1-main
.LBE1:
	.stabs	"",36,0,0,.Lend-main
.Lend:
EOF
  run "$bin/drob" -o stabs.o stabs.s
  run "$bin/vask" -g stabs.o
  if [ -x "$bin/morx" ]; then
    run "$bin/morx" --debugging stabs.o stabs-copy.o
    run "$bin/vask" -e stabs-copy.o
  fi
fi
if [ -x "$bin/vyn" ]; then
  echo; echo "== vyn: hello.o linked statically with the C library, then run"
  run clang -static --ld-path="$bin/vyn" -Wl,-Map,hello.map -o hello-vyn hello.o
  run ./hello-vyn
  grep -m1 -A1 '^\.text' hello.map
  echo; echo "== vyn: hello.o linked as a PIE against the shared C library, then run"
  run clang --ld-path="$bin/vyn" -o hello-vyn-pie hello.o
  run ./hello-vyn-pie
fi
if [ -x "$bin/mandrel" ]; then
  echo; echo "== mandrel: hello.o linked statically by the fast linker and run"
  run clang -static --ld-path="$bin/mandrel" -o hello-mandrel hello.o
  run ./hello-mandrel
  echo; echo "== mandrel: the same, laid out by a linker script that spells out the layout"
  run clang -static --ld-path="$bin/mandrel" -Wl,-T,"$here/static.ld" -o hello-script hello.o
  run ./hello-script
  echo; echo "== mandrel: a C++ program that throws, linked statically with the driver's line"
  clang++ -c -O2 -o throw.o "$here/throw.cc"
  run clang++ -static --ld-path="$bin/mandrel" -o throw-mandrel throw.o
  run ./throw-mandrel
  echo; echo "== mandrel: hello.o as a PIE against the shared C library, then as a shared library"
  run clang --ld-path="$bin/mandrel" -o hello-mandrel-pie hello.o
  run ./hello-mandrel-pie
  clang -c -O2 -fPIC -o hello-pic.o "$here/hello.c"
  run clang -shared --ld-path="$bin/mandrel" -Wl,-soname,libhello.so -o libhello.so hello-pic.o
  # A program whose main comes from the library, found through DT_NEEDED.
  run clang --ld-path="$bin/mandrel" -Wl,-rpath,'$ORIGIN' -o hello-from-library libhello.so
  run ./hello-from-library
  echo; echo "== mandrel: an incremental link of two objects, then an update after one changed"
  printf '#include <stdio.h>\nint scale(int);\nint main(void) { printf("scaled: %%d\\n", scale(21)); return 0; }\n' > use.c
  printf 'int scale(int x) { return 2 * x; }\n' > part.c
  clang -c -O1 use.c part.c
  run clang -no-pie --ld-path="$bin/mandrel" -Wl,-z,norelro -Wl,--incremental -o scaled use.o part.o
  run ./scaled
  printf 'int scale(int x) { return 3 * x; }\n' > part.c
  clang -c -O1 part.c
  # Only part.o is read again; use.o and the C library come from the record.
  run clang -no-pie --ld-path="$bin/mandrel" -Wl,-z,norelro -Wl,--incremental-update -o scaled use.o part.o
  run ./scaled
fi
