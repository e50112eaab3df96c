#!/usr/bin/env python3
"""The table of bench/run_all.sh: reads the raw results in an output directory and
prints every figure beside its budget, as Markdown.

    report.py <out-dir> [--count=N] [--only=syscalls|callgrind|compare]

N is the number of requests of each kind in the steady runs (strace, callgrind).
"""
import glob
import json
import os
import re
import statistics
import sys

REQUESTS = ["rgb", "blink", "backlight", "nochange"]
ARROW = {True: "met", False: "MISSED"}
# Library / floor budgets by kind of file, and the no-change request's, in ns.
RATIO_BUDGET = {"devnull": 1.3, "regular": 1.12}
NOCHANGE_BUDGET_NS = 20.0


def load_json(path):
    with open(path) as f:
        return json.load(f)


def load_lines(path):
    out = []
    if not os.path.exists(path):
        return out
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("{"):
                out.append(json.loads(line))
    return out


def bench_map(path):
    if not os.path.exists(path):
        return {}
    return {b["name"]: b for b in load_json(path)["benchmarks"]}


def fmt_ns(v):
    return "%.0f" % v if v >= 100 else "%.1f" % v


def light_table(out):
    rows = []
    print("## 1. Light request, end to end (ns per request)\n")
    print("Medians over interleaved batches of the three ways in one process "
          "(side_by_side/*); heap calls counted over every library request of the run.\n")
    print("| files | request | stores | library | floor | naive | library / floor "
          "(budget <= %.2f regular, <= %.2f /dev/null) | naive / library (budget >= 2.5) "
          "| naive / floor (most gain) | heap calls per request (budget 0) |" % (
              RATIO_BUDGET["regular"], RATIO_BUDGET["devnull"]))
    print("|---|---|---|---|---|---|---|---|---|---|")
    for files in ["regular", "devnull"]:
        bm = bench_map(os.path.join(out, "bench_%s.json" % files))
        for req in REQUESTS:
            s = bm.get("side_by_side/%s/%s/iterations:600" % (files, req))
            if s is None:
                lib = bm.get("light/%s/%s/library" % (files, req))
                if lib is None:
                    continue
                heap = lib.get("heap_calls_per_req", 0)
                ns = lib["real_time"]
                print("| %s | %s | 0 | %s (budget < %g: %s) | - | - | - | - | - | %g (%s) |" % (
                    files, req, fmt_ns(ns), NOCHANGE_BUDGET_NS, ARROW[ns < NOCHANGE_BUDGET_NS],
                    heap, ARROW[heap == 0]))
                continue
            lf = s["lib_over_floor"]
            nl = s["naive_over_lib"]
            nf = s["naive_over_floor"]
            heap = s["heap_calls_per_req"]
            rows.append((files, req, lf, nl, nf))
            print("| %s | %s | %d | %s | %s | %s | %.2f (%s) | %.2f (%s) | %.2f | %g (%s) |" % (
                files, req, s["stores_per_req"], fmt_ns(s["lib_ns"]), fmt_ns(s["floor_ns"]),
                fmt_ns(s["naive_ns"]), lf, ARROW[lf <= RATIO_BUDGET[files]], nl, ARROW[nl >= 2.5], nf, heap,
                ARROW[heap == 0]))
    print()
    print("Plain loops, one way at a time (light/*, ns per request):\n")
    print("| files | request | library | floor | naive |")
    print("|---|---|---|---|---|")
    for files in ["regular", "devnull"]:
        bm = bench_map(os.path.join(out, "bench_%s.json" % files))
        for req in REQUESTS:
            vals = []
            for way in ["library", "floor", "naive"]:
                b = bm.get("light/%s/%s/%s" % (files, req, way))
                vals.append(fmt_ns(b["real_time"]) if b else "-")
            if vals[0] != "-":
                print("| %s | %s | %s |" % (files, req, " | ".join(vals)))
    print()
    return rows


SYSCALL = re.compile(r"^\d+\s+([a-z_0-9]+)\(")


def strace_counts(path):
    """Per request kind, the system calls between its markers, by name."""
    counts = {}
    current = None
    with open(path, errors="replace") as f:
        for line in f:
            m = re.search(r'lumen-perf:(begin|end):(\w+)', line)
            if m:
                current = m.group(2) if m.group(1) == "begin" else None
                if current:
                    counts[current] = {}
                continue
            if current is None or "resumed>" in line:
                continue
            s = SYSCALL.match(line)
            if s:
                counts[current][s.group(1)] = counts[current].get(s.group(1), 0) + 1
    return counts


