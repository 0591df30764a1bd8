#!/usr/bin/env python3
"""Compares Morwick's options by the energy they save over one scenario.

Usage: energy-comparison.py MORWICK-SIM SCENARIO [--power-profile FILE]

The scenario's start of "\\Windows\\Morwick.exe" is given each set of options in turn (the
suspend mode, the screen-off mode, each with and without /wlan_reconnect), on the handset as the
scenario sets it up and again on one whose power manager also dims the backlight after 15 s and
turns the display off after 30 s (60 s and 120 s on external power). Each variant is run with
`--energy`; the table gives the charge used with the program, without it ("none"), and the
saving. The variants are written to a scratch folder and removed afterwards.
"""
import os
import re
import subprocess
import sys
import tempfile

OPTIONS = [
    ("suspend mode", "/keylock"),
    ("suspend mode, /wlan_reconnect", "/keylock /wlan_reconnect"),
    ("screen-off mode", "/klscreenoff"),
    ("screen-off mode, /wlan_reconnect", "/klscreenoff /wlan_reconnect"),
]
KEY = r'"System\CurrentControlSet\Control\Power\Timeouts"'
STAGES = "".join(f'registry HKLM {KEY} "{name}" {seconds}\n' for name, seconds in [
    ("BattUserIdleTimeout", 15), ("BattSystemIdleTimeout", 30),
    ("ACUserIdleTimeout", 60), ("ACSystemIdleTimeout", 120)])
RUN = re.compile(r'^(\S+\s+run\s+"\\Windows\\Morwick\.exe")[^#\n]*', re.M | re.I)
TOTAL = re.compile(r"^total\s+([0-9.]+) mAh\s+([0-9.]+) %\s+([0-9.]+) mAh\s+([0-9.]+) %", re.M)
SAVED = re.compile(r"^Morwick (saved|used) ([0-9.]+) mAh \(([0-9.]+) %\)", re.M)


def run(sim, path, extra):
    out = subprocess.run([sim, "run", path, "--quiet", "--energy"] + extra, check=True,
                         capture_output=True, text=True).stdout
    total, saved = TOTAL.search(out), SAVED.search(out)
    if not total or not saved:
        sys.exit("energy-comparison: no estimate in the output of " + path)
    sign = "" if saved.group(1) == "saved" else "-"
    return total.groups(), sign + saved.group(2), sign + saved.group(3)


def main():
    if len(sys.argv) not in (3, 5) or (len(sys.argv) == 5 and sys.argv[3] != "--power-profile"):
        sys.exit(__doc__.strip().splitlines()[2])
    sim, scenario = sys.argv[1], sys.argv[2]
    extra = sys.argv[3:]
    with open(scenario, encoding="utf-8") as f:
        text = f.read()
    if not RUN.search(text):
        sys.exit("energy-comparison: the scenario never starts \\Windows\\Morwick.exe")
    # The variant sits beside the scenario's folder's files by name only: the day scenario
    # reads no host file, so a scratch folder serves.
    with tempfile.TemporaryDirectory() as scratch:
        for handset, setup in [("as the scenario sets it up", ""),
                               ("with the backlight dimmed at 15 s, display off at 30 s", STAGES)]:
            print(f"\nHandset {handset}:\n")
            print("| options | with Morwick | none (without) | saved |")
            print("|---|---:|---:|---:|")
            for name, options in OPTIONS:
                variant = setup + RUN.sub(lambda m: m.group(1) + " " + options, text, count=0)
                path = os.path.join(scratch, "variant.scn")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(variant)
                (with_mah, with_pct, without_mah, without_pct), saved, saved_pct = run(sim, path, extra)
                print(f"| {name} | {with_mah} mAh ({with_pct} %) | {without_mah} mAh ({without_pct} %)"
                      f" | {saved} mAh ({saved_pct} %) |")


if __name__ == "__main__":
    main()
