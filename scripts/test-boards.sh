#!/usr/bin/env bash
# Builds and tests every board of boards/ other than the default (which the whole suite
# of scripts/test.sh covers), each in its own build directory, build-board-NAME/: the
# library, lumenctl and the tests of the board's folder (boards/NAME/tests/), then
# `lumenctl show` for the board. A new board's folder needs no change here.
#   scripts/test-boards.sh          every other board
#   scripts/test-boards.sh NAME...  just these
set -euo pipefail
cd "$(dirname "$0")/.."

default=$(sed -n 's/^set(LUMEN_DEFAULT_BOARD \([a-z0-9_]*\))$/\1/p' CMakeLists.txt)
if [ $# -gt 0 ]; then
  boards=("$@")
else
  boards=()
  for dir in boards/*/; do
    name=$(basename "$dir")
    [ "$name" = "$default" ] || boards+=("$name")
  done
fi

jobs=$(nproc)
for name in "${boards[@]}"; do
  echo "== board $name"
  dir=build-board-$name
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEN_BOARD="$name" \
        -DLUMEN_BENCH=OFF >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure
  "$dir/tools/lumenctl" show
done
