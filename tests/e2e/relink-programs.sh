#!/usr/bin/env bash
# The project's own programs, relinked as PIEs by one of the project's
# linkers from the build's own objects and link lines (sanitizer runtimes,
# libstdc++.so.6 and all), must pass the same end-to-end cases as the
# programs the build linked; linking again gives the same bytes.  With
# --static, the objects and link lines come from OBJECT_BUILD (an unsanitized
# build: the sanitizer runtimes cannot be linked statically) and the programs
# are linked as static executables with the static C and C++ libraries.
#   relink-programs.sh [--static OBJECT_BUILD] BUILD_DIR SOURCE_DIR LINKER PROGRAM...
set -euo pipefail
mode=-pie objects=
if [ "${1-}" = --static ]; then
  mode=-static objects=$2
  shift 2
fi
build=$1 src=$2 linker=$3
shift 3
objects=${objects:-$build}
if [ "$mode" = -static ]; then
  for prog in "$@"; do
    if [ ! -x "$objects/bin/$prog" ]; then
      echo "relink-programs: no unsanitized $prog in $objects (scripts/test.sh builds it)" >&2
      exit 77
    fi
  done
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# Programs not relinked stay the build's own.
for f in "$build"/bin/*; do ln -s "$f" "$work/bin/"; done

for prog in "$@"; do
  line=$(cd "$objects" && ninja -t commands "bin/$prog" | tail -n 1)
  case $line in
    *" -o bin/$prog "*) ;;
    *) echo "relink-programs: no link line for $prog" >&2; exit 1 ;;
  esac
  line=${line#": && "}
  line=${line%" && :"}
  line=${line//-fuse-ld=lld/}
  line=${line/" -o bin/$prog "/" -o $work/$prog "}
  if [ "$mode" = -static ]; then
    # Shared libraries named by path give way to their archives.
    for word in $line; do
      case $word in
        /*.so) [ -e "${word%.so}.a" ] && line=${line//" $word "/" ${word%.so}.a "} ;;
      esac
    done
  fi
  (cd "$objects" && eval "$line $mode --ld-path=$build/bin/$linker") || {
    echo "relink-programs: $linker failed to link $prog" >&2
    exit 1
  }
  again=${line/" -o $work/$prog "/" -o $work/$prog.again "}
  (cd "$objects" && eval "$again $mode --ld-path=$build/bin/$linker")
  cmp "$work/$prog" "$work/$prog.again" || {
    echo "relink-programs: $linker linked $prog differently the second time" >&2
    exit 1
  }
  rm -f "$work/$prog.again"
  # The header must say position-independent executable (ET_DYN) with an
  # interpreter, or a static executable (ET_EXEC) with neither interpreter
  # nor dynamic section, or the relinked program proves nothing.
  python3 - "$work/$prog" "$mode" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:4] == b"\x7fELF", "not ELF"
e_type, = struct.unpack_from("<H", data, 16)
phoff, = struct.unpack_from("<Q", data, 32)
phentsize, phnum = struct.unpack_from("<HH", data, 54)
types = [struct.unpack_from("<I", data, phoff + i * phentsize)[0] for i in range(phnum)]
if sys.argv[2] == "-pie":
    assert e_type == 3, f"e_type {e_type}, not a PIE"
    assert 3 in types, "no PT_INTERP"
else:
    assert e_type == 2, f"e_type {e_type}, not a static executable"
    assert 3 not in types and 2 not in types, "an interpreter or a dynamic section"
EOF
  rm -f "$work/bin/$prog"
  mv "$work/$prog" "$work/bin/$prog"
done

status=0
for prog in "$@"; do
  for cases in "$src"/tests/"$prog"/*.cases.toml; do
    [ -e "$cases" ] || continue
    python3 "$src/tests/e2e/run_cases.py" --bin "$work/bin" --src "$src" "$cases" || status=1
  done
done
exit $status
