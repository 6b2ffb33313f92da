#!/usr/bin/env bash
# Build and run the benchmarks (optimised, no sanitizers).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench
for b in build/bench/bench/*_bench; do "$b" "$@"; done
