#!/usr/bin/env python3
"""CLI tests of lumenctl: check_lumenctl.py LUMENCTL CASE

Each CASE is one CTest test. They run the built tool as a user would and look at what
it prints, the files it writes and, on a board made with `lumenctl sim`, the attribute
files the library wrote. What only holds for one board's curves, hooks and tunables is
in that board's folder (boards/corva/tests/lumenctl/), which uses the helpers here. They learn the board from its descriptor, which the program
named by $LUMEN_BOARD_FACTS prints as JSON: its outputs and their capabilities, the
lights of each role, its sensors and display modes, its tour. A case that needs what the
board lacks (a light sensor, keys, an RGB notification light, a light of a given name) is
skipped with exit code 77, and says why.
"""

import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

TOOL = None
FACTS = None  # the board descriptor
SKIP = 77
CAP_HW_BLINK = 0x02  # lumen/leds.h
ATTR_PATTERN = 0x01  # LUMEN_BOARD_ATTR_PATTERN, lumen/board_descriptor.h
SENSOR_TSL2772 = 2  # LUMEN_SENSOR_TSL2772
# A lumenctl built for another CPU runs under the build's emulator (LUMEN_EMULATOR, a
# command prefix set by the build; empty on the host).
EMULATOR = shlex.split(os.environ.get("LUMEN_EMULATOR", ""))


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def outputs():
    return [o["name"] for o in FACTS["outputs"]]


def output(name):
    return [o for o in FACTS["outputs"] if o["name"] == name][0]


def role_outputs(role):
    """The outputs that the light of `role` feeds, in the descriptor's order."""
    light = FACTS["roles"][role]
    return [output(n) for l in FACTS["lights"] if l["name"] == light for n in l["outputs"]]


def role(name):
    return FACTS["roles"][name]


def is_rgb():
    """Whether the board's notification light feeds three outputs: red, green, blue."""
    return role("notification") is not None and len(role_outputs("notification")) == 3


def rgb():
    """The notification light's outputs: red, green and blue, in that order."""
    needs("rgb")
    return role_outputs("notification")


def needs(*what):
    """Skips the case on a board without what it names: a light sensor, keys, display
    modes, an RGB notification light, a backlight, a notification light or a TSL2772."""
    have = {"sensor": FACTS["sensors"] > 0, "keys": role("keys") is not None,
            "tsl2772": SENSOR_TSL2772 in FACTS["sensor_kinds"],
            "dark_keys": role("dark_keys") is not None,
            "modes": len(FACTS["display_mode_paths"]) > 0, "rgb": is_rgb(),
            "backlight": role("backlight") is not None,
            "notification": role("notification") is not None}
    missing = [w for w in what if not have[w]]
    if missing:
        raise Skip("the board has no " + ", ".join(missing))


def needs_lights(*names):
    """Skips the case on a board that registers none of a light the case sets by name."""
    have = {l["name"] for l in FACTS["lights"]}
    missing = [n for n in names if n not in have]
    if missing:
        raise Skip("the board has no light " + ", ".join(missing))


def check(cond, what, *details):
    if not cond:
        raise Failure(what + "".join("\n  " + str(d) for d in details))


def run(args, stdin=None, env=None, cwd=None, timeout=60):
    full_env = dict(os.environ)
    full_env.pop("LUMEN_ROOT", None)
    full_env.pop("LUMEN_TRACE", None)
    if env:
        full_env.update(env)
    p = subprocess.run(EMULATOR + [TOOL] + args, input=stdin, capture_output=True, text=True,
                       env=full_env, cwd=cwd, timeout=timeout)
    return p


def ok(args, **kw):
    p = run(args, **kw)
    check(p.returncode == 0, "lumenctl %s: exit %d, expected 0" % (" ".join(args), p.returncode),
          "stdout: " + p.stdout[-2000:], "stderr: " + p.stderr[-2000:])
    return p


