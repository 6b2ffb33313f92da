#!/usr/bin/env bash
# Build everything with the sanitizers and run every test, one per core.  MORVANE_FULL=1
# makes the sweeps over the host's files take every file instead of a sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset test >/dev/null
cmake --build --preset test
# Unsanitized programs for the test that relinks them statically, and the
# mandrel that links the second tree.
cmake --preset release >/dev/null
cmake --build --preset release --target drob vyn mandrel
# The build users run, with tests: the programs' end-to-end cases and the
# tests that once failed there but not under the sanitizers, in a release
# tree whose objects ccache gives back from the one above.
cmake --preset release-tests >/dev/null
cmake --build --preset release-tests
ctest --preset release-tests -j"$(nproc)"
ctest --preset test -j"$(nproc)"
# The same build and tests once more, every program, library and plug-in
# linked by that mandrel; the compile flags are the first tree's, so ccache
# gives back every object.  The fuzz targets, which run a fixed number of
# inputs and test the parsers rather than their linking, are built but run
# once.
cmake --preset test-mandrel-linked >/dev/null
cmake --build --preset test-mandrel-linked
ctest --preset test-mandrel-linked -j"$(nproc)" -E '_fuzz$'
