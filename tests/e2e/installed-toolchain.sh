#!/usr/bin/env bash
# The installed programs as a user's toolchain, as README.md shows them: the
# build installed into a scratch prefix, clang with the installed drob as its
# assembler (a -B folder with an "as" link) and the installed linkers through
# --ld-path, a CMake project of the bundled examples archived by pak and yarb
# and tested by ctest, a Makefile project, and the folders the programs look
# in beside them.
# Every driver line the builds ran, run again with -###, may start only the
# driver itself, that "as" and the installed linker; and every program that
# the project's configuration, build and tests start (traced, with what a
# link or an assembly falls back on standing first in PATH) is the driver, the
# build tool or an installed program.
#   installed-toolchain.sh BUILD_DIR SOURCE_DIR TEST_PLUGIN CMAKE CTEST
set -euo pipefail
build=$1 src=$2 plugin=$3 cmake=$4 ctest=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The driver's temporary assembly files too.
mkdir tmp
export TMPDIR=$work/tmp
fail() { echo "installed-toolchain: $*" >&2; exit 1; }

M=$work/prefix
"$cmake" --install "$build" --prefix "$M" > install.log || { cat install.log; fail "install failed"; }
for prog in drob vyn mandrel vask morx rovaz pak yarb zarn; do
  [ -x "$M/bin/$prog" ] || fail "no $prog in $M/bin"
done
[ -d "$M/lib/zel-plugins" ] || fail "no plug-in folder in $M/lib"
mkdir "$M/as"
ln -s ../bin/drob "$M/as/as"
ln -s ../bin/mandrel "$M/as/ld"
AS="-B$M/as -fno-integrated-as -fdebug-default-version=4"
# And the folder of a build that vyn links throughout.
mkdir "$M/as-vyn"
ln -s ../bin/drob "$M/as-vyn/as"
ln -s ../bin/vyn "$M/as-vyn/ld"
ASV="-B$M/as-vyn -fno-integrated-as -fdebug-default-version=4"

command -v strace > /dev/null || fail "strace is needed to watch what the builds start"
# Stand-ins for the programs the driver runs when nothing names another
# (whatever their names are here): a link or an assembly that falls back on
# them starts one, and the trace shows it.
mkdir trap
: > probe.c
: > probe.o
for tool in "$(clang -### probe.o 2>&1 | tail -n 1)" "$(clang -fno-integrated-as -### -c probe.c 2>&1 | tail -n 1)"; do
  tool=${tool#' "'}
  tool=${tool%%'"'*}
  [ -n "$tool" ] || fail "the driver names no default linker or assembler"
  printf '#!/bin/sh\nexit 1\n' > "trap/${tool##*/}"
  chmod +x "trap/${tool##*/}"
done
cc1=$(clang -### -c probe.c 2>&1 | sed -n 's/^ "\([^"]*\)" "-cc1".*/\1/p')

# Runs a command with what it starts traced, in trace/NAME.PID. A process
# that is traced already cannot be traced again: then whoever traces this
# run sees what the commands start, and they run with the stand-ins only.
tracer=$(sed -n 's/^TracerPid:[[:space:]]*//p' /proc/$$/status)
[ "${tracer:-0}" = 0 ] || echo "installed-toolchain: traced by process $tracer, so not tracing again" >&2
traced() {
  local name=$1
  shift
  mkdir -p trace
  if [ "${tracer:-0}" = 0 ]; then
    PATH=$work/trap:$PATH strace -f -ff -qq --seccomp-bpf -e trace=execve -o "trace/$name" "$@"
  else
    PATH=$work/trap:$PATH "$@"
  fi
}

# Each program the traced commands started is an installed one, the driver or
# its compiler, the build tool, cmake, the shell or a program the project
# built; an attempt that failed is part of a search through PATH that found
# the program.
check_trace() {
  local file line path pending base
  local allowed=" $cmake $ctest $(command -v ninja) $(command -v clang) $(command -v clang++) $cc1"
  allowed+=" /bin/sh $(command -v sh) $(command -v diff) $(command -v make) "
  for file in trace/*; do
    [ -f "$file" ] || continue
    pending=
    while IFS= read -r line; do
      path=${line#execve(\"}
      path=${path%%'"'*}
      base=${path##*/}
      case $line in
        *' = 0') ;;
        *) pending+=" $base "; continue ;;
      esac
      pending=${pending//" $base "/}
      case $path in
        "$M"/* | "$work"/project/* | "$work"/lto-project/* | "$work"/make-*/* | */uname) ;;
        *) case $allowed in *" $path "*) ;; *) fail "a traced command started $path (${file#trace/})" ;; esac ;;
      esac
    done < <(grep '^execve(' "$file")
    [ -z "${pending// /}" ] || fail "a traced command tried to start$pending and found none (${file#trace/})"
  done
  rm -rf trace
}

