#!/usr/bin/env bash
# Build everything with the sanitizers and run every test, one per core.  MORVANE_FULL=1
# makes the sweeps over the host's files take every file instead of a sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset test >/dev/null
cmake --build --preset test
# Unsanitized programs for the test that relinks them statically.
cmake --preset release >/dev/null
cmake --build --preset release --target drob vyn
ctest --preset test -j"$(nproc)"
