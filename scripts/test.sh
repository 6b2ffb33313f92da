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
# gives back every object.  What this tree adds is our linker's output
# running the suite, so its preset leaves out what only repeats the first
# tree's work: the fuzz targets, which run a fixed number of inputs and
# test the parsers rather than their linking (built here, run once); the
# test programs labelled "cross", all of whose tests link for other
# machines; and, through MORVANE_NATIVE_ONLY, every row but x86-64's in
# the tables that loop over every target.  Those cost mostly the emulator's
# time, and the back ends they try are the same code in both trees; the
# x86-64 rows still run here, on the programs this mandrel linked.
cmake --preset test-mandrel-linked >/dev/null
cmake --build --preset test-mandrel-linked
ctest --preset test-mandrel-linked -j"$(nproc)"