def read(root, device_path):
    with open(root + device_path, "rb") as f:
        return f.read().decode()


class TempDir:
    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="lumenctl-test.", dir="/tmp")
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)


# ---- The demo ----

def case_demo():
    tour = FACTS["demo_script"]
    check(tour, "the board has no tour")
    modes = FACTS["display_modes"]
    with TempDir() as out:
        start = time.monotonic()
        p = ok(["demo", "--out", out])
        took = time.monotonic() - start
        check(took < 15, "the demo took %.1f s, more than 15 s" % took)
        check("summary:" in p.stdout, "no summary in the demo's output", p.stdout[-1500:])
        for name in ("lumen-demo.json", "lumen-demo.svg", "lumen-demo.trace"):
            path = os.path.join(out, name)
            check(os.path.exists(path), "demo did not write " + name)
            check(path in p.stdout, "demo does not say where it wrote " + name, p.stdout[-800:])
        # The timeline shows each phase of the board's tour, in its order.
        at = [p.stdout.find("== %s ==" % line[6:]) for line in tour.splitlines()
              if line.startswith("phase ")]
        check(at and -1 not in at and at == sorted(at), "the tour's phases are not all shown, "
              "in order", at, p.stdout[:1500])
        timeline = p.stdout[:p.stdout.find("summary:")]

        with open(os.path.join(out, "lumen-demo.json")) as f:
            trace = json.load(f)
        events = trace["traceEvents"]
        counters = {e["name"] for e in events if e["ph"] == "C"}
        for o in outputs():
            check(o in counters, "no counter track for output " + o, sorted(counters))
        for e in events:
            check("ts" in e or e["ph"] == "M", "event without a time stamp", e)
        instants = [e for e in events if e["ph"] == "i"]
        # Display modes by the board's own numbers and names, as the timeline has them.
        shown = [e for e in instants if e["name"].startswith("display mode")]
        for e in shown:
            mode = str(e["args"]["mode"])
            check(mode in modes and e["name"] == "display mode %s (%s)" % (mode, modes[mode]),
                  "display mode event not of the board's modes", e, modes)
        written = [l for l in timeline.splitlines() if "  display mode    " in l]
        check(len(written) == len(shown), "the timeline has %d display-mode writes, the trace %d"
              % (len(written), len(shown)), written)
        sent = [l for l in timeline.splitlines() if "  illumination    " in l]
        messages = [e for e in instants if e["name"].startswith("illumination ")]
        check(len(sent) == len(messages), "illumination messages in the timeline and the trace",
              sent, messages)
        # A blink the chip runs: a slice in the trace and a label in the plot.
        blinks = [e for e in events if e["ph"] == "X" and e["name"].startswith("hardware blink")]
        patterns = [l for l in timeline.splitlines()
                    if " pattern " in l and "pattern 0,0,0,0" not in l]
        check(bool(blinks) == bool(patterns), "hardware blinks in the timeline and the trace",
              patterns, blinks)

        root = ET.parse(os.path.join(out, "lumen-demo.svg")).getroot()
        check(root.tag == "{http://www.w3.org/2000/svg}svg", "SVG root is " + root.tag)
        lanes = [g.get("data-output") for g in root.iter("{http://www.w3.org/2000/svg}g")
                 if g.get("class") == "lane"]
        check(lanes == outputs(), "SVG lanes are not one per output", lanes)
        texts = " ".join(t.text or "" for t in root.iter("{http://www.w3.org/2000/svg}text"))
        check("time (ms)" in texts, "SVG has no time axis in ms")
        check(not blinks or "hardware blink " in texts, "SVG does not label the hardware blink")


# ---- Commands on a board made with `sim` ----

