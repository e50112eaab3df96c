#!/usr/bin/env bash
# Builds and tests every board of boards/ other than the default (which scripts/test.sh
# covers), each in its own build directory, build-board-NAME/: the library, lumenctl and
# the whole suite, tests/ and the board's own boards/NAME/tests/, then `lumenctl show` for
# the board. A new board's folder needs no change here. With no names given it then
# makes a new board of another shape from a copy of mini's folder and runs the whole
# suite on it (scripts/test-new-board.sh).
#   scripts/test-boards.sh          every other board, then the new one
#   scripts/test-boards.sh NAME...  just these
# The sanitizer builds stay with the default board (scripts/test.sh --sanitize): a second
# board's suite under ASan and TSan would not fit a two-core CI run's time.
set -euo pipefail
cd "$(dirname "$0")/.."

default=$(sed -n 's/^set(LUMEN_DEFAULT_BOARD \([a-z0-9_]*\))$/\1/p' CMakeLists.txt)
new_board=0
if [ $# -gt 0 ]; then
  boards=("$@")
else
  new_board=1
  boards=()
  for dir in boards/*/; do
    name=$(basename "$dir")
    [ "$name" = "$default" ] || boards+=("$name")
  done
fi

jobs=${LUMEN_JOBS:-$(nproc)}
for name in "${boards[@]}"; do
  echo "== board $name"
  dir=build-board-$name
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEN_BOARD="$name" \
        -DLUMEN_BENCH=OFF >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure
  "$dir/tools/lumenctl" show
done
if [ "$new_board" = 1 ]; then
  bash scripts/test-new-board.sh
fi
