#!/usr/bin/env python3
"""Flicker checks: check_flicker.py LUMENCTL CASE

Each CASE is one CTest test (label flicker). They replay the lux traces of tools/lux/
through `lumenctl replay --json` on the manual clock, on a fresh simulated board with
either sensor, and bound what a user sees: how often the key and display backlights
change and turn back, how far they step, how often the display mode is written. Every
bound is stated next to the trace it applies to. Figures are counted from the write
trace, never timed.
"""

import json
import os
import shlex
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
LUX = os.path.normpath(os.path.join(HERE, "..", "..", "..", "..", "tools", "lux"))
TOOL = None
# A lumenctl built for another CPU runs under the build's emulator (LUMEN_EMULATOR).
EMULATOR = shlex.split(os.environ.get("LUMEN_EMULATOR", ""))
SENSORS = ("noa", "tsl")


class Failure(Exception):
    pass


def check(cond, what, *details):
    if not cond:
        raise Failure(what + "".join("\n  " + str(d) for d in details))


def lumenctl(args):
    env = dict(os.environ)
    env.pop("LUMEN_ROOT", None)
    env.pop("LUMEN_TRACE", None)
    p = subprocess.run(EMULATOR + [TOOL] + args, capture_output=True, text=True, env=env, timeout=100)
    check(p.returncode == 0, "lumenctl %s: exit %d" % (" ".join(args), p.returncode),
          "stdout: " + p.stdout[-2000:], "stderr: " + p.stderr[-2000:])
    return p.stdout


def trace(name):
    return os.path.join(LUX, name)


def replay(name, sensor, tunes=()):
    args = ["--sensor", sensor]
    for t in tunes:
        args += ["--tune", t]
    return json.loads(lumenctl(args + ["replay", trace(name), "--json"]))


def compare(name, sensor, tunes):
    return json.loads(lumenctl(["--sensor", sensor, "replay", trace(name), "--json",
                                "--compare"] + list(tunes)))


def outputs(run):
    return {o["name"]: o for o in run["outputs"]}


def per_minute(count, run):
    return count * 60000.0 / run["duration_ms"]


def figures(run):
    """The figures that pin a run: duration, mode writes, and per output its counts."""
    return (run["duration_ms"], run["display_mode_writes"],
            {n: (o["changes"], o["reversals"], o["level_steps"], o["largest_step"],
                 o["dark_ms"], o["min"], o["max"]) for n, o in outputs(run).items()})


# ---- hover_600.lux: 600 lx +- 15 %, at the keys' dark threshold ----

# What the board's defaults do today, exactly: the keys go dark at a filtered reading of
# 600 and come back just below it, so they flicker (26 changes, 25 reversals in 65 s of
# device time through the NOA3402); the display stays on its curve. Any change to the
# defaults, the level functions, the filters or the figures shows here.
HOVER_600_TODAY = {
    "noa": (65400, 1, {"lm3533_lcd_bl": (1, 0, 145, 6, 0, 0, 255),
                       "qm47_keypad": (26, 25, 1041, 6, 11860, 0, 122)}),
    "tsl": (62400, 1, {"lm3533_lcd_bl": (1, 0, 123, 9, 0, 0, 255),
                       "qm47_keypad": (32, 31, 1231, 6, 13820, 0, 122)}),
}
# With a return band 10 % below the threshold (keys_on_below=540) the keys change at
# most twice a minute under the same light.
HOVER_600_BAND = "keys_on_below=540"
HOVER_600_BAND_KEY_CHANGES_PER_MIN = 2.0


def case_hover_600_defaults():
    for s in SENSORS:
        got = figures(replay("hover_600.lux", s))
        check(got == HOVER_600_TODAY[s], "hover_600 with the defaults (%s) changed" % s,
              "today: %s" % (HOVER_600_TODAY[s],), "now:   %s" % (got,))


