#!/usr/bin/env python3
"""Writes scenarios/day.scn: a day of handset use in the suspend mode.

40 key locks, 100 wake-ups with the clock while locked, traffic bursts on both links before
locks, and a dial-up session before every fourth lock. Run it again after changing the plan.
"""
import sys

LOCKS = 40
CYCLE = 2100  # seconds between two locks

out = []
w = out.append
w("# A day of the suspend mode, written by tools/make-day-scenario.py.")
w("# 40 key locks, 100 wake-ups with the clock while locked, traffic bursts on the wireless")
w("# LAN before each lock, a dial-up session before every fourth. Between locks the handset")
w("# suspends after the user's 300 s; during a lock after the program's 10 s.")
w('registry HKLM "System\\CurrentControlSet\\Control\\Power\\Timeouts" "ACSuspendTimeout" 600')
w('registry HKLM "System\\CurrentControlSet\\Control\\Power\\Timeouts" "BattSuspendTimeout" 300')
w('adapter "NE2K1" medium 0 interface 2')
w('adapter "TIWLN1" medium 1 interface 3')
w("")
w("0      phone start")
w("0      wifi on")
w('1      run "\\Windows\\Morwick.exe" /keylock /wlan_reconnect')
wakes = 0
for i in range(LOCKS):
    t0 = 600 + i * CYCLE
    w(f"{t0 - 250:<6} wake                 # cycle {i + 1}")
    w(f"{t0 - 240:<6} traffic wifi 30")
    if i % 4 == 0:
        w(f"{t0 - 240:<6} dialup up")
        w(f"{t0 - 235:<6} traffic dialup 15")
        w(f"{t0 - 40:<6} traffic dialup 0")
    w(f"{t0 - 30:<6} traffic wifi 0")
    w(f"{t0:<6} lock")
    mid = [300, 700] if i % 2 == 0 else [500]
    for m in mid:
        w(f"{t0 + m:<6} wake")
        wakes += 1
    w(f"{t0 + 1500:<6} wake")
    wakes += 1
    w(f"{t0 + 1502:<6} unlock")
assert wakes == 100, wakes
w(f"{600 + LOCKS * CYCLE:<6} end")
open(sys.argv[1] if len(sys.argv) > 1 else "scenarios/day.scn", "w").write("\n".join(out) + "\n")
