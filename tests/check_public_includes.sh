#!/bin/sh
# Fails when a file of tools/ or sim/ includes a header of the library's own folders:
# they see the library only through its public headers (lumen/*.h), the simulated
# board's headers (sim/*.h) and their own.
set -eu
src=${1:-$(dirname "$0")/..}
private='(core|board|boards|als|platform|illumination|util|drivers)/'
bad=$(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]$private" \
        "$src"/tools/*.cpp "$src"/tools/*.h "$src"/sim/*.cpp "$src"/sim/*.h || true)
if [ -n "$bad" ]; then
  echo "tools/ and sim/ include only lumen/*.h, sim/*.h and their own headers:"
  echo "$bad"
  exit 1
fi
echo "public includes: tools/ and sim/ clean"
