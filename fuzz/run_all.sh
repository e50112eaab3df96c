#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz/<name>_fuzz.cpp) with clang and runs each one.
#
#   fuzz/run_all.sh            long run: each target for $LUMEN_FUZZ_SECONDS (default 600)
#   fuzz/run_all.sh --brief    each target for about 20 s (what CI runs)
#
# Seeds are read from fuzz/corpus/<name>/ (or fuzz/corpus/<name>_fuzz/); what the fuzzer
# finds goes to <build>/corpus/<name>/ so the source tree stays clean, and crash inputs to
# <build>/artifacts/. The build directory is build-fuzz at the top of the tree unless
# $LUMEN_FUZZ_BUILD names another. Exits non-zero when any target fails to build, crashes,
# leaks or trips a sanitizer.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/.." && pwd)"
build="${LUMEN_FUZZ_BUILD:-$top/build-fuzz}"

seconds="${LUMEN_FUZZ_SECONDS:-600}"
case "${1:-}" in
  --brief) seconds=20 ;;
  "") ;;
  *) echo "usage: $0 [--brief]" >&2; exit 2 ;;
esac

shopt -s nullglob
sources=("$here"/*_fuzz.cpp)
if [ ${#sources[@]} -eq 0 ]; then
  echo "no fuzz targets in $here"
  exit 0
fi
targets=()
for src in "${sources[@]}"; do
  targets+=("$(basename "$src" .cpp)")
done

bash "$top/scripts/install-deps.sh" || exit 1
mkdir -p "$build"
# UBSan findings must stop the run like any crash, whatever the compile flags allow.
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMEN_FUZZ=ON -DLUMEN_TESTS=OFF -DLUMEN_BENCH=OFF \
  -DCMAKE_C_FLAGS="-fno-sanitize-recover=undefined" \
  -DCMAKE_CXX_FLAGS="-fno-sanitize-recover=undefined" >"$build/configure.log" 2>&1 || {
  cat "$build/configure.log" >&2
  echo "fuzz: configure failed" >&2
  exit 1
}
if ! cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"; then
  echo "fuzz: build failed" >&2
  exit 1
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

failed=()
for t in "${targets[@]}"; do
  name="${t%_fuzz}"
  work="$build/corpus/$name"
  artifacts="$build/artifacts"
  mkdir -p "$work" "$artifacts"
  seeds=()
  for d in "$here/corpus/$name" "$here/corpus/$t"; do
    [ -d "$d" ] && seeds+=("$d")
  done
  echo "fuzz: $t for ${seconds}s"
  if "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$t-" \
      "$work" "${seeds[@]}" >"$build/$t.log" 2>&1; then
    tail -n 12 "$build/$t.log" | grep -E '^stat::(number_of_executed_units|peak_rss_mb)' || true
    echo "fuzz: $t ok"
  else
    tail -n 60 "$build/$t.log" >&2
    echo "fuzz: $t FAILED (log: $build/$t.log)" >&2
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failed targets: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} target(s) ok"