def case_hover_600_band():
    for s in SENSORS:
        r = compare("hover_600.lux", s, [HOVER_600_BAND])
        a, b = r["runs"]
        check(figures(a) == HOVER_600_TODAY[s], "the compare's first run is not today's (%s)" % s,
              figures(a))
        keys = outputs(b)["qm47_keypad"]
        check(keys["changes_per_minute"] <= HOVER_600_BAND_KEY_CHANGES_PER_MIN,
              "%s (%s): keys change %.2f times a minute" % (HOVER_600_BAND, s,
                                                             keys["changes_per_minute"]))
        check(keys["max"] == 122, "the keys still light up first", keys)
        # The band leaves the display alone.
        check(figures(b)[2]["lm3533_lcd_bl"] == figures(a)[2]["lm3533_lcd_bl"],
              "the keys' band moved the display", figures(a), figures(b))
        # Set through the global option it gives the same run.
        tuned = replay("hover_600.lux", s, [HOVER_600_BAND])
        check(figures(tuned) == figures(b), "--tune and --compare disagree (%s)" % s,
              figures(tuned), figures(b))


# ---- hover_12000.lux: 12000 lx +- 15 %, at the display's bright-mode threshold ----

# Today the display switches between its ordinary mode (level 255) and its bright mode
# (about 127) as the reading crosses 12000: 29 mode writes in 67 s (NOA3402), 37 (TSL2772).
HOVER_12000_MODE_WRITES_TODAY = {"noa": 29, "tsl": 37}
# With a return band 10 % below (display_normal_below=10800) the display mode is written
# at most twice a minute, and once the first 10 s have passed the backlight stays within
# 6 levels (on the bright mode's curve, which the filtered reading moves by a few levels)
# where today it swings between about 127 and 255.
HOVER_12000_BAND = "display_normal_below=10800"
HOVER_12000_BAND_MODE_WRITES_PER_MIN = 2.0
HOVER_12000_BAND_LEVEL_SPREAD = 6


def case_hover_12000_band():
    for s in SENSORS:
        a, b = compare("hover_12000.lux", s, [HOVER_12000_BAND])["runs"]
        check(a["display_mode_writes"] == HOVER_12000_MODE_WRITES_TODAY[s],
              "hover_12000 with the defaults (%s): %d mode writes" % (s, a["display_mode_writes"]))
        check(per_minute(b["display_mode_writes"], b) <= HOVER_12000_BAND_MODE_WRITES_PER_MIN,
              "%s (%s): %d display mode writes" % (HOVER_12000_BAND, s, b["display_mode_writes"]))
        levels = [x["level"] for x in outputs(b)["lm3533_lcd_bl"]["lux_steps"]
                  if x["at_ms"] >= 10000]
        check(max(levels) - min(levels) <= HOVER_12000_BAND_LEVEL_SPREAD,
              "%s (%s): the backlight still moves %d..%d" % (HOVER_12000_BAND, s, min(levels),
                                                               max(levels)))


# ---- steady light with sensor noise ----

# Per trace: the most reversals a minute each output may make, and how far the
# backlight may wander once the first 10 s have passed. At 300 lx the display's curve is
# steep: 3 % noise dithers it by one level either way, turning back some 35 to 40 times a
# minute today (a step of 1 in 203); the bound keeps that from growing. The keys sit at
# full level, and at 5000 lx dark, and do not turn back.
STEADY = {
    "steady_300_noise.lux": {"reversals_per_min": {"lm3533_lcd_bl": 45, "qm47_keypad": 0},
                             "backlight_spread": 4},
    "steady_5000_noise.lux": {"reversals_per_min": {"lm3533_lcd_bl": 0, "qm47_keypad": 1},
                              "backlight_spread": 0},
}


