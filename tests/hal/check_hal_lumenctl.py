#!/usr/bin/env python3
"""`lumenctl hal` as a user runs it: check_hal_lumenctl.py LUMENCTL CASE

The list it prints against the board's descriptor (from $LUMEN_BOARD_FACTS), setting
each listed light on a board made with `lumenctl sim` and reading the attribute files
the library wrote, and the refusals the framework would get. Built on the helpers of
tests/tools/check_lumenctl.py; a case the board cannot run exits 77 and says why.
"""

import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import check_lumenctl as cl  # noqa: E402

TYPES = ["backlight", "keyboard", "buttons", "battery", "notifications", "attention",
         "bluetooth", "wifi", "microphone", "camera"]
CAP_HW_BLINK = 0x02
CAP_HW_BLINK_RAMP = 0x04


def listed():
    """`hal list` parsed: (id, ordinal, TYPE, light) per row."""
    p = cl.ok(["hal", "list"])
    lines = p.stdout.splitlines()
    cl.check(lines and lines[0].split() == ["id", "ordinal", "type", "light"],
             "hal list has no header", p.stdout)
    rows = []
    for line in lines[1:]:
        f = line.split()
        cl.check(len(f) == 4, "hal list row of four fields", line)
        rows.append((int(f[0]), int(f[1]), f[2], f[3]))
    return rows


def board_light(name):
    return [l for l in cl.FACTS["lights"] if l["name"] == name][0]


def case_list():
    rows = listed()
    want = [l["name"] for l in cl.FACTS["lights"] if l["name"] in TYPES and l["outputs"]]
    cl.check([r[3] for r in rows] == want,
             "hal list lists the board's framework lights with outputs, in its order",
             rows, want)
    for ident, ordinal, typ, light in rows:
        cl.check(typ == light.upper(), "the type is the light's name", (ident, typ, light))
        cl.check(ident == TYPES.index(light) * 256 + ordinal, "id = type * 256 + ordinal",
                 (ident, ordinal, typ))
    cl.check(len({r[0] for r in rows}) == len(rows), "ids are unique", rows)
    cl.check(listed() == rows, "the same list at the next start", rows)


def case_set():
    rows = listed()
    if not rows:
        raise cl.Skip("the board lists no framework light")
    # A --sensor after `hal set` is the brightness mode; with a sensor's name, anywhere,
    # it still chooses the fresh board's sensor.
    cl.ok(["--sensor", "none", "hal", "set", str(rows[0][0]), "0xff808080", "--sensor"])
    cl.ok(["hal", "set", str(rows[0][0]), "0xff808080", "--sensor", "none"])
    with cl.TempDir() as root:
        cl.ok(["sim", root, "--sensor", "none"])
        for ident, _, _, light in rows:
            outs = [cl.output(n) for n in board_light(light)["outputs"]]
            hw = all(o["caps"] & CAP_HW_BLINK for o in outs)
            ramps = all(o["caps"] & CAP_HW_BLINK_RAMP for o in outs)
            script = ("hal set %d 0xff808080 --flash HARDWARE 400,600 --sensor\nwait 3000\n"
                      "show --json\n" % ident)
            p = cl.ok(["-q", "--root", root, "--clock", "manual", "run", "-"], stdin=script)
            state = [l for l in json.loads(p.stdout)["lights"] if l["name"] == light][0]
            cl.check(state["flashMode"] == (2 if hw else 1) and state["brightnessMode"] == 1,
                     "%s: HARDWARE and SENSOR reach the library as the outputs allow" % light,
                     state)
            for o in outs:
                for dev in o["devices"]:
                    path = "/sys/class/leds/%s/pattern" % dev
                    trigger = "/sys/class/leds/%s/trigger" % dev
                    if hw and os.path.exists(root + trigger) and "timer" in cl.read(root, trigger):
                        times = [cl.read(root, "/sys/class/leds/%s/%s" % (dev, f))
                                 for f in ("delay_on", "delay_off")]
                        cl.check(times == ["400", "600"],
                                 "%s: %s blinks 400/600 on the kernel's timer" % (light, dev), times)
                    elif hw and ramps and os.path.exists(root + path):
                        pattern = cl.read(root, path)
                        high, low, rise, fall = (int(x) for x in pattern.split(","))
                        cl.check(high + rise == 400 and low + fall == 600,
                                 "%s: %s blinks 400/600 by itself" % (light, dev), pattern)
            p = cl.ok(["-q", "--root", root, "--clock", "manual", "run", "-"],
                      stdin="hal set %d 0xff808080\nwait 3000\n" % ident)
            for o in outs:
                for dev in o["devices"]:
                    level = cl.read(root, "/sys/class/leds/%s/brightness" % dev)
                    cl.check(level not in ("", "0"), "%s: %s is lit" % (light, dev), level)


def case_refused():
    rows = listed()
    ids = {r[0] for r in rows}
    unlisted = next(i for i in range(1, 4096) if i not in ids)
    cases = [(["hal", "set", str(unlisted), "0xffffffff"], 1, "EX_UNSUPPORTED_OPERATION"),
             (["hal", "set", "-1", "0xffffffff"], 1, "EX_UNSUPPORTED_OPERATION"),
             (["hal"], 2, "needs list or set"),
             (["hal", "show"], 2, "needs list or set"),
             (["hal", "set", "0"], 2, "set needs ID and COLOR"),
             (["hal", "set", "zero", "0xffffffff"], 2, "malformed id 'zero'"),
             (["hal", "set", "0", "bright"], 2, "malformed colour 'bright'"),
             (["hal", "set", "0", "0xffffffff", "--flash", "SOMETIMES", "1,1"], 2,
              "unknown flash mode 'SOMETIMES'"),
             (["hal", "set", "0", "0xffffffff", "--flash", "TIMED", "500"], 2,
              "malformed --flash times '500'"),
             (["hal", "set", "0", "0xffffffff", "--hw"], 2, "unexpected '--hw'")]
    if rows:
        cases.append((["hal", "set", str(rows[0][0]), "0xffffffff", "--flash", "TIMED", "-1,500"],
                      1, "EX_ILLEGAL_ARGUMENT"))
    for args, code, text in cases:
        p = cl.run(args)
        what = "lumenctl %s" % " ".join(args)
        cl.check(p.returncode == code, "%s: exit %d, expected %d" % (what, p.returncode, code),
                 p.stderr)
        cl.check(text in p.stderr, "%s: stderr lacks %r" % (what, text), p.stderr)
        cl.check(p.stdout == "", "%s: printed results although it failed" % what, p.stdout)


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        print("usage: check_hal_lumenctl.py LUMENCTL {%s}" % "|".join(sorted(CASES)),
              file=sys.stderr)
        return 2
    cl.TOOL = os.path.abspath(sys.argv[1])
    facts = subprocess.run(cl.EMULATOR + [os.environ["LUMEN_BOARD_FACTS"]], capture_output=True,
                           text=True, check=True)
    cl.FACTS = json.loads(facts.stdout)
    try:
        CASES[sys.argv[2]]()
    except cl.Skip as e:
        print("skipped: %s" % e)
        return cl.SKIP
    except cl.Failure as e:
        print("FAILED: %s" % e, file=sys.stderr)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
