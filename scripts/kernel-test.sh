#!/usr/bin/env bash
# Runs the kernel test group (tests/kernel, label kernel) against Debian's own Linux
# kernel in a virtual machine, where its fixtures make real LED class and input devices.
#   scripts/kernel-test.sh x86_64   the host build (build/), qemu-system-x86_64
#   scripts/kernel-test.sh armhf    the armhf build (build-armhf/, scripts/cross.sh armhf),
#                                   qemu-system-arm -M virt, a 32-bit ARM kernel
#   scripts/kernel-test.sh TARGET BOARD   the group built for another board of boards/,
#                                   in build-board-BOARD/ (x86_64; test-boards.sh makes it)
#                                   or build-armhf-board-BOARD/ (after cross.sh armhf)
# It installs what it lacks (qemu, busybox-static), fetches the kernel package with
# apt-get download and unpacks it with dpkg-deb -x under <build>/kernel/, installing
# nothing into the machine's boot. The VM boots from a busybox initramfs holding the
# modules, the test binary's libraries and a runner; the build directory is shared over
# 9p, and the runner writes each case's output and exit status there, one process per
# case. ctest then reads those results on the host and prints its closing line. Every
# device the tests make lives in the VM. A VM that hangs is killed by its pid after
# KERNEL_TEST_LIMIT seconds (default 240); a case that did not report fails.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

target=${1:-}
board=${2:-}
# The IIO light sensors: hid-sensor-als on a uhid sensor hub, tsl2772 on a uhid CP2112.
iio_modules=(hid_sensor_hub industrialio kfifo_buf industrialio_triggered_buffer
  hid_sensor_iio_common hid_sensor_trigger hid_sensor_als hid_cp2112 i2c_dev tsl2772)
limit=${KERNEL_TEST_LIMIT:-240}
case "$target" in
  x86_64)
    build=build
    kernel_pkg=linux-image-amd64
    qemu=(qemu-system-x86_64 -machine q35 -cpu max)
    console=ttyS0
    libdirs=(/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu)
    share_dev=virtio-9p-pci
    modules=(virtio_pci 9pnet_virtio 9p uhid hid-led uinput evdev "${iio_modules[@]}")
    ;;
  armhf)
    build=build-armhf
    kernel_pkg=linux-image-armmp:armhf
    qemu=(qemu-system-arm -M virt -cpu cortex-a15)
    console=ttyAMA0
    libdirs=(/usr/arm-linux-gnueabihf/lib)
    share_dev=virtio-9p-device
    modules=(virtio_mmio 9pnet_virtio 9p uhid hid-led uinput evdev "${iio_modules[@]}")
    ;;
  *) echo "usage: $0 x86_64|armhf [BOARD]" >&2; exit 2 ;;
esac
# The kernel, busybox and the accelerator probe are kept beside the default board's
# build; a board's own build gets only its initramfs and results.
cache=$PWD/$build/kernel
modules+=(hid-playstation ledtrig-timer ledtrig-pattern)
start=$(date +%s)

missing=()
command -v "${qemu[0]}" >/dev/null 2>&1 ||
  missing+=("$([ "$target" = x86_64 ] && echo qemu-system-x86 || echo qemu-system-arm)")
[ -x /bin/busybox ] || missing+=(busybox-static)
command -v readelf >/dev/null 2>&1 || missing+=(binutils)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  [ "$(id -u)" -eq 0 ] || { echo "not root: install ${missing[*]} first" >&2; exit 1; }
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The test binary: the host build from scripts/test.sh, the ARM one from cross.sh.
binary=$build/tests/kernel/test_kernel
if [ ! -x "$binary" ]; then
  if [ "$target" = x86_64 ]; then
    bash scripts/install-deps.sh
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j"$(nproc)" --target test_kernel
  else
    bash scripts/cross.sh armhf -- -R '^$'
  fi
fi
if [ -n "$board" ]; then
  # The group built for the board, with the default build's compiler set-up.
  base=$build
  if [ "$target" = x86_64 ]; then
    build=build-board-$board
    config=()
  else
    build=build-armhf-board-$board
    config=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/armhf.cmake"
            -DCMAKE_FIND_ROOT_PATH="$PWD/$base/gtest/prefix")
  fi
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEN_BENCH=OFF \
        -DLUMEN_BOARD="$board" "${config[@]}" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target test_kernel >/dev/null
  binary=$build/tests/kernel/test_kernel