SCRIPT = """\
# the notification LED blinks in hardware, attention takes it over
set notifications #00ff00 --flash 500,500 --hw
set attention 0xffff0000
wait 100
set attention 0
# the backlight in manual mode: fades up, then the curve maps 96 to 66
set backlight 0xff606060
wait 500
# keys disabled and enabled again, then given a persistent theme
set buttons #ffffff
disable buttons
wait 2000
enable buttons
wait 2000
assign-theme night buttons scale+persist
theme night #808080
wait 1500
"""


def case_script_messages():
    # On a fresh board the simulated illumination service receives the messages: the
    # dark-key light's when the backlight goes on and off.
    needs("backlight")
    script = ("set {0} 0xffffffff\nwait 500\nset {0} 0\nwait 500\n"
              "messages --json\n").format(role("backlight"))
    p = ok(["-q", "run", "-"], stdin=script)
    msgs = json.loads(p.stdout)
    got = [(m["light_id"], m["color"], m["result"]) for m in msgs]
    dark = role("dark_keys")
    want = [(dark, "0x00ffffff", 0), (dark, "0x00000000", 0)] if dark else []
    check(got == want, "messages are %r" % got)

    with TempDir() as d:
        scn = os.path.join(d, "wake.scn")
        with open(scn, "w") as f:
            f.write("name wake\nbutton_dark #202020 300\nthermal 0x00808080 200 flash 100,100 hw\n"
                    "system_als 0x1 0\nnever 0xff 100\n")
        p = ok(["scenario", scn])
        check("3 of 4 steps sent" in p.stdout, "scenario summary", p.stdout)
        for line in ("0.0 ms  illumination    button_dark <- 0xff202020",
                     "300.0 ms  illumination    thermal <- 0x00808080 flash 2 100/100",
                     "500.0 ms  illumination    system_als <- 0x00000001"):
            check(line in p.stdout, "scenario timeline lacks %r" % line, p.stdout)


def case_replay_without_sensor():
    # A board without a light sensor has nothing to replay, and says so.
    if FACTS["sensors"] > 0:
        raise Skip("the board has a light sensor")
    with TempDir() as d:
        lux = os.path.join(d, "step.lux")
        with open(lux, "w") as f:
            f.write("0 300\n2000 700\n")
        for args in (["replay", lux], ["replay", lux, "--json"]):
            p = run(args)
            check(p.returncode == 2, "%s: exit %d, expected 2" % (args, p.returncode), p.stderr)
            check(p.stderr == "lumenctl: replay: the board has no light sensor: nothing to replay\n",
                  "%s: stderr" % args, p.stderr)
            check(p.stdout == "", "%s: printed results" % args, p.stdout)


def case_json_escaping():
    # Every JSON text lumenctl prints parses, whatever the names in it: a theme name with
    # a quote, a backslash and control characters (show --json and the run's trace), a
    # replay file and a demo directory whose names have a tab and the same.
    needs("backlight")
    odd = 'q"\\\x01\x1f\x7fz'
    bl = role("backlight")
    script = ("assign-theme %s %s 1\ntheme %s 0x00ff00\nset %s 0xffffffff\n"
              "show --json\n") % (odd, bl, odd, bl)
    with TempDir() as d:
        trace = os.path.join(d, "run.json")
        p = ok(["-q", "--trace", trace, "run", "-"], stdin=script)
        snap = json.loads(p.stdout)
        check(odd in [t["name"] for t in snap["themes"]], "theme name", snap["themes"])
        check(dict((l["name"], l["theme"]) for l in snap["lights"])[bl] == odd,
              "backlight theme", snap["lights"])
        with open(trace) as f:
            events = json.load(f)["traceEvents"]
        check(any(odd in e.get("name", "") for e in events), "command marker with the name")
        sub = os.path.join(d, 'tab\there "and" \\ \x02')
        os.mkdir(sub)
        lux = os.path.join(sub, 'a\tb"c\\d\x01.lux')
        with open(lux, "w") as f:
            f.write("0 300\n1000 20\n")
        if FACTS["sensors"] > 0:
            fig = json.loads(ok(["replay", lux, "--json"]).stdout)
            check(fig["file"] == lux, "replay file name", fig["file"])
        ok(["-q", "demo", "--out", sub])
        with open(os.path.join(sub, "lumen-demo.json")) as f:
            check(json.load(f)["traceEvents"], "demo trace has no events")


