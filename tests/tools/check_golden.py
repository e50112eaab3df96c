#!/usr/bin/env python3
"""Golden runs of lumenctl: check_golden.py LUMENCTL SRCDIR BOARD CASE [--update]

Each CASE runs a fixed list of lumenctl command lines and compares what they print and
the files they write, byte for byte, with the figures recorded for the board in its own
folder, boards/BOARD/tests/golden.sha256 (one line per output: "CASE STEP.OUTPUT VALUE", the value a SHA-256
or, for an exit code, the number). What differs from run to run is taken out first: the
real seconds of the demo's summary, the temporary directories.

A change that is meant to change the output records the new figures with --update (and
says why in its commit); anything else that moves them is a fault. On a mismatch the
outputs of the run are kept in a directory that the message names, to compare against a
run of the tool before the change.
"""

import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

import check_lumenctl

EMULATOR = shlex.split(os.environ.get("LUMEN_EMULATOR", ""))
# Every trace of tools/lux/ but the walk: while its lux ramps, a fade step of the
# backlight and a sensor report fall due at one instant on two queues, which the manual
# clock runs in either order, so its figures differ from run to run by a level or two.
LUX = ["hover_10", "hover_12000", "hover_600", "passing_shadow", "steady_300_noise",
       "steady_5000_noise"]
BAND = "keys_on_below=540"
BANDS = ["keys_on_below=540", "display_normal_below=10800"]

# The script of check_lumenctl's attribute case, then what it leaves for the reports.
SCRIPT = check_lumenctl.SCRIPT + """\
dim buttons 300 100
alpha notifications on
lux 3000
wait 1500
messages
messages --json
show
show --json
"""

SCENARIO = "name wake\nbutton_dark #202020 300\nthermal 0x00808080 200 flash 100,100 hw\n"
CURVE = "size: 3\n0,10\n100,50\n1000,255\n"


# A step: (name, arguments, standard input or None, files it writes under the work
# directory). "{work}" in an argument is the work directory; commands run there, except
# replays, which run in the source tree so that they name the traces as a user does.
def demo_steps():
    return [
        ("demo", ["demo"], None, ["lumen-demo.json", "lumen-demo.svg", "lumen-demo.trace"]),
        ("render", ["render", "lumen-demo.trace"], None, []),
        ("render_views", ["-q", "render", "lumen-demo.trace", "--trace", "r.json", "--plot",
                          "r.svg"], None, ["r.json", "r.svg"]),
    ]


def demo_tsl_steps():
    # Its raw trace is left out: the TSL2772's queue and common_wq write at one instant
    # in either order, which only the raw lines show.
    return [("demo", ["--sensor", "tsl", "demo", "--out", "{work}"], None,
             ["lumen-demo.json", "lumen-demo.svg"])]


def replay_steps(stem):
    lux = "tools/lux/%s.lux" % stem
    return [
        ("replay", ["replay", lux], None, []),
        ("replay_json", ["replay", lux, "--json"], None, []),
        ("compare", ["replay", lux, "--compare", BAND], None, []),
        ("compare2", ["replay", lux, "--compare"] + BANDS, None, []),
        ("compare2_json", ["replay", lux, "--compare"] + BANDS +
         ["--json", "--plot", "{work}/c.svg"], None, ["c.svg"]),
    ]


def show_steps():
    return [
        ("show", ["show"], None, []),
        ("show_json", ["show", "--json"], None, []),
        ("show_tsl", ["--sensor", "tsl", "show"], None, []),
        ("show_none_json", ["--sensor", "none", "show", "--json"], None, []),
    ]


def script_steps():
    return [
        ("run", ["--trace", "s.json", "--plot", "s.svg", "run", "-"], SCRIPT, ["s.json", "s.svg"]),
        ("set_plot", ["set", "notifications", "0xff00ff00", "--flash", "500,500", "--hw",
                      "--plot", "b.svg"], None, ["b.svg"]),
        ("scenario", ["scenario", "wake.scn"], None, []),
        ("curve", ["curve", "c.curve", "-5", "50", "550", "2000"], None, []),
        ("messages", ["messages"], None, []),
    ]


def help_steps():
    steps = [("help", ["--help"], None, [])]
    for cmd in ("set", "show", "replay", "run", "sim", "render"):
        steps.append(("help_" + cmd, [cmd, "--help"], None, []))
    return steps