fi
[ -x "$binary" ] || { echo "kernel-test: no $binary" >&2; exit 1; }

work=$PWD/$build/kernel
mkdir -p "$work" "$cache"
# ---- The kernel and, for armhf, busybox for ARM: Debian packages, unpacked here.
fetch() {  # fetch PACKAGE[:ARCH] DIR: the package and its first linux-image dependency
  local pkg=$1 dir=$2 arch=${1#*:} name real
  [ "$arch" = "$1" ] && arch=""
  name=${pkg%%:*}
  if [ ! -d "$dir" ]; then
    local tmp
    tmp=$(mktemp -d "$cache/fetch.XXXXXX")
    # The metapackage only names the versioned kernel package: fetch that one.
    real=$(apt-cache depends "$pkg" | awk '/Depends: linux-image-/ {print $2; exit}')
    real=${real:-$name}
    real=${real%%:*}
    (cd "$tmp" && apt-get download -q "$real${arch:+:$arch}" >/dev/null 2>&1)
    dpkg-deb -x "$tmp"/*.deb "$tmp/x"
    mv "$tmp/x" "$dir"
    rm -rf "$tmp"
  fi
}
if [ "$target" = armhf ]; then
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    dpkg --add-architecture armhf
    apt-get update -qq
  fi
  fetch busybox-static:armhf "$cache/busybox"
  busybox=$cache/busybox/bin/busybox
else
  busybox=/bin/busybox
fi
if [ ! -d "$cache/linux" ] && ! apt-cache show "$kernel_pkg" >/dev/null 2>&1; then
  apt-get update -qq
fi
fetch "$kernel_pkg" "$cache/linux"
kernel=$(ls "$cache"/linux/boot/vmlinuz-*)
moddir=$(ls -d "$cache"/linux/lib/modules/*)

# ---- The initramfs.
root=$work/initramfs
rm -rf "$root"
mkdir -p "$root"/{bin,lib,proc,sys,dev,tmp,share,mods}
cp "$busybox" "$root/bin/busybox"

# Modules and what each depends on, from its .modinfo (the package has no modules.dep),
# dependencies first.
declare -A ko_of=() loaded=()
while IFS= read -r f; do
  b=$(basename "$f" .ko)
  ko_of[${b//-/_}]=$f
done < <(find "$moddir" -name '*.ko')
order=()
add_module() {
  local name=${1//-/_} dep deps
  [ -n "${loaded[$name]:-}" ] && return 0
  loaded[$name]=1
  [ -n "${ko_of[$name]:-}" ] || { echo "kernel-test: module $1 not in the package" >&2; exit 1; }
  deps=$(readelf -p .modinfo "${ko_of[$name]}" | sed -n 's/.*depends=//p')
  for dep in ${deps//,/ }; do add_module "$dep"; done
  cp "${ko_of[$name]}" "$root/mods/$name.ko"
  order+=("$name")
}
for m in "${modules[@]}"; do
  # A driver built into this kernel needs no module.
  if grep -q "/${m}.ko\$\|/${m//_/-}.ko\$" "$moddir/modules.builtin"; then continue; fi
  add_module "$m"
done
printf '%s\n' "${order[@]}" >"$root/mods/order"

# The test binary's libraries, by their DT_NEEDED, with the program interpreter.
find_lib() {
  local d
  for d in "${libdirs[@]}"; do [ -e "$d/$1" ] && { echo "$d/$1"; return; }; done
  echo "kernel-test: library $1 not found" >&2
  exit 1
}
declare -A have_lib=()
add_libs() {
  local lib path
  for lib in $(readelf -d "$1" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
    [ -n "${have_lib[$lib]:-}" ] && continue
    have_lib[$lib]=1
    path=$(find_lib "$lib")
    cp -L "$path" "$root/lib/$lib"
    add_libs "$path"
  done
}
add_libs "$binary"
interp=$(readelf -l "$binary" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
mkdir -p "$root$(dirname "$interp")"
cp -L "$(find_lib "$(basename "$interp")")" "$root$interp"

cat >"$root/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
echo "kernel-test: booted in \$(cut -d' ' -f1 /proc/uptime) s"
grep -q kernel_test_probe /proc/cmdline && poweroff -f
for m in \$(cat /mods/order); do
  insmod /mods/\$m.ko || echo "kernel-test: insmod \$m failed"
done
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 build /share ||
  echo "kernel-test: no share"
out=/share/kernel/results
export LD_LIBRARY_PATH=/lib LUMEN_REAL_KERNEL=1 TMPDIR=/tmp
cd /share/tests/kernel
./test_kernel --gtest_list_tests | awk '/^[^ ]/ {s=\$1} /^  / {print s \$1}' >/tmp/cases
n=0
while read -r case; do
  n=\$((n + 1))
  timeout 60 ./test_kernel --gtest_filter="\$case" >\$out/\$n.log 2>&1
  echo \$? >\$out/\$n.rc
  echo "\$case" >\$out/\$n.name
done </tmp/cases
echo \$n >\$out/count
echo "kernel-test: \$n cases ran, \$(cut -d' ' -f1 /proc/uptime) s after boot"
sync
cd /
umount /share
poweroff -f
EOF
chmod +x "$root/init"
initrd=$work/initramfs.cpio.gz
(cd "$root" && find . | /bin/busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$initrd"

# ---- Boot. KVM only when a probe boot works: on some machines /dev/kvm is a hypervisor
# this kernel does not boot on.
results=$work/results
rm -rf "$results"
mkdir -p "$results"
accel=tcg
boot() {  # boot ACCEL LIMIT LOG [APPEND]: 0 when the VM powered itself off in time
  # qemu pauses rather than exits on some faults: timeout kills it by its pid.
  timeout --signal=KILL "$2" "${qemu[@]}" -accel "$1" -smp 2 -m 512 -nographic -no-reboot \
    -kernel "$kernel" -initrd "$initrd" -append "console=$console panic=-1 quiet ${4:-}" \
    -fsdev "local,id=build,path=$PWD/$build,security_model=none" \
    -device "$share_dev,fsdev=build,mount_tag=build" </dev/null >"$3" 2>&1
}
# The probe's answer is kept beside the kernel: a hypervisor that hangs costs its whole
# limit, once.
if [ -w /dev/kvm ] && [ "$target" = x86_64 ]; then
  if [ ! -f "$cache/accel" ]; then
    if (boot kvm 20 "$cache/probe.log" kernel_test_probe) 2>/dev/null &&
       grep -q "kernel-test: booted" "$cache/probe.log"; then
      echo kvm >"$cache/accel"
    else
      echo tcg >"$cache/accel"
    fi
  fi
  accel=$(cat "$cache/accel")
fi
echo "kernel-test: $target, $accel, $(basename "$kernel"), ${#order[@]} modules"
boot_start=$(date +%s)
boot "$accel" "$limit" "$work/console.log" || true
boot_end=$(date +%s)
grep -ao 'kernel-test:.*' "$work/console.log" || true
if [ ! -f "$results/count" ]; then
  echo "kernel-test: the VM did not report (console: $work/console.log)" >&2
  tail -n 30 "$work/console.log" >&2
  exit 1
fi

# ---- One ctest test per case, from what the VM wrote.
{
  for rc in "$results"/*.rc; do
    n=$(basename "$rc" .rc)
    printf 'add_test("kernel.%s" sh -c "cat %s.log; exit $(cat %s.rc)")\n' \
      "$(cat "$results/$n.name")" "$n" "$n"
  done
  printf 'set_directory_properties(PROPERTIES LABELS kernel)\n'
} >"$results/CTestTestfile.cmake"
expected=$(cat "$results/count")
echo "kernel-test: VM ran $expected cases in $((boot_end - boot_start)) s"
status=0
ctest --test-dir "$results" --output-on-failure || status=$?
reported=$(find "$results" -name '*.rc' | wc -l)
if [ "$expected" -eq 0 ] || [ "$reported" -ne "$expected" ]; then
  echo "kernel-test: $reported of $expected cases reported" >&2
  status=1
fi
echo "kernel-test: $target: $(($(date +%s) - start)) s in all"
exit $status