# The command line (evaluated) run again with -###: the driver's own -cc1
# writing assembly (or, with -flto, bitcode), the installed assembler and the
# given linker may run, nothing else; what is compiled to assembly must
# reach that assembler, and a command that links, that linker.
check_driver() {
  local linker=$1 cmd=$2 out line prog rest compiled= assembled= linked=
  out=$(eval "$cmd -###" 2>&1) || { echo "$out" >&2; fail "the driver refused: $cmd"; }
  while IFS= read -r line; do
    case $line in ' "'*) ;; *) continue ;; esac
    prog=${line#' "'}
    prog=${prog%%'"'*}
    rest=${line#' "'"$prog"'"'}
    case $prog in
      "$M/as/as") assembled=1 ;;
      "$M/bin/$linker") linked=1 ;;
      "$M/as/ld") [ "$linker" = mandrel ] || fail "the driver would run $prog, not $linker: $cmd"; linked=1 ;;
      *)
        case $rest in ' "-cc1" '*) ;; *) fail "the driver would run $prog: $cmd" ;; esac
        case $rest in *' "-emit-obj" '*) fail "the compiler would assemble itself: $cmd" ;; esac
        case $rest in *' "-emit-llvm-bc" '*) ;; *) compiled=1 ;; esac ;;
    esac
  done <<< "$out"
  [ -z "$compiled" ] || [ -n "$assembled" ] || fail "the driver would not run $M/as/as: $cmd"
  case " $cmd " in
    *" -c "*) ;;
    *) [ -n "$linked" ] || fail "the driver would not run $M/bin/$linker: $cmd" ;;
  esac
}

# Run directly, drob assembles and vyn links for x86-64 when told so.
printf '\t.globl _start\n_start:\n\tmovl $60, %%eax\n\tmovl $7, %%edi\n\tsyscall\n' > start.s
"$M/bin/drob" --64 -o start.o start.s
"$M/bin/vyn" -m elf_x86_64 -o start start.o
status=0
./start || status=$?
[ "$status" = 7 ] || fail "the program vyn linked exited with $status, not 7"

# vyn found through PATH reads the a.out scripts of the installed tree.
printf '\t.globl _start\n_start:\n\tmovl $1, %%eax\n\tmovl $7, %%ebx\n\tint $0x80\n' > start32.s
"$M/bin/drob" --32 -o start32.o start32.s
PATH=$M/bin:$PATH vyn -m i386linux -o start32 start32.o
"$M/bin/vask" -f start32 | grep -q "file format a.out-i386-linux" || fail "vyn -m i386linux made no a.out program"

# The examples, compiled and linked by the driver with vyn (C and C++).
for c in "clang|hello.c|hello from the example: 26" "clang++|throw.cc|caught: failed after 3 steps"; do
  IFS='|' read -r driver source expected <<< "$c"
  cmd="$driver $AS --ld-path=$M/bin/vyn -O2 -o vyn-${source%.*} $src/examples/$source"
  check_driver vyn "$cmd"
  eval "traced vyn-${source%.*} $cmd"
  [ "$("./vyn-${source%.*}")" = "$expected" ] || fail "vyn-${source%.*} printed the wrong text"
done