def case_steady_noise():
    for name, bound in sorted(STEADY.items()):
        for s in SENSORS:
            run = replay(name, s)
            for n, o in outputs(run).items():
                check(o["reversals_per_minute"] <= bound["reversals_per_min"][n],
                      "%s (%s): %s turns back %.1f times a minute" % (name, s, n,
                                                                       o["reversals_per_minute"]))
            levels = [x["level"] for x in outputs(run)["lm3533_lcd_bl"]["lux_steps"]
                      if x["at_ms"] >= 10000]
            check(max(levels) - min(levels) <= bound["backlight_spread"],
                  "%s (%s): the backlight wanders %d..%d" % (name, s, min(levels), max(levels)))


# ---- walk_indoor_daylight.lux and passing_shadow.lux ----

# Out into daylight and back: the keys go dark once and come back once (at most 3
# changes and 2 reversals in the run, the first change being their start), the display
# takes its bright mode once and leaves it once (3 mode writes with the first).
# A passing shadow (450 -> 150 lx for 1.6 s, twice) never darkens the keys and leaves
# the display in its ordinary mode.
def case_walk_and_shadow():
    for s in SENSORS:
        walk = replay("walk_indoor_daylight.lux", s)
        keys = outputs(walk)["qm47_keypad"]
        check(keys["changes"] <= 3 and keys["reversals"] <= 2,
              "walk (%s): keys changed %d times, turned back %d" % (s, keys["changes"],
                                                                    keys["reversals"]))
        check(walk["display_mode_writes"] == 3, "walk (%s): %d mode writes" %
              (s, walk["display_mode_writes"]))
        shadow = replay("passing_shadow.lux", s)
        keys = outputs(shadow)["qm47_keypad"]
        check(keys["dark_ms"] == 0 and keys["reversals"] == 0, "shadow (%s): keys" % s, keys)
        check(shadow["display_mode_writes"] == 1, "shadow (%s): %d mode writes" %
              (s, shadow["display_mode_writes"]))


# ---- the comparison itself ----

def case_compare_repeats_the_first_run():
    """A tunable set to its own value gives the second run the first one's figures:
    the second run starts from the same state (readings, outputs, sensor, bands)."""
    for s in SENSORS:
        for name in ("hover_600.lux", "walk_indoor_daylight.lux"):
            a, b = compare(name, s, ["keys_dark_at=600"])["runs"]
            check(figures(a) == figures(b), "%s (%s): the runs differ" % (name, s), figures(a),
                  figures(b))
            check(a["tunes"] == {} and b["tunes"] == {"keys_dark_at": 600}, "tunes", a, b)


def case_compare_text_and_plot():
    with tempfile.TemporaryDirectory(prefix="flicker.") as d:
        svg = os.path.join(d, "hover.svg")
        out = lumenctl(["replay", trace("hover_600.lux"), "--compare", HOVER_600_BAND,
                        "--plot", svg])
        for row in ("changes/min", "reversals/min", "level steps/min", "largest step",
                    "settle after a step", "time dark, s", "display mode writes/min"):
            check(row in out, "the table has no row '%s'" % row, out)
        check("B: keys_on_below=540" in out, "the table names the tuned run", out)
        keys = [line for line in out.splitlines() if line.startswith("changes/min")][0].split()
        check(keys[-2] == "23.9" and float(keys[-1]) <= 2, "keys' changes/min", keys)
        root = ET.parse(svg).getroot()
        plots = [e for e in root if e.tag.endswith("svg")]
        check(len(plots) == 2, "two plots, one above the other", len(plots))
        check(float(plots[1].get("y")) >= float(plots[0].get("height")), "stacked",
              [p.attrib for p in plots])


def case_traces_match_generator():
    p = subprocess.run([sys.executable, os.path.join(LUX, "make_lux.py"), "--check"],
                       capture_output=True, text=True)
    check(p.returncode == 0, "tools/lux differs from make_lux.py", p.stdout, p.stderr)


def main():
    global TOOL
    TOOL = sys.argv[1]
    case = globals().get("case_" + sys.argv[2])
    if case is None:
        print("unknown case " + sys.argv[2])
        return 2
    try:
        case()
    except Failure as e:
        print("FAIL: " + str(e))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
