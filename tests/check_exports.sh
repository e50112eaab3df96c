#!/bin/sh
# Fails when liblumen.so exports a name that its export list does not hold, and with
# --all also when a listed name is missing: the library exports exactly the list.
# $NM, when set, is the nm that reads the library (a cross build's own).
set -eu
nm=${NM:-nm}
all=0
if [ "${1:-}" = "--all" ]; then all=1; shift; fi
lib=$1
map=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sed -n '/global:/,/local:/p' "$map" | sed 's#/\*.*\*/##; s/global://; s/local:.*//' \
  | tr ' ;' '\n\n' | grep -E '^[a-z_0-9]+$' | sort -u > "$tmp/want"
"$nm" -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | grep -v -x LUMEN_1 | sort -u > "$tmp/have"
extra=$(comm -13 "$tmp/want" "$tmp/have")
missing=$(comm -23 "$tmp/want" "$tmp/have")
if [ -n "$extra" ]; then
  echo "exported but not in the export list:"; echo "$extra"; exit 1
fi
if [ "$all" = 1 ] && [ -n "$missing" ]; then
  echo "in the export list but not exported:"; echo "$missing"; exit 1
fi
echo "exports: $(wc -l < "$tmp/have") names, $(printf '%s' "$missing" | grep -c . || true) listed names not built"