# The CMake project, configured as README.md shows, with mandrel: the flags
# go with the compilers, so that every check of them keeps them.
LD=--ld-path=$M/bin/mandrel
CC="clang $AS" CXX="clang++ $AS" traced configure "$cmake" -S "$src/tests/e2e/installed-examples" \
  -B project -G Ninja \
  -DCMAKE_EXE_LINKER_FLAGS=$LD -DCMAKE_SHARED_LINKER_FLAGS=$LD -DCMAKE_MODULE_LINKER_FLAGS=$LD \
  -DCMAKE_LINKER="$M/bin/mandrel" -DCMAKE_AR="$M/bin/pak" -DCMAKE_RANLIB="$M/bin/yarb" \
  -DMORVANE_SOURCE_DIR="$src" > configure.log 2>&1 || { cat configure.log; fail "configure failed"; }
traced build "$cmake" --build project --parallel 2 > build.log 2>&1 || { cat build.log; fail "build failed"; }
traced test "$ctest" --test-dir project --output-on-failure > ctest.log 2>&1 || { cat ctest.log; fail "the examples' tests failed"; }

# Each step of every command that built a project is the driver (checked as
# above), the installed archiver or indexer, or cmake itself.
check_project_commands() {
  local project=$1 cc cxx ninja archived= command rest step first
  cc=$(sed -n 's/^CMAKE_C_COMPILER:[A-Z]*=//p' "$project/CMakeCache.txt")
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$project/CMakeCache.txt")
  ninja=$(sed -n 's/^CMAKE_MAKE_PROGRAM:[A-Z]*=//p' "$project/CMakeCache.txt")
  while IFS= read -r command; do
    rest=$command
    while [ -n "$rest" ]; do
      step=${rest%%' && '*}
      [ "$step" = "$rest" ] && rest= || rest=${rest#*' && '}
      read -r first _ <<< "$step" || true
      first=${first#'"'}
      first=${first%'"'}
      case $first in
        '' | :) ;;
        "$cc" | "$cxx") (cd "$project" && check_driver mandrel "$step") ;;
        "$M/bin/pak" | "$M/bin/yarb") archived=1 ;;
        "$cmake") ;;
        *) fail "the build of $project ran $first: $step" ;;
      esac
    done
  done < <("$ninja" -C "$project" -t commands)
  [ -n "$archived" ] || fail "the build of $project made no archive with pak"
}
check_project_commands project
check_trace

# The project's archive, linked by vyn into the example that uses it.
cmd="clang++ $AS --ld-path=$M/bin/vyn -std=c++20 -I$src/include -o vyn-quilldemo"
cmd+=" $src/examples/quilldemo.cc project/libquill.a"
check_driver vyn "$cmd"
eval "traced vyn-quilldemo $cmd"
check_trace
./vyn-quilldemo < "$src/examples/names.txt" | diff -u "$src/tests/e2e/installed-examples/names.expected" - ||
  fail "vyn-quilldemo demangled differently"

# A Makefile project that adds flags of its own (a shared library among
# them), assembles a .s file by make's own rule, joins two objects with
# `$(LD) -r` and builds its program from C++ by make's own rules, built by
# README.md's two make lines: the -B folder whose ld is mandrel, and the one
# whose ld is vyn.
command -v make > /dev/null || fail "make is needed to build a Makefile project"
mkdir make-mandrel
cat > make-mandrel/Makefile <<'EOF'
CFLAGS += -O2 -fPIC
CXXFLAGS += -O2
all: app
both.o: part.o add.o
	$(LD) -r -o $@ part.o add.o
libpart.so: LDFLAGS += -shared
libpart.so: both.o
	$(CC) $(CFLAGS) $(LDFLAGS) -o $@ both.o
app: main.o libpart.so
	$(CXX) $(CXXFLAGS) $(LDFLAGS) -o $@ main.o -L. -lpart -Wl,-rpath,'$$ORIGIN'
EOF
printf '\t.globl add\nadd:\n\tleaq (%%rdi,%%rsi), %%rax\n\tret\n\t.section .note.GNU-stack,"",@progbits\n' > make-mandrel/add.s
printf 'long add(long, long);\nlong part(long n) { return add(n, 2); }\n' > make-mandrel/part.c
printf '#include <cstdio>\nextern "C" long part(long);\nint main() { std::printf("%%ld\\n", part(40)); }\n' > make-mandrel/main.cc
cp -r make-mandrel make-vyn
MAKEFLAGS= traced make-mandrel make -C make-mandrel CC="clang $AS" CXX="clang++ $AS" \
  AS="$M/bin/drob --64" LD="$M/bin/mandrel" AR="$M/bin/pak" RANLIB="$M/bin/yarb" > make-mandrel.log 2>&1 ||
  { cat make-mandrel.log; fail "make failed"; }