def case_curve_and_render():
    with TempDir() as d:
        curve = os.path.join(d, "c.curve")
        with open(curve, "w") as f:
            f.write("# three points\nsize: 3\n0,10\n100,50\n1000,255\n")
        p = ok(["curve", curve, "-5", "50", "99", "550", "2000"])
        for line in ("-5 -> 10", "50 -> 30", "99 -> 49", "550 -> 152", "2000 -> 255"):
            check(line in p.stdout, "curve output lacks %r" % line, p.stdout)
        # A timed flash of the notification light: on an RGB LED whose banks blink by
        # their "pattern" files, the green bank's pattern; else the first store to its
        # first output's device, whatever it is.
        needs("notification")
        trace = os.path.join(d, "trace.log")
        green = rgb()[1] if is_rgb() else None
        by_pattern = green and green["caps"] & CAP_HW_BLINK and green["attrs"] & ATTR_PATTERN
        out = green if by_pattern else role_outputs("notification")[0]
        ok(["set", role("notification"), "0xff00ff00" if by_pattern else "0xffffffff",
            "--flash", "500,500"], env={"LUMEN_TRACE": trace})
        with open(trace) as f:
            lines = f.read().splitlines()
        dev = "//sys/class/leds/%s/" % out["devices"][0]
        stores = [l.split()[1:3] for l in lines if l.split()[1].startswith(dev)]
        if by_pattern:
            attr, value = "pattern", "500,500,0,0"
            check([dev + attr, value] in stores, "LUMEN_TRACE lacks the pattern write", lines)
        else:
            check(stores, "LUMEN_TRACE has no store to %s" % dev, lines)
            attr, value = stores[0][0][len(dev):], stores[0][1]
        svg = os.path.join(d, "t.svg")
        js = os.path.join(d, "t.json")
        p = ok(["render", trace, "--plot", svg, "--trace", js])
        check("%-15s %s %s" % (out["name"], attr, value) in p.stdout, "render timeline", p.stdout)
        ET.parse(svg)
        with open(js) as f:
            json.load(f)


# ---- Bad input ----

