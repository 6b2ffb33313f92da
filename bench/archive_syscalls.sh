#!/usr/bin/env bash
# System calls and wall-clock time of the archive programs on archives of
# many small members (the host's C library) and of large members (a big
# archive put together from the host's largest static libraries).
# Usage: bash bench/archive_syscalls.sh [BUILD_DIR]   (default build/bench)
# Needs strace; counts come from `strace -c -f`, times from separate runs
# without strace (CPU time through `perf stat` when it is there).
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build/bench}")/bin"
libdir=/usr/lib/x86_64-linux-gnu
command -v strace >/dev/null || { echo "strace is needed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/archive-syscalls-XXXXXX")
trap 'rm -rf "$work"' EXIT

cp "$libdir/libc.a" "$work/libc.a"
"$bin/pak" t "$work/libc.a" >"$work/names"
members=$(wc -l <"$work/names")
mkdir "$work/members"
(cd "$work/members" && "$bin/pak" x "$work/libc.a")

# The large archive: every member of the biggest static libraries in one,
# taken among the platform's: the C library's and LLVM's.
big_sources=$(ls -S "$libdir"/libc.a "$libdir"/libm-*.a /usr/lib/llvm-*/lib/*.a 2>/dev/null | head -4)
mkdir "$work/big"
n=0
for a in $big_sources; do
  n=$((n + 1))
  mkdir "$work/big/$n"
  (cd "$work/big/$n" && "$bin/pak" x "$a")
done
(cd "$work/big" && "$bin/pak" qcS ../big.a */*)
big_members=$("$bin/pak" t "$work/big.a" | wc -l)
big_bytes=$(stat -c %s "$work/big.a")

# total system calls of one run
count() {
  local log="$work/strace.log"
  strace -c -f -o "$log" "$@" >/dev/null 2>&1 || true
  awk '$NF == "total" { print $4 }' "$log"
}

# CPU time of one run (the program and its children), the mean of five runs
# as perf counts it, in ms; wall-clock time of the best of three runs when
# perf is not there.
timeit() {
  if command -v perf >/dev/null; then
    perf stat -r 5 -x, -e task-clock "$@" 2>&1 >/dev/null |
      awk -F, '$3 == "task-clock" { printf "%.0f\n", $1 }'
    return
  fi
  local best=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    local ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

# one table row: label, members, command...
row() {
  local label="$1" nmem="$2"
  shift 2
  local calls ms
  calls=$(count "$@")
  ms=$(timeit "$@")
  printf '| %s | %s | %s | %s ms |\n' "$label" "$calls" \
    "$(awk -v c="$calls" -v m="$nmem" 'BEGIN { printf "%.1f", c / m }')" "$ms"
}

cp "$work/libc.a" "$work/libc-rw.a"
cp "$work/big.a" "$work/big-rw.a"
mkdir "$work/x-libc" "$work/x-big"

echo "C library: $members members, $(stat -c %s "$work/libc.a") bytes;" \
  "large archive: $big_members members, $big_bytes bytes"
echo
echo "| command | system calls | per member | CPU time |"
echo "|---|---|---|---|"
row "\`zarn libc.a\`" "$members" "$bin/zarn" "$work/libc.a"
row "\`vask -x libc.a\`" "$members" "$bin/vask" -x "$work/libc.a"
row "\`pak t libc.a\`" "$members" "$bin/pak" t "$work/libc.a"
row "\`pak rcs new.a MEMBERS...\`" "$members" sh -c \
  "cd '$work/members' && rm -f ../new.a && '$bin/pak' rcs ../new.a \$(cat ../names)"
row "\`yarb libc.a\`" "$members" "$bin/yarb" "$work/libc-rw.a"
row "\`pak x libc.a\`" "$members" sh -c "cd '$work/x-libc' && '$bin/pak' x '$work/libc.a'"
row "\`yarb\` large" "$big_members" "$bin/yarb" "$work/big-rw.a"
row "\`pak x\` large" "$big_members" sh -c "cd '$work/x-big' && '$bin/pak' x '$work/big.a'"
row "\`pak t\` large" "$big_members" "$bin/pak" t "$work/big.a"
