#!/bin/sh
# Fails when a file of tools/ or sim/ includes a header of the library's own folders:
# they see the library only through its public headers (lumen/*.h), the simulated
# board's headers (sim/*.h) and their own. Fails too when a board's own public header
# (boards/NAME/include/lumen/*.h) is included from outside that board's folder: only the
# board's sources and tests know it, everything else learns the board from its
# descriptor.
set -eu
src=${1:-$(dirname "$0")/..}
private='(core|board|boards|als|platform|illumination|util|drivers)/'
bad=$(find "$src"/tools "$src"/sim -name '*.cpp' -o -name '*.h' | sort |
        xargs grep -HnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]$private" || true)
if [ -n "$bad" ]; then
  echo "tools/ and sim/ include only lumen/*.h, sim/*.h and their own headers:"
  echo "$bad"
  exit 1
fi
for header in "$src"/boards/*/include/lumen/*.h; do
  [ -e "$header" ] || continue
  board=$(basename "$(dirname "$(dirname "$(dirname "$header")")")")
  name=$(basename "$header")
  bad=$(cd "$src" && grep -rnE --include='*.c' --include='*.cpp' --include='*.h' \
          "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]lumen/$name[\">]" \
          core platform als illumination util drivers include host sim tools tests bench fuzz \
          boards 2>/dev/null | grep -v "^boards/$board/" || true)
  if [ -n "$bad" ]; then
    echo "lumen/$name is board $board's own header, included only within boards/$board/:"
    echo "$bad"
    exit 1
  fi
done
echo "public includes: tools/ and sim/ clean, board headers stay in their boards"
