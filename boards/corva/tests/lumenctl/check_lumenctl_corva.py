#!/usr/bin/env python3
"""lumenctl on the corva board: check_lumenctl_corva.py LUMENCTL CASE

The cases of tests/tools/check_lumenctl.py that hold only for this board: its backlight
curve, its keypad hook's scaling, its level functions under ambient light, its
tunables and the tour's keys going dark. They use that file's helpers and learn the
board's names from its descriptor as those do; a case is one CTest test.
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.normpath(os.path.join(HERE, "..", "..", "..", "..", "tests", "tools")))

import check_lumenctl as cl  # noqa: E402
from check_lumenctl import (SCRIPT, TempDir, check, ok, outputs, read, rgb, role,  # noqa: E402
                            role_outputs, run)


def case_demo_tsl():
    # The same tour through the TSL2772, whose reader thread runs on real time.
    with TempDir() as out:
        p = ok(["--sensor", "tsl", "demo", "--out", out, "-q"])
        with open(os.path.join(out, "lumen-demo.json")) as f:
            events = json.load(f)["traceEvents"]
        keys = [e["args"]["brightness"] for e in events
                if e["ph"] == "C" and e["name"] == role_outputs("keys")[0]["name"]]
        lit = [i for i, k in enumerate(keys) if k > 0]
        dark = [i for i, k in enumerate(keys) if k == 0 and lit and i > lit[0]]
        check(dark and max(keys[dark[0]:]) > 0,
              "keys did not go dark in bright light and come back", keys[-20:], p.stdout)


def case_script_attributes():
    red, green, _ = rgb()
    with TempDir() as root:
        ok(["sim", root, "--sensor", "none"])
        p = ok(["--root", root, "--clock", "manual", "run", "-"],
               stdin=SCRIPT.replace("buttons", role("keys")))
        leds = "/sys/class/leds/"
        g = leds + green["devices"][0]
        r = leds + red["devices"][0]
        expect = {
            g + "/pattern": "500,500,0,0",
            g + "/brightness": "255",
            g + "/als_enable": "1",
            r + "/brightness": "0",
            r + "/pattern": "0,0,0,0",
            leds + role_outputs("backlight")[0]["devices"][0] + "/brightness": "66",
        }
        # white scaled by the theme colour 0x80: 127; the keypad hook: 127 * 123 >> 8
        for dev in role_outputs("keys")[0]["devices"]:
            expect[leds + dev + "/brightness"] = "61"
        for path, value in expect.items():
            got = read(root, path)
            check(got == value, "%s is %r, expected %r" % (path, got, value), p.stdout)
        mode = read(root, cl.FACTS["display_mode_paths"][0])
        check(mode in cl.FACTS["display_modes"], "display mode file holds %r" % mode)
        with open(root + "/data/light_themes", "rb") as f:
            themes = f.read()
        check(len(themes) == 36 and themes[:6] == b"night\0" and themes[32:] == b"\x80\x80\x80\x00",
              "theme file holds %r" % themes)
        # The red bank was lit while attention had it.
        check("%-15s brightness 255" % red["name"] in p.stdout, "attention never lit red", p.stdout)


def case_show_json():
    _, green, blue = [o["name"] for o in rgb()]
    keys_out = role_outputs("keys")[0]
    script = ("set notifications 0xff0000ff --flash 300,700 --hw\nset battery 0xff00ff00\n"
              "set %s 0xffffffff\nwait 600\nshow --json\n" % role("keys"))
    p = ok(["-q", "--sensor", "none", "run", "-"], stdin=script)
    snap = json.loads(p.stdout)
    outs = {o["name"]: o for o in snap["outputs"]}
    check(list(outs) == outputs(), "show lists %r" % list(outs))
    blue = outs[blue]
    check(blue["owner"] == "notifications" and blue["prio"] == 1, "blue owner", blue)
    check(blue["leds"][0]["pattern"] == "300,700,0,0", "blue pattern", blue["leds"])
    # The lit notification owns all three banks, its dark green one too: battery waits.
    green = outs[green]
    check(green["owner"] == "notifications" and green["leds"][0]["brightness"] == "0",
          "green is the notification's", green)
    check([(o["light"], o["lit"]) for o in green["owners"]] ==
          [("attention", False), ("notifications", True), ("battery", True)], "green owners", green)
    keys = outs[keys_out["name"]]
    check([l["device"] for l in keys["leds"]] == keys_out["devices"], "keypad LEDs", keys["leds"])
    check(all(l["brightness"] == "122" for l in keys["leds"]), "keypad brightness", keys["leds"])
    check(keys["owner"] == role("keys") and keys["prio"] == 1, "keypad owner", keys)
    check(snap["display_mode"]["path"] == cl.FACTS["display_mode_paths"][0],
          "display mode", snap["display_mode"])


def case_tsl_lux():
    # Lux events go through the TSL2772's FIFO; the reader runs on real time, the filter
    # on the manual clock.
    script = ("lux 100\nset backlight 0xffffffff --als\nset %s 0xffffffff\nwait 3000\n"
              "lux 2000\nwait 3000\nshow --json\n" % role("keys"))
    p = ok(["-q", "--sensor", "tsl", "run", "-"], stdin=script)
    snap = json.loads(p.stdout)
    lights = {l["name"]: l for l in snap["lights"]}
    check(lights["backlight"]["als_subscribed"], "backlight not on the sensor", lights["backlight"])
    check(lights["backlight"]["als_value"] > 1500, "backlight reading", lights["backlight"])
    keys = {o["name"]: o for o in snap["outputs"]}[role_outputs("keys")[0]["name"]]
    check(keys["leds"][0]["brightness"] == "0", "keys not dark at 2000 lux", keys)


def case_replay():
    bl_name = role_outputs("backlight")[0]["name"]
    keys_name = role_outputs("keys")[0]["name"]
    with TempDir() as d:
        lux = os.path.join(d, "walk.lux")
        with open(lux, "w") as f:
            f.write("# ms lux\n0 300\n12000 5000\n24000 20\n")
        p = ok(["replay", lux, "--json"])
        fig = json.loads(p.stdout)
        outs = {o["name"]: o for o in fig["outputs"]}
        check(set(outs) == {bl_name, keys_name}, "replay outputs", list(outs))
        bl = outs[bl_name]
        check([s["to_lux"] for s in bl["lux_steps"]] == [300, 5000, 20], "lux steps", bl["lux_steps"])
        check(all(s["settled"] for s in bl["lux_steps"]), "backlight did not settle", bl["lux_steps"])
        check(bl["lux_steps"][1]["level"] == 255, "backlight in 5000 lux", bl["lux_steps"])
        check(bl["changes"] > 0 and bl["largest_step"] > 0 and bl["reversals"] >= 1,
              "backlight figures", bl)
        keys = outs[keys_name]
        check(keys["lux_steps"][1]["level"] == 0, "keys in 5000 lux", keys["lux_steps"])
        check(bl["lux_steps"][2]["changed"] and bl["lux_steps"][2]["level"] < 100,
              "backlight in 20 lux", bl["lux_steps"])
        check(fig["duration_ms"] >= 24000, "replay too short", fig["duration_ms"])
        p = ok(["replay", lux])
        check("changes/min" in p.stdout and "settled in" in p.stdout, "replay summary", p.stdout)


def case_tune():
    """--tune anywhere on the line, the tunables in --help, and what is refused."""
    keys_name = role_outputs("keys")[0]["name"]
    tunables = {"keys_dark_at": 600, "keys_on_below": 600, "button_dark_below": 10,
                "display_bright_at": 12001, "display_normal_below": 12001,
                "noa_scale_mul": 4, "noa_scale_div": 3, "noa_scale_offset": 208}
    p = ok(["--help"])
    for name, default in tunables.items():
        check(any(line.split()[:2] == [name, str(default)] for line in p.stdout.splitlines()),
              "--help does not list %s with its default %d" % (name, default), p.stdout)
    # Keys tuned to go dark from 300: a fed 400 lux darkens them.
    script = "set %s 0xffffffff --als\nlux 400\nwait 8000\nshow --json\n" % role("keys")
    for args in (["--tune", "keys_dark_at=300", "run", "-"],
                 ["run", "--tune", "keys_dark_at=300", "-"], ["run", "-", "--tune", "keys_dark_at=300"]):
        snap = json.loads(ok(args, stdin=script).stdout.splitlines()[-1])
        keys = [o for o in snap["outputs"] if o["name"] == keys_name][0]
        check(keys["brightness"] == 0, "%s: keys at %d" % (args, keys["brightness"]))
    snap = json.loads(ok(["run", "-"], stdin=script).stdout.splitlines()[-1])
    keys = [o for o in snap["outputs"] if o["name"] == keys_name][0]
    check(keys["brightness"] == 122, "untuned keys at %d" % keys["brightness"])

    with TempDir() as d:
        lux = os.path.join(d, "step.lux")
        with open(lux, "w") as f:
            f.write("0 300\n2000 700\n")
        cases = [
            (["--tune", "keys_on_below=700", "show"], 2,
             "keys_on_below=700: the library refused: -22 (above keys_dark_at, which is 600)"),
            (["--tune", "keys_on_below=540", "--tune", "keys_dark_at=500", "show"], 2,
             "keys_on_below=540: the library refused: -22"),
            (["--tune", "sparkle=1", "show"], 2, "unknown tunable 'sparkle'"),
            (["--tune", "keys_dark_at", "show"], 2, "expected NAME=VALUE"),
            (["--tune", "button_dark_below=500", "show"], 2,
             "button_dark_below takes a whole number from 0 to 201"),
            (["--tune"], 2, "--tune needs a value"),
            (["replay", lux, "--compare"], 2, "--compare needs at least one NAME=VALUE"),
            (["replay", lux, "--compare", "keys_on_below=700"], 2,
             "keys_on_below (700) would lie above keys_dark_at (600)"),
            (["--tune", "keys_on_below=500", "replay", lux, "--compare", "keys_dark_at=450"], 2,
             "keys_on_below (500) would lie above keys_dark_at (450)"),
        ]
        for args, code, text in cases:
            p = run(args)
            what = "lumenctl %s" % " ".join(args)
            check(p.returncode == code, "%s: exit %d, expected %d" % (what, p.returncode, code),
                  p.stderr)
            check(text in p.stderr, "%s: stderr lacks %r" % (what, text), p.stderr)
            check(p.stdout == "", "%s: printed results although it failed" % what, p.stdout)
        # The demo takes them too.
        ok(["demo", "--out", d, "--tune", "keys_dark_at=2000", "-q"])

CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    sys.exit(cl.main(CASES))
