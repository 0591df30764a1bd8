#!/usr/bin/env python3
"""The tool's code takes nothing from the program it checks but the entry the runner registers:
tools/check-layers.py refuses every other include of src/ from tools/."""
import importlib.util
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
spec = importlib.util.spec_from_file_location("check_layers", ROOT / "tools" / "check-layers.py")
layers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(layers)

CASES = [
    # (file, include, refused)
    ("tools/morwick-sim/runner.cpp", "app/program.h", False),
    ("tools/morwick-sim/energy.cpp", "app/program.h", True),
    ("tools/morwick-sim/judge/promises/watchers_ended.cpp", "power/wake_watcher.h", True),
    ("tools/morwick-sim/trace_facts.cpp", "device/phone_software.h", True),
    ("tools/morwick-sim/runner.cpp", "records.h", True),
    ("tools/morwick-sim/runner.cpp", "sim/handset.h", False),
]

failures = 0
for file, included, refused in CASES:
    why = layers.violation(Path(file), included)
    if bool(why) != refused:
        print(f"{file} including {included}: {'refused' if why else 'let through'}, "
              f"expected {'refused' if refused else 'let through'}")
        failures += 1
sys.exit(1 if failures else 0)