def case_bad_input():
    with TempDir() as d:
        bad_curve = os.path.join(d, "bad.curve")
        with open(bad_curve, "w") as f:
            f.write("size: 65\n")
        short_curve = os.path.join(d, "short.curve")
        with open(short_curve, "w") as f:
            f.write("size: 3\n0,1\n5,6\n")
        bad_scn = os.path.join(d, "bad.scn")
        with open(bad_scn, "w") as f:
            f.write("button_dark #12345 100\n")
        missing = os.path.join(d, "missing")
        themes = [t["name"] for t in json.loads(ok(["show", "--json"]).stdout)["themes"]]
        keys = role("keys")
        # The backlight, or any light of the board: the errors do not depend on which.
        bl = role("backlight") or FACTS["lights"][0]["name"]
        cases = [
            # (arguments, standard input, exit code, text of the one error line)
            (["set", "sparkle", "0xff"], None, 2, "unknown light 'sparkle'"),
            (["set", bl, "0xfffffffff"], None, 2, "malformed colour '0xfffffffff'"),
            (["set", bl, "#ff00"], None, 2, "malformed colour '#ff00'"),
            (["set", bl, "red"], None, 2, "malformed colour 'red'"),
            (["set", bl, "0xff", "--flash", "5"], None, 2, "malformed --flash '5'"),
            (["set", bl, "0xff", "--hw"], None, 2, "--hw needs --flash"),
            (["theme", "sunset", "0xff"], None, 2, "unknown theme 'sunset'"),
            (["set", themes[0], "0xff"], None, 2, "'%s' is a theme, not a light" % themes[0])
            if themes else None,
            (["dim", bl, "fast", "1"], None, 2, "bad fade times"),
            (["alpha", bl, "maybe"], None, 2, "needs LIGHT and on or off"),
            (["curve", missing], None, 1, "refused: -2"),
            (["curve", bad_curve], None, 1, "refused: -22"),
            (["curve", short_curve], None, 1, "not complete, 2 points of 3"),
            (["curve", bad_curve, "x"], None, 2, "X must be a whole number"),
            (["scenario", missing], None, 2, "cannot open"),
            (["scenario", bad_scn], None, 2, "bad.scn:1: bad colour '#12345'"),
            (["replay", missing], None, 2, "cannot open"),
            (["--sensor", "none", "lux", "300"], None, 2, "no light sensor"),
            (["lux", "100000"], None, 2, "at most ") if FACTS["sensors"] else None,
            (["run", missing], None, 2, "cannot open"),
            (["run", "-"], "set %s 0xffffffff\nsparkle now\n" % bl, 2, "stdin:2: unknown command 'sparkle'"),
            (["run", "-"], "demo\n", 2, "stdin:1: 'demo' is not a light command; it runs only on its own"),
            (["run", "-"], "assign-theme a %s clamp\nassign-theme b %s clamp\n" % (keys, bl), 1,
             "stdin:2: assign-theme: no room for theme 'b'") if keys and themes else None,
            (["frobnicate"], None, 2, "unknown command 'frobnicate'"),
            (["--root", missing, "show"], None, 2, "is not a directory"),
            (["--clock", "sundial", "show"], None, 2, "--clock takes manual or real"),
            ([], None, 2, "usage: lumenctl"),
        ]
        for args, stdin, code, text in [c for c in cases if c]:
            p = run(args, stdin=stdin)
            what = "lumenctl %s" % " ".join(args)
            check(p.returncode == code, "%s: exit %d, expected %d" % (what, p.returncode, code),
                  p.stderr)
            check(text in p.stderr, "%s: stderr lacks %r" % (what, text), p.stderr)
            if args:
                lines = p.stderr.strip().splitlines()
                check(len(lines) == 1 and lines[0].startswith("lumenctl: "),
                      "%s: not one error line" % what, p.stderr)
            check(p.stdout == "", "%s: printed results although it failed" % what, p.stdout)

        # Nothing of a script runs when a later line is bad.
        root = os.path.join(d, "board")
        ok(["sim", root])
        script = "set {0} 0xffffffff\nset {1} 0xffff0000\nset {0} nope\n".format(
            bl, role("notification") or bl)
        p = run(["--root", root, "--clock", "manual", "run", "-"], stdin=script)
        check(p.returncode == 2 and "stdin:3:" in p.stderr, "bad third line", p.returncode, p.stderr)
        for led in [o["devices"][0] for o in role_outputs("backlight") + role_outputs("notification")]:
            got = read(root, "/sys/class/leds/%s/brightness" % led)
            check(got == "0", "%s was written (%r) before the script was refused" % (led, got))


def case_help():
    p = ok(["--help"])
    for cmd in ("set", "disable", "enable", "theme", "assign-theme", "dim", "alpha", "debug",
                "lux", "wait", "show", "messages", "scenario", "curve", "replay", "run", "sim",
                "demo"):
        check("\n  " + cmd + " " in p.stdout or "\n  " + cmd + "\n" in p.stdout,
              "--help does not list " + cmd)
        h = ok([cmd, "--help"])
        check(h.stdout.startswith("usage: lumenctl " + cmd), cmd + " --help usage", h.stdout)
        check("example:\n  " in h.stdout, cmd + " --help has no example", h.stdout)
    p = run(["sparkle", "--help"])
    check(p.returncode == 2, "help for an unknown command")


