#!/usr/bin/env bash
# Run one libFuzzer target for a bounded time over its seed corpus.
#   fuzz-one.sh FUZZER CORPUS_DIR SECONDS
set -euo pipefail
fuzzer=$1 corpus=$2 seconds=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
cd "$work"
exec "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=10 \
  -print_final_stats=0 "$work"
