#!/usr/bin/env bash
# Run every fuzz target (or the ones named) for SECONDS each, default 600.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}; shift || true
cmake --preset test >/dev/null
cmake --build --preset test
export FUZZ_SEED=${FUZZ_SEED:-0}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(ls build/test/fuzz)
for t in "${targets[@]}"; do
  echo "== $t for ${seconds}s"
  bash scripts/fuzz-one.sh "build/test/fuzz/$t" "tests/fuzz/corpus/$t" "$seconds"
done
