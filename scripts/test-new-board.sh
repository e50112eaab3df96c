#!/usr/bin/env bash
# A new board is a folder: copies boards/mini/ to a temporary boards/NAME/ under another
# name (every "mini" in its files and file names becomes NAME), configures with
# -DLUMEN_BOARD=NAME, builds the library, lumenctl and the board's own tests, runs those
# tests, `lumenctl show` and `lumenctl demo`, and checks that nothing outside the new
# folder changed in the source tree. The folder and the build are removed afterwards,
# whatever happens.
#   scripts/test-new-board.sh [NAME]   (default: a name of its own)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

name=${1:-copy$$}
if ! [[ $name =~ ^[a-z][a-z0-9_]*$ ]] || [ -e "boards/$name" ]; then
  echo "new board: '$name' is not a free lower-case name under boards/" >&2
  exit 2
fi
build=$(mktemp -d "${TMPDIR:-/tmp}/lumen-board-$name.XXXXXX")
out=$build/demo
cleanup() {
  rm -rf "$top/boards/$name" "$build"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# What the tree looks like before, so that the check below sees only what the new board
# changed (the developer's own changes in progress are theirs).
before=$(git status --porcelain --untracked-files=all)

echo "== new board $name, copied from mini"
cp -r boards/mini "boards/$name"
upper=$(echo "$name" | tr '[:lower:]' '[:upper:]')
capital=$(echo "${name:0:1}" | tr '[:lower:]' '[:upper:]')${name:1}
find "boards/$name" -depth -name '*mini*' | while read -r f; do
  mv "$f" "$(dirname "$f")/$(basename "$f" | sed "s/mini/$name/g")"
done
find "boards/$name" -type f -exec sed -i -e "s/mini/$name/g" -e "s/Mini/$capital/g" \
  -e "s/MINI/$upper/g" {} +

jobs=${LUMEN_JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEN_BOARD="$name" \
      -DLUMEN_SUITE=OFF -DLUMEN_BENCH=OFF >"$build/configure.log" || {
  cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" -j"$jobs" --output-on-failure
"$build/tools/lumenctl" show
# Checked before the tour too, so that a tour that fails does not hide it.
outside_unchanged() {
  local after
  after=$(git status --porcelain --untracked-files=all | grep -v -F " boards/$name/" || true)
  if [ "$before" != "$after" ]; then
    echo "new board $name: files outside boards/$name/ changed:"
    diff <(echo "$before") <(echo "$after") || true
    exit 1
  fi
}
outside_unchanged
mkdir -p "$out"
"$build/tools/lumenctl" demo --out "$out"
outside_unchanged
echo "new board $name: built, tested, shown and toured from its folder alone"
