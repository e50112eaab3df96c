#!/bin/sh
# lumenctl built for the mini board: `show` lists the board's four outputs and no
# sensor, and `set` reaches the LED class attributes of the board's banks.
# Usage: check_lumenctl.sh LUMENCTL
set -eu
ctl=$1
fail() { echo "FAIL: $*"; echo "$out"; exit 1; }

out=$("$ctl" show)
for output in rgb_red rgb_green rgb_blue lcd_bl; do
  echo "$out" | grep -q "^$output " || fail "show: no output $output"
done
echo "$out" | grep -q '^light sensor *none$' || fail "show: a sensor on a board without one"
echo "$out" | grep -q 'qm47\|lm3533' && fail "show: another board's output"

out=$("$ctl" set notifications 0xff102030)
for want in "rgb_red *brightness 16" "rgb_green *brightness 32" "rgb_blue *brightness 48"; do
  echo "$out" | grep -q "$want" || fail "set notifications: no '$want'"
done
out=$(printf 'set backlight 0xff808080\nwait 1000\nshow\n' | "$ctl" run -)
echo "$out" | grep -q '^lcd_bl *128 ' || fail "set backlight: lcd_bl not at 128"
echo "$out" | grep -q '^lights lit *backlight' || fail "set backlight: not lit"
echo "lumenctl on the mini board: show and set pass"
