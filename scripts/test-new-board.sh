#!/usr/bin/env bash
# A new board is a folder, and the suite asks it for what it has rather than for mini's
# shape. This makes a temporary boards/NAME/ from a copy of boards/mini/ (every "mini" in
# its files and file names becomes NAME) and gives it another shape by a few edits of its
# own: a display backlight and one white notification LED, no RGB LED and no hardware
# blink. It configures with -DLUMEN_BOARD=NAME, builds the library, lumenctl, the whole
# suite and the board's own tests, runs them, `lumenctl show` and `lumenctl demo`, and
# checks that nothing outside the new folder changed in the source tree. The folder and
# the build are removed afterwards, whatever happens.
#   scripts/test-new-board.sh [NAME]   (default: a name of its own)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

name=${1:-white$$}
if ! [[ $name =~ ^[a-z][a-z0-9_]*$ ]] || [ -e "boards/$name" ]; then
  echo "new board: '$name' is not a free lower-case name under boards/" >&2
  exit 2
fi
build=$(mktemp -d "${TMPDIR:-/tmp}/lumen-board-$name.XXXXXX")
out=$build/demo
cleanup() {
  rm -rf "$top/boards/$name" "$build"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# What the tree looks like before, so that the check below sees only what the new board
# changed (the developer's own changes in progress are theirs).
before=$(git status --porcelain --untracked-files=all)

echo "== new board $name: mini's folder, with one white LED in place of its RGB LED"
dir=boards/$name
cp -r boards/mini "$dir"
upper=$(echo "$name" | tr '[:lower:]' '[:upper:]')
capital=$(echo "${name:0:1}" | tr '[:lower:]' '[:upper:]')${name:1}
find "$dir" -depth -name '*mini*' | while read -r f; do
  mv "$f" "$(dirname "$f")/$(basename "$f" | sed "s/mini/$name/g")"
done
find "$dir" -type f -exec sed -i -e "s/mini/$name/g" -e "s/Mini/$capital/g" \
  -e "s/MINI/$upper/g" {} +

# replace FILE FIRST LAST: the lines from the one matching FIRST to the next matching
# LAST (extended regular expressions) give way to standard input.
replace() {
  local file=$1 first=$2 last=$3 text
  text=$(mktemp)
  cat >"$text"
  grep -Eq "$first" "$file" || { echo "new board: no '$first' in $file" >&2; exit 1; }
  sed -E -i -e "/$first/,/$last/{/$last/r $text" -e 'd}' "$file"
  rm -f "$text"
}

# The board's one table: a white LED on one bank, fed by "notifications" over nothing
# else, and the backlight; no sensor, no keys, no display mode.
replace "$dir/board_table.h" '^\/\/ ---- outputs' '^\/\/ ---- end' <<'EOF'
// ---- outputs, in the order of their first link row
enum Output : int { kWhite, kLcdBl, kOutputCount };
constexpr lumen_board_output kOutputs[kOutputCount] = {
    {"white_led", "notification LED, white", "#9e9e9e", 0, kBankAttrs, 1, {"white"}},
    {"lcd_bl", "display backlight", "#f9a825", 0, kBankAttrs, 1, {"lcd-backlight"}},
};

// ---- lights, in registration order
constexpr light_fact kLights[] = {
    {"notifications", 0, 0},
    // The display backlight falls faster than it rises, so switching off feels immediate.
    {"backlight", 300, 100},
};

// ---- link rows
constexpr link_fact kLinks[] = {
    {kWhite, "notifications", "white", 0},
    {kLcdBl, "backlight", "white", 0},
};
// ---- end
EOF
replace "$dir/descriptor.cpp" '^const char kDemo' ';$' <<'EOF'
const char kDemo[] =
    "phase a slow blink, run by the library\n"
    "set notifications 0xffffffff --flash 500,1000\n"
    "wait 1500\n"
    "phase backlight: software fade up\n"
    "set backlight 0xffc0c0c0\n"
    "wait 800\n"
    "phase screen off\n"
    "set backlight 0\n"
    "set notifications 0\n"
    "wait 400\n";
EOF
# Its own tests: what mini's say of its RGB LED, and mini's recorded golden figures, do
# not hold here.
rm -rf "${dir:?}/tests"/*
cat >"$dir/tests/CMakeLists.txt" <<EOF
lumen_add_test(NAME test_board_$name AREAS \${LUMEN_AREAS} SOURCES ${name}_test.cpp
               LABELS board_$name)
EOF
cat >"$dir/tests/${name}_test.cpp" <<'EOF'
// The white-LED board's lights reach its two banks. One process per case.
#include <gtest/gtest.h>

#include "lumen/leds.h"
#include "lumen_test.h"

namespace lumen::test {
namespace {

class WhiteBoardTest : public LumenTest {};

TEST_F(WhiteBoardTest, LightsReachTheirBanks) {
    tree().make_board({});
    leds_core_init();
    light_state_t s = state_of(0xFF808080u);
    ASSERT_EQ(set_led("notifications", &s), 0);
    EXPECT_EQ(read("/sys/class/leds/white/brightness"), "128");
    ASSERT_EQ(set_led("backlight", &s), 0);
    advance_ms(1000);
    EXPECT_EQ(read("/sys/class/leds/lcd-backlight/brightness"), "128");
}

}  // namespace
}  // namespace lumen::test
EOF

jobs=${LUMEN_JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEN_BOARD="$name" \
      -DLUMEN_BENCH=OFF >"$build/configure.log" || {
  cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" -j"$jobs" --output-on-failure
"$build/tools/lumenctl" show
# Checked before the tour too, so that a tour that fails does not hide it.
outside_unchanged() {
  local after
  after=$(git status --porcelain --untracked-files=all | grep -v -F " boards/$name/" || true)
  if [ "$before" != "$after" ]; then
    echo "new board $name: files outside boards/$name/ changed:"
    diff <(echo "$before") <(echo "$after") || true
    exit 1
  fi
}
outside_unchanged
mkdir -p "$out"
"$build/tools/lumenctl" demo --out "$out"
outside_unchanged
echo "new board $name: built, tested, shown and toured from its folder alone"
