#!/bin/sh
# Runs every performance measurement of liblumen and prints the table of figures and
# budgets (docs/performance.md explains each one).
#
#   bench/run_all.sh [build-dir] [out-dir]
#
# build-dir defaults to build-perf beside this script's source tree and is configured
# (RelWithDebInfo, no sanitizer) when it does not exist yet; out-dir defaults to
# <build-dir>/perf-results. Raw results stay there: Google Benchmark JSON, strace and
# callgrind output, one JSON line per probe run, the library's log, and table.md.
#
# LUMEN_PERF_QUICK=1 shortens every run (for checking the scripts, not for figures).
# LUMEN_PERF_BEFORE=<build-dir> names a build of other code to compare with (for
# instance main's, from a temporary git worktree): its lumen_perf is built there and run
# in turns with this build's (bench/perf/compare_requests.sh), so the table gets the
# request ratios of both; and its lumen_perf_probe (built there with this checkout's
# bench/perf/probe.cpp) runs right before this build's in each timer run.
# Needs strace, valgrind (callgrind_annotate) and python3. The timer run with load
# starts one spinning process per core for a bounded time and kills them afterwards.
set -eu

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SRC/build-perf}
OUT=${2:-$BUILD/perf-results}
QUICK=${LUMEN_PERF_QUICK:-0}
BEFORE=${LUMEN_PERF_BEFORE:-}

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" --target lumen_perf lumen_perf_probe >/dev/null
PERF="$BUILD/bench/lumen_perf"
PROBE="$BUILD/bench/lumen_perf_probe"

rm -rf "$OUT"
mkdir -p "$OUT"

if [ "$QUICK" = 1 ]; then
    MIN_TIME=--benchmark_min_time=0.05
    COUNT=200
    TIMER_S=4
    IDLE_S=3
    STARTS=3
else
    MIN_TIME=--benchmark_min_time=0.5
    COUNT=2000
    TIMER_S=30
    IDLE_S=10
    STARTS=15
fi

{
    echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "commit: $(git -C "$SRC" rev-parse --short HEAD 2>/dev/null || echo unknown)"
    echo "kernel: $(uname -srm)"
    echo "cpu: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) online"
    echo "memory: $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
    echo "virtualisation: $(lscpu | sed -n 's/^Hypervisor vendor:[[:space:]]*//p') hypervisor, $(systemd-detect-virt 2>/dev/null || echo unknown) container"
    echo "load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "compiler: $(c++ --version | head -1)"
    echo "tmpfs: /dev/shm"
} >"$OUT/machine.txt"

step() {
    echo "== $*" >&2
}

step "light requests and fan-out, regular files"
"$PERF" --files=regular $MIN_TIME --benchmark_out_format=json \
    --benchmark_out="$OUT/bench_regular.json" >"$OUT/bench_regular.txt" 2>"$OUT/bench_regular.log"
step "light requests, /dev/null"
"$PERF" --files=devnull $MIN_TIME --benchmark_filter='^(light|side_by_side)/' \
    --benchmark_out_format=json --benchmark_out="$OUT/bench_devnull.json" \
    >"$OUT/bench_devnull.txt" 2>"$OUT/bench_devnull.log"

if [ -n "${LUMEN_PERF_BEFORE:-}" ]; then
    step "light requests, before ($LUMEN_PERF_BEFORE) and after, in turns"
    cmake --build "$LUMEN_PERF_BEFORE" --target lumen_perf >/dev/null
    if [ "$QUICK" = 1 ]; then ROUNDS=2; else ROUNDS=15; fi
    LUMEN_PERF_MIN_TIME=$MIN_TIME "$SRC/bench/perf/compare_requests.sh" \
        "$LUMEN_PERF_BEFORE/bench/lumen_perf" "$PERF" "$OUT" $ROUNDS >/dev/null
fi

step "a bare write at call depths 0 to 24"
for i in 1 2 3 4 5; do
    "$PROBE" depth >>"$OUT/depth.json" 2>>"$OUT/depth.log"
done

step "system calls and heap calls per request"
"$SRC/bench/perf/strace_requests.sh" "$PROBE" "$OUT" $COUNT >/dev/null

step "instructions per request (callgrind)"
"$SRC/bench/perf/callgrind_requests.sh" "$PROBE" "$OUT" $COUNT >/dev/null

# The backlight fades 720 ms each way in 36 steps of 20 ms (as long as the key
# backlight's fades), while "button_2" blinks in software; see docs/performance.md.
timers() {
    name=$1
    shift
    if [ -n "$BEFORE" ]; then
        "$BEFORE/bench/lumen_perf_probe" timers --seconds=$TIMER_S --fade-ms=720 "$@" \
            >"$OUT/${name}_before.json" 2>"$OUT/${name}_before.log"
    fi
    "$PROBE" timers --seconds=$TIMER_S --fade-ms=720 "$@" >"$OUT/$name.json" 2>"$OUT/$name.log"
}
step "timer lateness, idle machine"
timers timers_idle
step "timer lateness, every core loaded"
timers timers_loaded --load

for run in "noa 1" "noa 0" "tsl 1" "none 0"; do
    set -- $run
    step "idle wakeups, sensor $1, subscribed $2"
    "$PROBE" idle --sensor=$1 --subscribe=$2 --seconds=$IDLE_S \
        >>"$OUT/idle.json" 2>>"$OUT/idle.log"
done

for sensor in noa tsl none; do
    step "start-up, sensor $sensor"
    i=0
    while [ $i -lt $STARTS ]; do
        "$PROBE" startup --sensor=$sensor >>"$OUT/startup.json" 2>>"$OUT/startup.log"
        i=$((i + 1))
    done
done

python3 "$SRC/bench/perf/report.py" "$OUT" --count=$COUNT | tee "$OUT/table.md"
