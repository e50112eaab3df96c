#!/bin/sh
# lumenctl built for the mainline board: `show` lists the board's six outputs and its
# IIO light sensor, `set` reaches the LED class attributes of its simulated tree, and
# `lux` reaches the display and the keys through the sensor.
# Usage: check_lumenctl.sh LUMENCTL
set -eu
ctl=$1
fail() { echo "FAIL: $*"; echo "$out"; exit 1; }

out=$("$ctl" show)
for output in notify_red notify_green notify_blue battery_led keys backlight; do
  echo "$out" | grep -q "^$output " || fail "show: no output $output"
done
echo "$out" | grep -q '^light sensor *iio_als (IIO)' || fail "show: no IIO light sensor"
out=$("$ctl" --sensor none show)
echo "$out" | grep -q '^light sensor *none$' || fail "show --sensor none: a sensor"
# What the LED class driver found: the device, its maximum, its channel and triggers.
echo "$out" | grep -q '^notify:red:indicator *notify_red *255 *red *timer ' ||
  fail "show: no LED class device of notify_red"
echo "$out" | grep -q '^lcd-backlight *backlight *255 *white ' || fail "show: no LED class backlight"

out=$("$ctl" set notifications 0xff102030)
for want in "notify_red *brightness 16" "notify_green *brightness 32" "notify_blue *brightness 48"; do
  echo "$out" | grep -q "$want" || fail "set notifications: no '$want'"
done
out=$("$ctl" set notifications 0xff0000ff --flash 500,500 --hw)
for want in "notify_blue *trigger timer" "notify_blue *delay_on 500" "notify_blue *delay_off 500"; do
  echo "$out" | grep -q "$want" || fail "set notifications --hw: no '$want'"
done
out=$(printf 'set backlight 0xff808080\nwait 1000\nshow\n' | "$ctl" run -)
echo "$out" | grep -q '^backlight *128 ' || fail "set backlight: backlight not at 128"
echo "$out" | grep -q '^lights lit *backlight' || fail "set backlight: not lit"
out=$(printf 'set backlight 0xffc0c0c0 --als\nset buttons 0xffffffff\nlux 40\nwait 3000\nshow\n' | "$ctl" run -)
echo "$out" | grep -q '^keys *255 ' || fail "lux 40: keys not lit"
dim=$(echo "$out" | sed -n 's/^backlight *\([0-9]*\) .*/\1/p')
out=$(printf 'set backlight 0xffc0c0c0 --als\nset buttons 0xffffffff\nlux 3000\nwait 5000\nshow\n' | "$ctl" run -)
echo "$out" | grep -q '^keys *0 ' || fail "lux 3000: keys not dark"
bright=$(echo "$out" | sed -n 's/^backlight *\([0-9]*\) .*/\1/p')
[ "${bright:-0}" -gt "${dim:-0}" ] || fail "lux 3000: backlight $bright not above $dim at 40 lux"
echo "lumenctl on the mainline board: show and set pass"

# A display whose LED has the pattern trigger: its fade goes to the kernel, and the
# timeline shows the pattern whole, blanks and all.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
"$ctl" sim "$root" --sensor none >/dev/null
bl=$root/sys/class/leds/lcd-backlight
printf '[none] timer pattern\n' >"$bl/trigger"
printf '\n' >"$bl/pattern"
printf -- '-1\n' >"$bl/repeat"
out=$(printf 'set backlight 0xff808080\nshow\n' | "$ctl" --root "$root" --clock manual run -)
echo "$out" | grep -q 'backlight *pattern 0 300 128 0$' || fail "kernel fade: no pattern in the timeline"
echo "$out" | grep -q '^backlight .*kernel fade' || fail "kernel fade: show does not tell it"
echo "lumenctl on the mainline board: a fade handed to the kernel is shown"