MAKEFLAGS= traced make-vyn make -C make-vyn CC="clang $ASV" CXX="clang++ $ASV" \
  AS="$M/bin/drob --64" LD="$M/bin/vyn -m elf_x86_64" AR="$M/bin/pak" RANLIB="$M/bin/yarb" > make-vyn.log 2>&1 ||
  { cat make-vyn.log; fail "make with vyn failed"; }
grep -q -- "-fdebug-default-version=4 -O2 -fPIC -shared " make-vyn.log ||
  fail "make with vyn did not add the Makefile's own flags"
for linker in mandrel vyn; do
  [ "$("./make-$linker/app")" = 42 ] || fail "the Makefile project's program linked by $linker printed the wrong text"
  # Every link of the build went through the folder of that linker.
  linked_by=$(grep -h '^execve("[^"]*/as[^"]*/ld"' trace/make-$linker.* | sed 's/^execve("\([^"]*\)".*/\1/' | sort -u)
  [ "$linked_by" = "$M/$( [ $linker = vyn ] && echo as-vyn || echo as)/ld" ] ||
    fail "the Makefile project built for $linker was linked by: $linked_by"
done
check_trace

# A plug-in put in the installed plug-in folder claims, with no --plugin,
# the files that only it understands.
ln -s "$plugin" "$M/lib/zel-plugins/"
printf 'TESTIR1\ndef ir_entry\n' > ir.o
"$M/bin/pak" rcs libir.a ir.o
"$M/bin/zarn" -s libir.a | grep -q '^ir_entry in ir.o$' || fail "pak did not index through the plug-in folder"

# The project again with link-time optimisation, as README.md shows it: the
# compiler's plug-in in the plug-in folder, and the archiver and indexer
# named for the compiler's archive rules too.
printf 'int main(void) { return 0; }\n' > lto.c
clang -flto -c lto.c
lto_plugin=$(clang -flto -### lto.o 2>&1 | sed -n 's/.*"-plugin" "\([^"]*\)".*/\1/p')
if [ -n "$lto_plugin" ] && [ -f "$lto_plugin" ]; then
  ln -s "$lto_plugin" "$M/lib/zel-plugins/"
  traced lto-configure "$cmake" -S "$src/tests/e2e/installed-examples" -B lto-project -G Ninja \
    -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$AS" -DCMAKE_CXX_FLAGS="$AS" \
    -DCMAKE_EXE_LINKER_FLAGS=$LD -DCMAKE_SHARED_LINKER_FLAGS=$LD -DCMAKE_MODULE_LINKER_FLAGS=$LD \
    -DCMAKE_LINKER="$M/bin/mandrel" -DCMAKE_AR="$M/bin/pak" -DCMAKE_RANLIB="$M/bin/yarb" \
    -DCMAKE_C_COMPILER_AR="$M/bin/pak" -DCMAKE_CXX_COMPILER_AR="$M/bin/pak" \
    -DCMAKE_C_COMPILER_RANLIB="$M/bin/yarb" -DCMAKE_CXX_COMPILER_RANLIB="$M/bin/yarb" \
    -DMORVANE_SOURCE_DIR="$src" > lto-configure.log 2>&1 || { cat lto-configure.log; fail "configure with link-time optimisation failed"; }
  traced lto-build "$cmake" --build lto-project --parallel 2 > lto-build.log 2>&1 || { cat lto-build.log; fail "build with link-time optimisation failed"; }
  traced lto-test "$ctest" --test-dir lto-project --output-on-failure > lto-ctest.log 2>&1 || { cat lto-ctest.log; fail "the examples' tests failed with link-time optimisation"; }
  check_project_commands lto-project
  check_trace
  "$M/bin/zarn" -s lto-project/libquill.a > lto-index.txt
  grep -q ' in abi_interface.cc.o$' lto-index.txt || fail "the link-time-optimised archive has no index"
fi
