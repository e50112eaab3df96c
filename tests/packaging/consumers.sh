#!/usr/bin/env bash
# Installs the built library into a temporary prefix, builds two outside consumers
# against it (C with pkg-config, C++ with find_package) and runs them on a small
# simulated board. Usage: consumers.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
work=$(mktemp -d /tmp/lumen-pkg.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

libdir=$(dirname "$(find "$prefix" -name lumen.pc | head -n1)")/..
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -std=c11 -Wall -Werror "$src/tests/packaging/consumer.c" $(pkg-config --cflags --libs lumen) \
   -Wl,-rpath,"$(pkg-config --variable=libdir lumen)" -o "$work/consumer_c"

mkdir -p "$work/cpp"
cp "$src/tests/packaging/consumer.cpp" "$work/cpp/"
cp "$src/tests/packaging/CMakeLists.txt.in" "$work/cpp/CMakeLists.txt"
cmake -S "$work/cpp" -B "$work/cpp/build" -DCMAKE_PREFIX_PATH="$prefix" \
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
  LUMEN_ROOT=$root "$prog" 2>"$root.log"
  got=$(cat "$root/sys/class/leds/red/brightness")
  if [ "$got" != 255 ]; then
    echo "$(basename "$prog"): red brightness '$got', want 255"; cat "$root.log"; exit 1
  fi
  echo "$(basename "$prog"): ok"
done
