#!/bin/sh
# Light requests of two builds side by side: the side-by-side benchmark (library against
# the bare writes, interleaved batches in one process) and the no-change request, run
# alternately by a "before" and an "after" build of lumen_perf, on /dev/null links and on
# regular files, for a number of rounds. Each round runs each build once per kind of
# file, in an order that alternates from round to round, so that the machine's drift
# hits both builds alike; report.py --only=compare prints the medians over the rounds.
#
#   bench/perf/compare_requests.sh <before lumen_perf> <after lumen_perf> <out-dir> [rounds]
set -eu
BEFORE=$1
AFTER=$2
OUT=$3
ROUNDS=${4:-7}
MIN_TIME=${LUMEN_PERF_MIN_TIME:---benchmark_min_time=0.5}
mkdir -p "$OUT/compare"
rm -f "$OUT"/compare/*.json
FILTER='^(side_by_side/|light/[a-z]+/nochange/library)'

run() { # label binary files round
    "$2" --files=$3 $MIN_TIME --benchmark_filter="$FILTER" --benchmark_out_format=json \
        --benchmark_out="$OUT/compare/$1_$3_$4.json" >/dev/null 2>>"$OUT/compare/$1.log"
}

r=1
while [ $r -le "$ROUNDS" ]; do
    for files in devnull regular; do
        if [ $((r % 2)) = 1 ]; then
            run before "$BEFORE" $files $r
            run after "$AFTER" $files $r
        else
            run after "$AFTER" $files $r
            run before "$BEFORE" $files $r
        fi
    done
    echo "round $r of $ROUNDS: load $(cut -d' ' -f1-3 /proc/loadavg)" >>"$OUT/compare/rounds.txt"
    r=$((r + 1))
done
python3 "$(dirname "$0")/report.py" "$OUT" --only=compare