def syscall_table(out, count):
    print("## 2. System calls per request (strace -f over %d requests of each kind)\n" % count)
    print("| files | request | attributes changed | write | pwrite64 + ftruncate | "
          "open / openat / close | anything else | budget |")
    print("|---|---|---|---|---|---|---|---|")
    for files in ["regular", "devnull"]:
        path = os.path.join(out, "strace_%s.txt" % files)
        steady = os.path.join(out, "steady_%s.json" % files)
        if not os.path.exists(path) or not os.path.exists(steady):
            continue
        stores = {r["name"]: r["stores"] for r in load_json(steady)["requests"]}
        counts = strace_counts(path)
        for req in REQUESTS:
            c = counts.get(req, {})
            per = {k: v / count for k, v in c.items()}
            write = per.get("write", 0)
            pw = per.get("pwrite64", 0)
            ft = per.get("ftruncate", 0)
            oc = per.get("open", 0) + per.get("openat", 0) + per.get("close", 0)
            other = {k: v for k, v in per.items()
                     if k not in ("write", "pwrite64", "ftruncate", "open", "openat", "close")}
            n = stores.get(req, 0)
            if files == "regular":
                ok = pw == n and ft == n and write == 0
            else:
                ok = write == n and pw == 0 and ft == 0
            ok = ok and oc == 0 and not other
            other_text = ", ".join("%s %g" % kv for kv in sorted(other.items())) or "0"
            print("| %s | %s | %d | %g | %g + %g | %g | %s | %s |" % (
                files, req, n, write, pw, ft, oc, other_text, ARROW[ok]))
    print()


def inclusive_share(path, needle, total):
    """Share of `total` that the function named by `needle` costs with its callees."""
    if not os.path.exists(path) or not total:
        return "-"
    with open(path, errors="replace") as f:
        for line in f:
            m = re.match(r"^\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(.*)$", line)
            if m and needle in m.group(2):
                return "%.1f%%" % (100.0 * int(m.group(1).replace(",", "")) / total)
    return "0%"


def callgrind_table(out, count):
    print("## 3. Instructions per request (callgrind, /dev/null attributes, %d requests "
          "of each kind; user space only)\n" % count)
    print("| request | instructions per request | in snprintf (inclusive) | largest self "
          "costs (share of the request) |")
    print("|---|---|---|---|")
    dumps = sorted(glob.glob(os.path.join(out, "callgrind", "callgrind.out.[0-9]*")))
    for d in dumps:
        if d.endswith(".txt"):
            continue
        name = None
        total = None
        with open(d, errors="replace") as f:
            for line in f:
                if line.startswith("desc: Trigger: Client Request: "):
                    name = line.split(":")[-1].strip()
                elif line.startswith("summary:"):
                    total = int(line.split()[1])
        if name is None or total is None:
            continue
        top = []
        self_txt = d + ".self.txt"
        if os.path.exists(self_txt):
            with open(self_txt, errors="replace") as f:
                body = False
                for line in f:
                    if "file:function" in line:
                        body = True
                        continue
                    if not body:
                        continue
                    m = re.match(r"^\s*([\d,]+)\s+\(\s*([\d.]+)%\)\s+(.*)$", line)
                    if not m:
                        if top and line.strip() == "":
                            break
                        continue
                    fn = m.group(3)
                    # A dump taken in the middle of the run books the frames below
                    # the measured loop as if they had run it all.
                    if any(k in fn for k in ("below main", "__libc_start_main", "ld-linux")):
                        continue
                    fn = re.sub(r"\s*\[.*\]$", "", fn)
                    fn = fn.split(":", 1)[-1] if ":" in fn else fn
                    fn = fn.replace("(anonymous namespace)::", "")
                    fn = re.sub(r"\(.*", "", fn)
                    top.append("%s %s%%" % (fn, m.group(2)))
                    if len(top) == 4:
                        break
        fmt = inclusive_share(d + ".inclusive.txt", "stdio-common/snprintf.c:snprintf", total)
        print("| %s | %d | %s | %s |" % (name, round(total / count), fmt, "; ".join(top)))
    print()


def timer_runs(out):
    """(row label, build, probe record) of every timers run that is there, idle first."""
    for name, label in [("timers_idle", "idle"), ("timers_loaded", "every core loaded")]:
        for suffix, build in [("_before", "before"), ("", "this")]:
            rows = load_lines(os.path.join(out, name + suffix + ".json"))
            if not rows:
                continue
            t = rows[0]
            row_label = label
            if t["load"]:
                row_label = "%s (%d spinning processes)" % (label, t["load_workers"])
            if t.get("slice_us"):
                row_label += ", library threads with a %d us slice" % t["slice_us"]
            elif t.get("queue_slice_us", -1) >= 0:
                row_label += ", queue thread's slice %d us" % t["queue_slice_us"]
            yield row_label, build, t


