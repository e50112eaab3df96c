#!/usr/bin/env bash
# Fails when a tracked C or C++ file is not clang-format clean, or a tracked Android.bp
# is not as bpfmt (Debian's blueprint-tools) writes it.
set -euo pipefail
cd "$(dirname "$0")/.."
bad=0
while IFS= read -r f; do
  if ! clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "not clang-format clean: $f"
    bad=1
  fi
done < <(git ls-files '*.cpp' '*.h' '*.c')
while IFS= read -r f; do
  if [ -n "$(bpfmt -d "$f")" ]; then
    echo "not bpfmt clean: $f"
    bpfmt -d "$f"
    bad=1
  fi
done < <(git ls-files 'Android.bp' '*/Android.bp')
exit $bad
