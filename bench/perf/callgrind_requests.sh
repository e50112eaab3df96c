#!/bin/sh
# Instructions per light request: the probe's steady run under callgrind, /dev/null
# attributes; the probe dumps the counters once per request kind (rgb, blink,
# backlight, nochange), and each dump is annotated by itself and with callees.
#
#   bench/perf/callgrind_requests.sh <lumen_perf_probe> <out-dir> [count]
set -eu
PROBE=$1
OUT=$2
COUNT=${3:-2000}
mkdir -p "$OUT/callgrind"
rm -f "$OUT"/callgrind/callgrind.out*
valgrind --tool=callgrind --callgrind-out-file="$OUT/callgrind/callgrind.out" \
    "$PROBE" steady --files=devnull --count=$COUNT >"$OUT/callgrind/steady.json" \
    2>"$OUT/callgrind/valgrind.log"
for f in "$OUT"/callgrind/callgrind.out.[0-9]*; do
    callgrind_annotate --threshold=100 --inclusive=no "$f" >"$f.self.txt" 2>/dev/null
    callgrind_annotate --threshold=100 --inclusive=yes "$f" >"$f.inclusive.txt" 2>/dev/null
done
python3 "$(dirname "$0")/report.py" "$OUT" --count=$COUNT --only=callgrind