def case_show_unknown():
    # An output whose store fails shows what is not known: "unknown", not the file's
    # value; the notification light's other outputs show theirs. On an RGB LED the green
    # bank fails, and red and blue show their parts of the colour.
    needs("notification")
    outs = role_outputs("notification")
    failed = outs[1] if is_rgb() else outs[0]
    others = [o for o in outs if o is not failed]
    with TempDir() as root:
        ok(["sim", root, "--sensor", "none"])
        path = root + "/sys/class/leds/%s/brightness" % failed["devices"][0]
        os.unlink(path)
        os.mkdir(path)  # cannot be opened for a store
        p = ok(["--root", root, "--clock", "manual", "run", "-"],
               stdin="set %s 0xff224062\nshow\n" % role("notification"))
        rows = {l.split()[0]: l.split()[1] for l in p.stdout.splitlines()
                if l.split() and l.split()[0] in [o["name"] for o in outs]}
        check(rows.get(failed["name"]) == "unknown", "%s is not shown as unknown" % failed["name"],
              p.stdout)
        if is_rgb():
            red, _, blue = outs
            check(rows.get(red["name"]) == "34" and rows.get(blue["name"]) == "98",
                  "red and blue are shown", p.stdout)
        p = ok(["-q", "--root", root, "--clock", "manual", "run", "-"],
               stdin="set %s 0xff224062\nshow --json\n" % role("notification"))
        snap = json.loads(p.stdout)
        unknown = {o["name"]: o.get("unknown", False) for o in snap["outputs"]}
        check(unknown.get(failed["name"]) is True,
              "%s is not unknown in the JSON" % failed["name"], p.stdout)
        check(not any(unknown.get(o["name"]) for o in others),
              "another output of the light is unknown in the JSON", p.stdout)
    # An attribute the device lacks (a plain LED class device has no "als_enable"): the
    # output is unknown too, and the reason says the store is refused for good.
    with TempDir() as root:
        ok(["sim", root, "--sensor", "none"])
        als = root + "/sys/class/leds/%s/als_enable" % outs[0]["devices"][0]
        if not os.path.exists(als) or not outs[0]["caps"] & 1:
            return  # the output writes no "als_enable" (no CAP_HW_ALS)
        os.unlink(als)
        p = ok(["--root", root, "--clock", "manual", "run", "-"],
               stdin="set %s 0xff224062 --als\nshow\n" % role("notification"))
        check("a store refused for good (No such file or directory)" in p.stdout,
              "%s does not say why it is unknown" % outs[0]["name"], p.stdout)
        p = ok(["-q", "--root", root, "--clock", "manual", "run", "-"],
               stdin="set %s 0xff224062 --als\nshow --json\n" % role("notification"))
        snap = json.loads(p.stdout)
        first = [o for o in snap["outputs"] if o["name"] == outs[0]["name"]][0]
        check(first.get("unknown") is True and first.get("refused") == "No such file or directory",
              "%s is not unknown and refused in the JSON" % outs[0]["name"], p.stdout)


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main(cases=None):
    """Runs the case that the command line names, of `cases` (a board's own checks, which
    use the helpers above) or of this file's."""
    global TOOL, FACTS
    cases = CASES if cases is None else cases
    if len(sys.argv) != 3 or sys.argv[2] not in cases:
        print("usage: %s LUMENCTL {%s}" % (os.path.basename(sys.argv[0]), "|".join(sorted(cases))),
              file=sys.stderr)
        return 2
    TOOL = os.path.abspath(sys.argv[1])
    facts = subprocess.run(EMULATOR + [os.environ["LUMEN_BOARD_FACTS"]], capture_output=True,
                           text=True, check=True)
    FACTS = json.loads(facts.stdout)
    try:
        cases[sys.argv[2]]()
    except Skip as e:
        print("skipped: %s" % e)
        return SKIP
    except Failure as e:
        print("FAILED: %s" % e, file=sys.stderr)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
