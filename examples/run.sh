#!/usr/bin/env bash
# The bundled example: run the built programs on the files in examples/.
#   examples/run.sh BIN_DIR
set -euo pipefail
bin=$1
here=$(dirname "$0")
if [ -x "$bin/quilldemo" ]; then
  "$bin/quilldemo" < "$here/names.txt"
else
  echo "nothing to run yet"
fi