def timer_table(out):
    print("## 4. Timer lateness on the real clock (us after the due time)\n")
    print("Against the schedule anchored at a fade's first step and a blink's first on "
          "phase (targets: idle median < 300, p99 < 1000; loaded p99 < 3000):\n")
    print("| machine | build | fade steps: n, median, p99, max | blink phases: n, median, p99, "
          "max | all: median, p99 | |")
    print("|---|---|---|---|---|---|")
    for row_label, build, t in timer_runs(out):
        if "all_anchored" not in t:
            continue
        f, b, a = t["fade_steps_anchored"], t["blink_phases_anchored"], t["all_anchored"]
        ok = a["p99_us"] < 3000 if t["load"] else (a["median_us"] < 300 and a["p99_us"] < 1000)
        print("| %s | %s | %d, %.0f, %.0f, %.0f | %d, %.0f, %.0f, %.0f | %.0f, %.0f | %s |" % (
            row_label, build, f["samples"], f["median_us"], f["p99_us"], f["max_us"],
            b["samples"], b["median_us"], b["p99_us"], b["max_us"], a["median_us"],
            a["p99_us"], ARROW[ok]))
    print()
    print("Each store against the store before it (steps scheduled a period after the one "
          "before ran: how late each timer fired; steps on a grid: the change of lateness "
          "from step to step):\n")
    print("| machine | build | fade steps: n, median, p99 | blink phases: n, median, p99 | all: "
          "median (budget < 1000), p99 (budget < 5000 loaded) | max |")
    print("|---|---|---|---|---|---|")
    for row_label, build, t in timer_runs(out):
        f, b, a = t["fade_steps"], t["blink_phases"], t["all"]
        ok = a["median_us"] < 1000 and (not t["load"] or a["p99_us"] < 5000)
        print("| %s | %s | %d, %.0f, %.0f | %d, %.0f, %.0f | %.0f, %.0f (%s) | %.0f |" % (
            row_label, build, f["samples"], f["median_us"], f["p99_us"], b["samples"],
            b["median_us"], b["p99_us"], a["median_us"], a["p99_us"], ARROW[ok], a["max_us"]))
    print()


def idle_table(out):
    print("## 5. Idle cost (voluntary context switches of the library's threads)\n")
    print("| sensor | subscribed | wakeups per second, by thread | budget |")
    print("|---|---|---|---|")
    for r in load_lines(os.path.join(out, "idle.json")):
        parts = []
        ok = True
        for t in r["threads"]:
            parts.append("%s %.2f" % (t["name"], t["per_s"]))
            allowed = 5.5 if (t["name"] == "noa_work_queue" and r["subscribed"]) else 0.0
            if t["per_s"] > allowed:
                ok = False
        note = " (NOA3402 polling, 5/s by design)" if r["sensor"] == "noa" and r["subscribed"] else ""
        print("| %s | %s | %s%s | %s |" % (r["sensor"], "yes" if r["subscribed"] else "no",
                                          ", ".join(parts), note, ARROW[ok]))
    print()


def startup_table(out):
    print("## 6. Start-up: leds_core_init on the simulated board, and memory after it\n")
    print("| sensor | runs | leds_core_init median (min, max) us | process RSS before -> after "
          "(kB) | liblumen.so resident (kB) | heap calls / bytes in init | threads after |")
    print("|---|---|---|---|---|---|---|")
    rows = load_lines(os.path.join(out, "startup.json"))
    for sensor in ["noa", "tsl", "none"]:
        rs = [r for r in rows if r["sensor"] == sensor]
        if not rs:
            continue
        t = [r["init_us"] for r in rs]
        print("| %s | %d | %.0f (%.0f, %.0f) | %d -> %d | %d | %d / %d | %d |" % (
            sensor, len(rs), statistics.median(t), min(t), max(t),
            statistics.median([r["rss_before_kb"] for r in rs]),
            statistics.median([r["rss_after_kb"] for r in rs]),
            statistics.median([r["lib_mapped_rss_kb"] for r in rs]),
            statistics.median([r["heap_calls"] for r in rs]),
            statistics.median([r["heap_bytes"] for r in rs]),
            statistics.median([r["threads"] for r in rs])))
    print()


