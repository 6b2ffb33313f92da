#!/usr/bin/env bash
# Install, with apt-get, whatever the build and the tests need and the machine
# lacks.  Does nothing when everything is already there.
set -euo pipefail
packages=(clang lld llvm cmake ninja-build zlib1g-dev libgtest-dev libbenchmark-dev
          ccache python3 libc6-dev-i386 lib32gcc-12-dev lib32stdc++-12-dev qemu-user
          libclang-rt-dev
          # What an incremental update opens is watched through its system calls.
          strace
          # The installed programs build a Makefile project as README.md shows.
          make
          # The cross back ends' programs: C libraries, start files and
          # runtime libraries of each target, run under qemu-user.
          libc6-dev-mips-cross libgcc-12-dev-mips-cross libc6-dev-mipsel-cross
          libgcc-12-dev-mipsel-cross libstdc++-12-dev-mipsel-cross
          libc6-dev-mips64el-cross libgcc-12-dev-mips64el-cross libc6-dev-mips64-cross
          libgcc-12-dev-mips64-cross libc6-dev-mipsn32-mips64el-cross
          libn32gcc-12-dev-mips64el-cross
          libc6-dev-s390x-cross libgcc-12-dev-s390x-cross
          libc6-dev-sparc64-cross libgcc-12-dev-sparc64-cross libc6-dev-sparc-sparc64-cross
          lib32gcc-12-dev-sparc64-cross
          libc6-dev-arm64-cross libgcc-12-dev-arm64-cross libstdc++-12-dev-arm64-cross
          libc6-dev-ppc64el-cross libgcc-12-dev-ppc64el-cross libstdc++-12-dev-ppc64el-cross
          libc6-dev-ppc64-cross libgcc-12-dev-ppc64-cross libc6-dev-powerpc-cross
          libgcc-12-dev-powerpc-cross
          libc6-dev-armhf-cross libgcc-12-dev-armhf-cross libstdc++-12-dev-armhf-cross)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
