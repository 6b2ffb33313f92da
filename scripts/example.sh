#!/usr/bin/env bash
# Build the programs in release mode and run them on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
bash examples/run.sh build/release/bin
