#!/bin/sh
# Fails when Android.bp names a board other than through its one variable: a device
# build picks its board by setting `lumen_board`, and every board folder, export fragment
# and header folder below follows from it. The board it names must exist, with the
# folders Android.bp takes from it.
set -eu
src=${1:-$(dirname "$0")/..}
bp=$src/Android.bp
boards=$(sed -n 's/^lumen_board = "\([a-z0-9_]*\)"$/\1/p' "$bp")
if [ "$(printf '%s\n' "$boards" | grep -c .)" != 1 ]; then
  echo "Android.bp: want one line 'lumen_board = \"NAME\"', found: $boards"
  exit 1
fi
for need in descriptor.cpp lumen.map include; do
  if [ ! -e "$src/boards/$boards/$need" ]; then
    echo "Android.bp: board '$boards' has no boards/$boards/$need"
    exit 1
  fi
done
# Outside comments, "boards/" appears only as the start of a path built from the variable.
bad=$(sed 's#//.*##' "$bp" | grep -n 'boards/' | grep -v '"boards/" + lumen_board + "/' |
      grep -v '\$(location boards/" + lumen_board + "/' || true)
if [ -n "$bad" ]; then
  echo "Android.bp names a board folder other than through lumen_board:"
  echo "$bad"
  exit 1
fi
echo "Android.bp: board '$boards', taken from lumen_board alone"