def fanout_table(out):
    bm = bench_map(os.path.join(out, "bench_regular.json"))
    print("## 7. Sensor fan-out: a report to its subscribers' callbacks (ns)\n")
    print("| subscribers | report to last callback | the report call alone |")
    print("|---|---|---|")
    for n in [1, 3, 16]:
        a = bm.get("sensor_fanout/report_to_last_callback/%d" % n)
        b = bm.get("sensor_fanout/report_call/%d/manual_time" % n)
        if a and b:
            print("| %d | %s | %s |" % (n, fmt_ns(a["real_time"]), fmt_ns(b["real_time"])))
    print()


def depth_table(out):
    runs = [r for r in load_lines(os.path.join(out, "depth.json")) if r.get("mode") == "depth"]
    if not runs:
        return
    depths = sorted(runs[0]["ns"], key=int)
    med = {d: statistics.median(r["ns"][d] for r in runs) for d in depths}
    print("A bare write to /dev/null made at a call depth (lumen_perf_probe depth, median "
          "of %d runs, ns per write):\n" % len(runs))
    print("| depth | " + " | ".join(depths) + " | ns per frame |")
    print("|---|" + "---|" * len(depths) + "---|")
    lo, hi = depths[0], depths[-1]
    slope = (med[hi] - med[lo]) / (int(hi) - int(lo))
    print("| ns | " + " | ".join(fmt_ns(med[d]) for d in depths) + " | %.1f |" % slope)
    print()


def compare_table(out):
    """Medians over the rounds of compare_requests.sh, before and after."""
    runs = {}
    for path in sorted(glob.glob(os.path.join(out, "compare", "*_*_*.json"))):
        label, files, _ = os.path.basename(path)[:-5].split("_")
        for name, b in bench_map(path).items():
            runs.setdefault((label, files, name), []).append(b)
    if not runs:
        return
    rounds = max(len(v) for v in runs.values())
    print("## Light requests before and after, side by side\n")
    print("Each figure is the median over %d rounds; each round ran both builds' "
          "side_by_side/* once per kind of file, alternately (bench/perf/compare_requests.sh). "
          "Library / floor is the median of each run's per-turn ratios.\n" % rounds)
    print("| files | request | stores | library / floor before | after | budget | "
          "library ns before | after | floor ns before | after |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for files in ["devnull", "regular"]:
        for req in REQUESTS:
            name = "side_by_side/%s/%s/iterations:600" % (files, req)
            b = runs.get(("before", files, name))
            a = runs.get(("after", files, name))
            if b and a:
                med = lambda v, k: statistics.median(x[k] for x in v)
                after_ratio = med(a, "lib_over_floor")
                print("| %s | %s | %d | %.2f | %.2f | <= %.2f: %s | %s | %s | %s | %s |" % (
                    files, req, a[0]["stores_per_req"], med(b, "lib_over_floor"), after_ratio,
                    RATIO_BUDGET[files], ARROW[after_ratio <= RATIO_BUDGET[files]],
                    fmt_ns(med(b, "lib_ns")), fmt_ns(med(a, "lib_ns")),
                    fmt_ns(med(b, "floor_ns")), fmt_ns(med(a, "floor_ns"))))
                continue
            name = "light/%s/%s/library" % (files, req)
            b = runs.get(("before", files, name))
            a = runs.get(("after", files, name))
            if b and a:
                nb = statistics.median(x["real_time"] for x in b)
                na = statistics.median(x["real_time"] for x in a)
                print("| %s | %s | 0 | - | - | < %g ns: %s | %s | %s | - | - |" % (
                    files, req, NOCHANGE_BUDGET_NS, ARROW[na < NOCHANGE_BUDGET_NS],
                    fmt_ns(nb), fmt_ns(na)))
    print()


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    out = sys.argv[1]
    count = 1000
    only = None
    for a in sys.argv[2:]:
        if a.startswith("--count="):
            count = int(a[8:])
        elif a.startswith("--only="):
            only = a[7:]
    if only == "syscalls":
        syscall_table(out, count)
        return 0
    if only == "callgrind":
        callgrind_table(out, count)
        return 0
    if only == "compare":
        compare_table(out)
        return 0
    machine = os.path.join(out, "machine.txt")
    print("# liblumen performance figures\n")
    if os.path.exists(machine):
        with open(machine) as f:
            for line in f:
                print("- " + line.strip())
        print()
    light_table(out)
    compare_table(out)
    depth_table(out)
    syscall_table(out, count)
    callgrind_table(out, count)
    timer_table(out)
    idle_table(out)
    startup_table(out)
    fanout_table(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
