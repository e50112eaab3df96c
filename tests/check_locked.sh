#!/bin/sh
# Fails when a function of the library whose name ends in `_locked` does not check, as
# its first statement, that the lock it needs is held: LUMEN_ASSERT_HELD, a macro of a
# subsystem's built on it (*_ASSERT_HELD), or a call of another `_locked` function, which
# checks it first itself.
set -eu
src=${1:-$(dirname "$0")/..}
cd "$src"
bad=$(awk '
  FNR == 1 { sig = 0; body = 0 }
  body {
    if ($0 !~ /ASSERT_HELD\(/ && $0 !~ /[a-z0-9_]_locked\(/) print want
    body = 0
  }
  # A definition begins at the left margin with a _locked name and ends its signature,
  # perhaps lines later, with an opening brace; a declaration ends with a semicolon.
  !sig && /^[A-Za-z[].*[a-z0-9_]_locked\(/ {
    name = $0; sub(/_locked\(.*/, "_locked", name); sub(/.*[^a-z0-9_]/, "", name)
    want = FILENAME ":" FNR ": " name; sig = 1
  }
  sig {
    if ($0 ~ /;[[:space:]]*$/) sig = 0
    else if ($0 ~ /\{[[:space:]]*$/) { sig = 0; body = 1 }
  }
' core/*.cpp platform/*.cpp platform/host_libs/*.cpp als/*.cpp util/*.cpp drivers/*.cpp \
  illumination/*.cpp host/*.cpp host/fault/*.cpp)
if [ -n "$bad" ]; then
  echo "a _locked function checks its lock first:"
  echo "$bad"
  exit 1
fi
echo "locked functions: every one checks its lock"
