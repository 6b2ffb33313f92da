#!/usr/bin/env bash
# The bundled example: run the built programs on the files in examples/.
#   examples/run.sh BIN_DIR
set -euo pipefail
bin=$1
here=$(dirname "$0")
echo "== demangled names (examples/names.txt)"
"$bin/quilldemo" < "$here/names.txt"
echo "== digests"
"$bin/quilldemo" "$here/names.txt"
