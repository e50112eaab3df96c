#!/usr/bin/env bash
# Configures, builds and runs the whole test suite.
#   scripts/test.sh                      normal build in build/
#   scripts/test.sh --sanitize address   ASan+UBSan build in build-address/
#   scripts/test.sh --sanitize thread    TSan build in build-thread/
# Extra arguments after -- go to ctest (for instance -- -L platform).
set -euo pipefail
cd "$(dirname "$0")/.."

san=""
ctest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) san=$2; shift 2 ;;
    --) shift; ctest_args=("$@"); break ;;
    *) echo "usage: $0 [--sanitize address|thread] [-- ctest args]" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh
dir=build${san:+-$san}
jobs=$(nproc)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEN_SANITIZE="$san" >/dev/null
cmake --build "$dir" -j"$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:atexit_sleep_ms=0}
ctest --test-dir "$dir" -j"$jobs" --output-on-failure "${ctest_args[@]}"
