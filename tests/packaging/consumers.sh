#!/usr/bin/env bash
# Installs the built library into a temporary prefix, checks the installed headers,
# builds outside consumers against it, against the shared and the static library (C
# with pkg-config, C++ and C with find_package), and runs each on a small simulated
# board. Usage: consumers.sh BUILD_DIR SOURCE_DIR
# A build for another CPU hands its toolchain over in the environment: LUMEN_CC and
# LUMEN_CFLAGS (the C compiler and its flags), LUMEN_TOOLCHAIN_FILE (for the CMake
# consumer), LUMEN_EMULATOR (the command prefix that runs the consumers) and LUMEN_NM
# (the nm that reads the target's library). Unset means the host's cc, no toolchain file,
# no emulator and the host's nm. LUMEN_BOARD_INCLUDE is the board's own header folder,
# if it has one.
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
# Each way a consumer builds, shared and static: pkg-config from C, find_package from C++
# and from C. The static pkg-config consumer links against a copy of the prefix without
# liblumen.so, as from a package that ships only the archive.
static_prefix=$work/static-prefix
cp -a "$prefix" "$static_prefix"
find "$static_prefix" -name 'liblumen.so*' -delete
pc_libdir=$(pkg-config --variable=libdir lumen)
"$cc" "${cflags[@]}" -std=c11 -Wall -Werror "$src/tests/packaging/consumer.c" \
      $(pkg-config --cflags --libs lumen) -Wl,-rpath,"$pc_libdir" -o "$work/consumer_c"
"$cc" "${cflags[@]}" -std=c11 -Wall -Werror "$src/tests/packaging/consumer.c" \
      $(PKG_CONFIG_LIBDIR=${static_prefix}${libdir#"$prefix"}/pkgconfig pkg-config --static --cflags --libs lumen) \
      -o "$work/consumer_c_static"

toolchain=()
if [ -n "${LUMEN_TOOLCHAIN_FILE:-}" ]; then
  # A cross toolchain searches packages only under its roots: the prefix is one.
  toolchain=(-DCMAKE_TOOLCHAIN_FILE="$LUMEN_TOOLCHAIN_FILE" -DCMAKE_FIND_ROOT_PATH="$prefix")
fi
cmake_consumer() {  # NAME LANG SOURCE LIB
  local dir=$work/src-$1
  mkdir -p "$dir"
  cp "$src/tests/packaging/$3" "$dir/"
  cp "$src/tests/packaging/CMakeLists.txt.in" "$dir/CMakeLists.txt"
  cmake -S "$dir" -B "$dir/build" -DCMAKE_PREFIX_PATH="$prefix" "${toolchain[@]}" \
        -DCONSUMER_LANG="$2" -DCONSUMER_SOURCE="$3" -DCONSUMER_LIB="$4" \
        -DCMAKE_BUILD_RPATH="$pc_libdir" >/dev/null
  cmake --build "$dir/build" >/dev/null
  cp "$dir/build/consumer" "$work/$1"
}
cmake_consumer consumer_cpp CXX consumer.cpp lumen
cmake_consumer consumer_cpp_static CXX consumer.cpp lumen_static
cmake_consumer consumer_c_cmake_static C consumer.c lumen_static
# The static ones hold the library: none may need liblumen.so.
for prog in consumer_c_static consumer_cpp_static consumer_c_cmake_static; do
  if "${LUMEN_READELF:-readelf}" -d "$work/$prog" | grep -q 'liblumen\.so'; then
    echo "$prog: linked against liblumen.so, not liblumen.a"; exit 1
  fi
done

# The installed headers are the library's (include/lumen/, but the host-only host.h) and
# the board's own (boards/NAME/include/lumen/, LUMEN_BOARD_INCLUDE), no others.
want=$( (cd "$src/include/lumen" && ls ./*.h | grep -v -x './host.h'
         if [ -n "${LUMEN_BOARD_INCLUDE:-}" ]; then (cd "$LUMEN_BOARD_INCLUDE/lumen" && ls ./*.h); fi) |
       sed 's#^\./##' | sort)
have=$(cd "$prefix/include/lumen" && ls ./*.h | sed 's#^\./##' | sort)
if [ "$want" != "$have" ]; then
  echo "installed headers differ from the library's and the board's:"
  diff <(echo "$want") <(echo "$have") || true
  exit 1
fi

# Every function an installed header declares is exported by the installed library: a
# declaration nobody exports compiles in a consumer and fails only when it links. GCC
# lists the declarations it read (-aux-info); another compiler skips this check. The work
# queue calls of lumen/work_queue.h are the exception the header states: on the device
# they are the platform's own library, so liblumen.so exports none of them.
nm=${LUMEN_NM:-nm}
for h in "$prefix"/include/lumen/*.h; do echo "#include <lumen/$(basename "$h")>"; done > "$work/all.c"
if "$cc" "${cflags[@]}" -std=c11 -fsyntax-only -I"$prefix/include" -aux-info "$work/decls.txt" \
     "$work/all.c" 2>/dev/null; then
  grep -F "/* $prefix/include/lumen/" "$work/decls.txt" | grep -v -e ' static ' -e '/work_queue\.h:' |
    sed -E 's/ *\(.*//; s/.*[ *]([a-z_0-9]+)$/\1/' | sort -u > "$work/declared"
  so=$(find "$prefix" -name 'liblumen.so' | head -n1)
  "$nm" -D --defined-only "$so" | awk '{print $3}' | sed 's/@.*//' | sort -u > "$work/exported"
  unexported=$(comm -23 "$work/declared" "$work/exported")
  if [ -n "$unexported" ]; then
    echo "declared in an installed header but not exported:"; echo "$unexported"; exit 1
  fi
  echo "headers: $(wc -l < "$work/declared") declared functions, all exported"
fi

# The consumers run on a tree of the board's LED class devices, which the C consumer reads
# from the descriptor, and light the board's notification light.
for prog in "$work"/consumer_c "$work"/consumer_c_static "$work"/consumer_cpp \
            "$work"/consumer_cpp_static "$work"/consumer_c_cmake_static; do
  root=$work/root-$(basename "$prog")
  "${emulator[@]}" "$work/consumer_c" devices | while read -r led attrs; do
    mkdir -p "$root/sys/class/leds/$led"
    for a in brightness $attrs; do printf 0 > "$root/sys/class/leds/$led/$a"; done
    # A standard LED class device: its maximum, and a trigger list without the timer.
    if [ -f "$root/sys/class/leds/$led/max_brightness" ]; then
      printf 255 > "$root/sys/class/leds/$led/max_brightness"
      printf '[none]' > "$root/sys/class/leds/$led/trigger"
    fi
  done
  mkdir -p "$root/data" "$root/dev/socket" "$root/sys/devices/virtual/input"
  LUMEN_ROOT=$root "${emulator[@]}" "$prog" 2>"$root.log"
  for led in $("${emulator[@]}" "$work/consumer_c" lit); do
    got=$(cat "$root/sys/class/leds/$led/brightness")
    if [ "$got" != 255 ]; then
      echo "$(basename "$prog"): $led brightness '$got', want 255"; cat "$root.log"; exit 1
    fi
  done
  echo "$(basename "$prog"): ok"
done
