#!/bin/sh
# Fails when the library's layers point the wrong way. platform/ is the bottom: it
# includes only itself and the public headers. The LED core names no driver: it includes
# nothing of drivers/, no driver's public header and no writer internals
# (platform/*_internal.h), and no core source names a driver's symbols. A driver sees the
# core only through core/driver_api.h, and nothing of als/, host/ or the boards.
set -eu
src=${1:-$(dirname "$0")/..}
cd "$src"
inc='#[[:space:]]*include[[:space:]]*"'
status=0
fail() {
  echo "$1"
  echo "$2"
  status=1
}

bad=$(grep -nE "^[[:space:]]*$inc" platform/*.cpp platform/*.h platform/host_libs/* | grep -vE "$inc(platform|lumen)/" || true)
[ -z "$bad" ] || fail "platform/ includes only platform/ and lumen/ headers:" "$bad"

bad=$(grep -nE "^[[:space:]]*$inc(drivers/|platform/[a-z_]*_internal\.h)" core/* || true)
[ -z "$bad" ] || fail "core/ includes no driver and no platform internals:" "$bad"

for driver in drivers/*.cpp; do
  [ -e "$driver" ] || continue
  # A driver's name is its source's, and its public header (if any) the one it includes
  # first from lumen/.
  name=$(basename "$driver" .cpp)
  header=$(grep -m1 -oE "^[[:space:]]*$inc"'lumen/[a-z0-9_]+\.h' "$driver" | sed 's/.*"//' || true)
  bad=$(grep -nwE "${name}(_[a-z0-9_]+)?" core/* || true)
  [ -z "$bad" ] || fail "core/ names the driver $name:" "$bad"
  if [ -n "$header" ]; then
    bad=$(grep -nF "\"$header\"" core/* || true)
    [ -z "$bad" ] || fail "core/ includes the driver header $header:" "$bad"
  fi
  bad=$(grep -HnE "^[[:space:]]*$inc" "$driver" | grep -vE "$inc(platform/|lumen/|core/driver_api\.h\")" || true)
  [ -z "$bad" ] || fail "a driver includes of the core only core/driver_api.h:" "$bad"
done

[ "$status" -eq 0 ] && echo "layers: platform/ at the bottom, core and drivers apart"
exit "$status"