def errors_steps():
    lines = [
        ["set", "sparkle", "0xff"],
        ["set", "backlight", "red"],
        ["theme", "sunset", "0xff"],
        ["lux", "100000"],
        ["--sensor", "none", "lux", "300"],
        ["replay", "tools/lux/hover_600.lux", "--compare", "keys_on_below=700"],
        ["--tune", "keys_on_below=700", "show"],
        ["frobnicate"],
    ]
    return [("error%d" % i, args, None, []) for i, args in enumerate(lines)]


CASES = {"demo": demo_steps, "demo_tsl": demo_tsl_steps, "show": show_steps,
         "script": script_steps, "help": help_steps, "errors": errors_steps}
for _stem in LUX:
    CASES["replay_" + _stem] = (lambda s: lambda: replay_steps(s))(_stem)


def normalise(data, work):
    text = data.decode("utf-8", "surrogateescape")
    text = text.replace(work, "WORK")
    text = re.sub(r"/tmp/lumen\.[A-Za-z0-9]{6}", "ROOT", text)
    text = re.sub(r"device time in [0-9]+\.[0-9]+ s;", "device time in T s;", text)
    return text.encode("utf-8", "surrogateescape")


def run_case(tool, src, case, keep):
    """The outputs of a case: {"STEP.OUTPUT": value}, and their bytes written to `keep`."""
    work = tempfile.mkdtemp(prefix="lumenctl-golden.", dir="/tmp")
    try:
        with open(os.path.join(work, "wake.scn"), "w") as f:
            f.write(SCENARIO)
        with open(os.path.join(work, "c.curve"), "w") as f:
            f.write(CURVE)
        env = dict(os.environ)
        env.pop("LUMEN_ROOT", None)
        env.pop("LUMEN_TRACE", None)
        out = {}
        for name, args, stdin, files in CASES[case]():
            args = [a.replace("{work}", work) for a in args]
            cwd = src if args and "replay" in args else work
            p = subprocess.run(EMULATOR + [tool] + args, input=stdin.encode() if stdin else None,
                               capture_output=True, env=env, cwd=cwd, timeout=120)
            got = {"exit": str(p.returncode).encode(), "stdout": p.stdout, "stderr": p.stderr}
            for fn in files:
                path = os.path.join(work, fn)
                with open(path, "rb") as f:
                    got[fn] = f.read()
            for what, data in got.items():
                key = "%s.%s" % (name, what)
                data = normalise(data, work)
                with open(os.path.join(keep, key), "wb") as f:
                    f.write(data)
                out[key] = data.decode() if what == "exit" else hashlib.sha256(data).hexdigest()
        return out
    finally:
        shutil.rmtree(work, ignore_errors=True)


def read_manifest(path):
    entries = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                if line.strip() and not line.startswith("#"):
                    case, key, value = line.split()
                    entries[(case, key)] = value
    return entries


def write_manifest(path, entries):
    with open(path, "w") as f:
        f.write("# check_golden.py: CASE STEP.OUTPUT SHA-256 (or exit code)\n")
        for (case, key), value in sorted(entries.items()):
            f.write("%s %s %s\n" % (case, key, value))


def main():
    args = sys.argv[1:]
    update = "--update" in args
    args = [a for a in args if a != "--update"]
    if len(args) != 4 or (args[3] not in CASES and args[3] != "all"):
        print("usage: check_golden.py LUMENCTL SRCDIR BOARD {all|%s} [--update]"
              % "|".join(sorted(CASES)), file=sys.stderr)
        return 2
    tool, src, board, which = os.path.abspath(args[0]), os.path.abspath(args[1]), args[2], args[3]
    manifest = os.path.join(src, "boards", board, "tests", "golden.sha256")
    entries = read_manifest(manifest)
    keep = tempfile.mkdtemp(prefix="lumenctl-golden-out.", dir="/tmp")
    failed = []
    for case in sorted(CASES) if which == "all" else [which]:
        got = run_case(tool, src, case, keep)
        if update:
            entries = {k: v for k, v in entries.items() if k[0] != case}
            entries.update({(case, k): v for k, v in got.items()})
            continue
        want = {k: v for (c, k), v in entries.items() if c == case}
        check = sorted(set(want) | set(got))
        failed += ["%s %s: %s, expected %s" % (case, k, got.get(k, "nothing"), want.get(k, "nothing"))
                   for k in check if got.get(k) != want.get(k)]
    if update:
        write_manifest(manifest, entries)
        shutil.rmtree(keep, ignore_errors=True)
        print("recorded %s" % manifest)
        return 0
    if failed:
        print("FAILED: output differs from %s (this run's outputs are in %s):\n  %s"
              % (os.path.relpath(manifest, src), keep, "\n  ".join(failed)), file=sys.stderr)
        return 1
    shutil.rmtree(keep, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
