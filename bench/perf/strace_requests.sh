#!/bin/sh
# System calls per light request: the probe's steady run under strace -f (every thread),
# once with regular attribute files and once with /dev/null, then the calls between the
# markers of each request kind, divided by the number of requests.
#
#   bench/perf/strace_requests.sh <lumen_perf_probe> <out-dir> [count]
set -eu
PROBE=$1
OUT=$2
COUNT=${3:-2000}
mkdir -p "$OUT"
for files in regular devnull; do
    strace -f -qq -o "$OUT/strace_$files.txt" \
        "$PROBE" steady --files=$files --count=$COUNT >"$OUT/steady_$files.json" \
        2>"$OUT/steady_$files.log"
done
python3 "$(dirname "$0")/report.py" "$OUT" --count=$COUNT --only=syscalls
