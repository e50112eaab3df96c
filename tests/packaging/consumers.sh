#!/usr/bin/env bash
# Installs the built library into a temporary prefix, builds two outside consumers
# against it (C with pkg-config, C++ with find_package) and runs them on a small
# simulated board. Usage: consumers.sh BUILD_DIR SOURCE_DIR
# A build for another CPU hands its toolchain over in the environment: LUMEN_CC and
# LUMEN_CFLAGS (the C compiler and its flags), LUMEN_TOOLCHAIN_FILE (for the CMake
# consumer) and LUMEN_EMULATOR (the command prefix that runs the consumers). Unset
# means the host's cc, no toolchain file and no emulator.
set -euo pipefail
build=$1
src=$2
work=$(mktemp -d /tmp/lumen-pkg.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

libdir=$(dirname "$(find "$prefix" -name lumen.pc | head -n1)")/..
# Only the installed copy's .pc files: none of the host's packages may leak into a
# consumer built for the target. The prefix is an absolute host path, so no sysroot is
# put in front of what pkg-config prints.
export PKG_CONFIG_LIBDIR=$libdir/pkgconfig
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
cc=${LUMEN_CC:-cc}
read -r -a cflags <<< "${LUMEN_CFLAGS:-}"
read -r -a emulator <<< "${LUMEN_EMULATOR:-}"
"$cc" "${cflags[@]}" -std=c11 -Wall -Werror "$src/tests/packaging/consumer.c" \
      $(pkg-config --cflags --libs lumen) \
      -Wl,-rpath,"$(pkg-config --variable=libdir lumen)" -o "$work/consumer_c"

mkdir -p "$work/cpp"
cp "$src/tests/packaging/consumer.cpp" "$work/cpp/"
cp "$src/tests/packaging/CMakeLists.txt.in" "$work/cpp/CMakeLists.txt"
toolchain=()
if [ -n "${LUMEN_TOOLCHAIN_FILE:-}" ]; then
  # A cross toolchain searches packages only under its roots: the prefix is one.
  toolchain=(-DCMAKE_TOOLCHAIN_FILE="$LUMEN_TOOLCHAIN_FILE" -DCMAKE_FIND_ROOT_PATH="$prefix")
fi
cmake -S "$work/cpp" -B "$work/cpp/build" -DCMAKE_PREFIX_PATH="$prefix" "${toolchain[@]}" \
      -DCMAKE_BUILD_RPATH="$(pkg-config --variable=libdir lumen)" >/dev/null
cmake --build "$work/cpp/build" >/dev/null

for prog in "$work/consumer_c" "$work/cpp/build/consumer_cpp"; do
  root=$work/root-$(basename "$prog")
  for led in red green blue lcd-backlight; do
    mkdir -p "$root/sys/class/leds/$led"
    for a in brightness pattern als_enable; do printf 0 > "$root/sys/class/leds/$led/$a"; done
  done
  for led in qm47-led0 qm47-led1 qm47-led2; do
    mkdir -p "$root/sys/class/leds/$led"; printf 0 > "$root/sys/class/leds/$led/brightness"
  done
  mkdir -p "$root/data" "$root/dev/socket" "$root/sys/devices/virtual/input"
  LUMEN_ROOT=$root "${emulator[@]}" "$prog" 2>"$root.log"
  got=$(cat "$root/sys/class/leds/red/brightness")
  if [ "$got" != 255 ]; then
    echo "$(basename "$prog"): red brightness '$got', want 255"; cat "$root.log"; exit 1
  fi
  echo "$(basename "$prog"): ok"
done
