#!/usr/bin/env bash
# Run one libFuzzer target for a bounded time over its seed corpus.
#   fuzz-one.sh FUZZER CORPUS_DIR SECONDS
# The test suite runs a fixed seed so a run is repeatable; FUZZ_SEED=0 picks
# a fresh one each time (scripts/fuzz.sh, for exploring).
set -euo pipefail
fuzzer=$1 corpus=$2 seconds=$3
start=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
cd "$work"
# Not exec: the trap must still remove the scratch corpus. A failing input
# lands where the script was started, to be replayed.
"$fuzzer" -max_total_time="$seconds" -seed="${FUZZ_SEED:-1}" -rss_limit_mb=4096 -timeout=10 \
  -print_final_stats=0 -artifact_prefix="$start/" "$work"
