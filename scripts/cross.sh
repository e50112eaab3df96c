#!/usr/bin/env bash
# Builds and tests liblumen for one of the device's targets.
#   scripts/cross.sh armhf     32-bit ARM (the phone) in build-armhf/
#   scripts/cross.sh aarch64   64-bit ARM (newer devices) in build-aarch64/
#   scripts/cross.sh android   this machine's CPU, with Android's own liblog and
#                              libcutils in place of the host log and socket layer,
#                              in build-android/
# The ARM builds use Debian's cross compilers and run the whole suite under qemu-user
# (no binfmt registration needed); GoogleTest is built once per target from Debian's
# googletest sources into build-<target>/gtest/. Google Benchmark is not built for the
# targets (Debian has no cross package of it), so the benchmarks are left out there.
# Extra arguments after -- go to ctest (for instance -- -L platform).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

target=${1:-}
shift || true
ctest_args=()
if [ "${1:-}" = "--" ]; then
  shift
  ctest_args=("$@")
fi

case "$target" in
  armhf) triple=arm-linux-gnueabihf; qemu=qemu-arm ;;
  aarch64) triple=aarch64-linux-gnu; qemu=qemu-aarch64 ;;
  android) triple=""; qemu="" ;;
  *) echo "usage: $0 armhf|aarch64|android [-- ctest args]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh
missing=()
if [ -n "$triple" ]; then
  command -v "$triple-g++" >/dev/null 2>&1 || missing+=("g++-$triple")
  command -v "$qemu" >/dev/null 2>&1 || missing+=(qemu-user)
  [ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
else
  [ -f /usr/include/android/android/log.h ] || missing+=(android-liblog-dev)
  [ -f /usr/include/android/cutils/sockets.h ] || missing+=(android-libcutils-dev)
fi
install_missing "${missing[@]}"

dir=build-$target
jobs=$(nproc)
start=$(date +%s)
config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEN_BENCH=OFF)
if [ -n "$triple" ]; then
  toolchain=$PWD/cmake/toolchains/$target.cmake
  gtest=$PWD/$dir/gtest
  if [ ! -f "$gtest/prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    echo "building GoogleTest for $target into $gtest"
    cmake -S /usr/src/googletest -B "$gtest/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
          -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$gtest/prefix" \
          -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_POSITION_INDEPENDENT_CODE=ON >/dev/null
    cmake --build "$gtest/build" -j"$jobs" >/dev/null
    cmake --install "$gtest/build" >/dev/null
  fi
  config+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$gtest/prefix")
else
  config+=(-DLUMEN_PLATFORM_LIBS=android)
fi
cmake -S . -B "$dir" "${config[@]}" >/dev/null
cmake --build "$dir" -j"$jobs"
built=$(date +%s)
echo "$target: built in $((built - start)) s"

if [ "$target" = android ]; then
  # Tests that read the log in-process need the host log sink: only the ones that do
  # not run here (label android_libs).
  ctest_args=(-L android_libs "${ctest_args[@]}")
fi
ctest --test-dir "$dir" -j"$jobs" --output-on-failure "${ctest_args[@]}"
echo "$target: tests ran in $(($(date +%s) - built)) s"
