#!/usr/bin/env bash
# Run one libFuzzer target over its seed corpus, bounded either way:
#   fuzz-one.sh FUZZER CORPUS_DIR --runs RUNS   a fixed number of runs from
#                                               the fixed seed 1, so that
#                                               every run tries the same
#                                               inputs (the test suite)
#   fuzz-one.sh FUZZER CORPUS_DIR SECONDS       for as long as asked, from
#                                               FUZZ_SEED (0 picks a fresh
#                                               seed each time; default 1),
#                                               for exploring (scripts/fuzz.sh)
set -euo pipefail
fuzzer=$1 corpus=$2
if [ "$3" = --runs ]; then
  bound=(-runs="$4" -seed=1)
else
  bound=(-max_total_time="$3" -seed="${FUZZ_SEED:-1}")
fi
start=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
cd "$work"
# Not exec: the trap must still remove the scratch corpus. A failing input
# lands where the script was started, to be replayed.
"$fuzzer" "${bound[@]}" -rss_limit_mb=4096 -timeout=10 \
  -print_final_stats=0 -artifact_prefix="$start/" "$work"
