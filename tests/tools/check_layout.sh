#!/bin/sh
# Fails when lumenctl's sources leave their layout: every source sits in a stage folder
# of tools/lumenctl/, and each header has a source of its own name beside it, and each
# source its header (but the entry, commands/main.cpp), so that a name found in a
# header is defined in the source of that name.
set -eu
src=${1:-$(dirname "$0")/../..}
cd "$src/tools"
bad=$(find . lumenctl -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \))
if [ -n "$bad" ]; then
  echo "lumenctl's sources live in a stage folder (tools/lumenctl/STAGE/):"
  echo "$bad"
  exit 1
fi
status=0
for f in $(find lumenctl -name '*.h' -o -name '*.cpp' | sort); do
  stem=${f%.*}
  case $f in
    lumenctl/commands/main.cpp) continue ;;
    *.h) [ -e "$stem.cpp" ] || { echo "$f: no $stem.cpp defines it"; status=1; } ;;
    *.cpp) [ -e "$stem.h" ] || { echo "$f: no $stem.h declares it"; status=1; } ;;
  esac
done
[ $status -eq 0 ] && echo "lumenctl layout: every source in a stage folder, headers named like their sources"
exit $status
