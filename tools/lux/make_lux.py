#!/usr/bin/env python3
"""Writes the lux traces of this directory, for `lumenctl replay`.

Each trace is a minute or so of ambient light, one sample every 200 ms (the sensors'
polling period), as lines "MS LUX". Every trace has its own fixed seed, so running this
again gives the same files byte for byte:

    python3 tools/lux/make_lux.py            # rewrites tools/lux/*.lux
    python3 tools/lux/make_lux.py --check    # fails if a committed trace differs

Standard library only. The flicker tests (tests/flicker/) replay these files and state
their bounds next to the trace they apply to; change a trace and the figures change.
"""
import math
import os
import random
import sys

PERIOD_MS = 200
HERE = os.path.dirname(os.path.abspath(__file__))


def hover(seed, centre, spread, seconds=60):
    """Light hovering at `centre`: each sample drawn evenly from centre +- spread."""
    rng = random.Random(seed)
    return [(i * PERIOD_MS, centre * (1 + rng.uniform(-spread, spread)))
            for i in range(seconds * 1000 // PERIOD_MS + 1)]


def steady(seed, level, noise, seconds=60):
    """Steady light with sensor noise: a gaussian of `noise` (relative) around `level`."""
    rng = random.Random(seed)
    return [(i * PERIOD_MS, max(0.0, level * (1 + rng.gauss(0, noise))))
            for i in range(seconds * 1000 // PERIOD_MS + 1)]


def walk(seed):
    """Indoors (300 lx) out into daylight (20000 lx) and back: 15 s inside, a 10 s
    doorway on a log scale, 20 s outside, 10 s back, 10 s inside; 2 % noise."""
    rng = random.Random(seed)
    indoor, outdoor = 300.0, 20000.0
    pts = []
    t = 0
    legs = [(15000, None), (10000, "out"), (20000, None), (10000, "in"), (10000, None)]
    level = indoor
    for length, way in legs:
        for k in range(length // PERIOD_MS):
            f = k / (length // PERIOD_MS)
            if way == "out":
                level = indoor * math.exp(f * math.log(outdoor / indoor))
            elif way == "in":
                level = outdoor * math.exp(f * math.log(indoor / outdoor))
            pts.append((t, level * (1 + rng.gauss(0, 0.02))))
            t += PERIOD_MS
        level = outdoor if way == "out" else indoor if way == "in" else level
    pts.append((t, level))
    return pts


def shadow(seed):
    """A desk at 450 lx; at 20 s and at 40 s someone passes, the light falls to 150 lx
    for 1.6 s (0.4 s in, 0.8 s shadow, 0.4 s out); 2 % noise; 60 s."""
    rng = random.Random(seed)
    pts = []
    for i in range(60 * 1000 // PERIOD_MS + 1):
        t = i * PERIOD_MS
        level = 450.0
        for start in (20000, 40000):
            d = t - start
            if 0 <= d < 400:
                level = 450 - 300 * d / 400
            elif 400 <= d < 1200:
                level = 150
            elif 1200 <= d < 1600:
                level = 150 + 300 * (d - 1200) / 400
        pts.append((t, level * (1 + rng.gauss(0, 0.02))))
    return pts


TRACES = {
    "steady_300_noise.lux": ("steady 300 lx with 3 % gaussian sensor noise, 60 s",
                             lambda: steady(300, 300, 0.03)),
    "steady_5000_noise.lux": ("steady 5000 lx with 3 % gaussian sensor noise, 60 s",
                              lambda: steady(5000, 5000, 0.03)),
    "hover_600.lux": ("light hovering at the keys' dark threshold: 600 lx +- 15 %, 60 s",
                      lambda: hover(2, 600, 0.15)),
    "hover_12000.lux": ("light hovering at the display's bright-mode threshold: "
                        "12000 lx +- 15 %, 60 s", lambda: hover(12000, 12000, 0.15)),
    "hover_10.lux": ("light hovering at the dark-key light's threshold: 10 lx +- 15 %, 60 s",
                     lambda: hover(10, 10, 0.15)),
    "walk_indoor_daylight.lux": ("indoors (300 lx) into daylight (20000 lx) and back, 65 s",
                                 lambda: walk(20000)),
    "passing_shadow.lux": ("a desk at 450 lx, a shadow (150 lx) passes twice, 60 s",
                           lambda: shadow(450)),
}


def text_of(name):
    what, make = TRACES[name]
    lines = ["# %s" % what,
             "# made by tools/lux/make_lux.py (fixed seed); lines: MS LUX"]
    lines += ["%d %d" % (ms, int(round(lux))) for ms, lux in make()]
    return "\n".join(lines) + "\n"


def main():
    check = sys.argv[1:] == ["--check"]
    bad = 0
    for name in sorted(TRACES):
        path = os.path.join(HERE, name)
        text = text_of(name)
        if check:
            with open(path) as f:
                if f.read() != text:
                    print("%s differs from what make_lux.py makes" % path)
                    bad = 1
        else:
            with open(path, "w") as f:
                f.write(text)
            print("wrote %s" % path)
    return bad


if __name__ == "__main__":
    sys.exit(main())
