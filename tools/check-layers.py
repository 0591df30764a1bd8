#!/usr/bin/env python3
"""Fails on any #include that crosses a layer the wrong way.

The build gives each layer its own include roots, so most crossings do not compile at all;
this check reads the text, so it also covers a file that no configuration compiles, an include
that happens to resolve through a neighbour's root, and the order of the program's own
subsystems, which share one root.

  platform/   sees platform/ only
  src/        sees src/ and platform/; inside it, calls go down:
                app > phone > power, net > config, device > the headers at the root of
                src/ (records.h, lifecycle.h), which include only each other
  sim/        sees sim/ and platform/
  tools/      sees the simulator and the platform, never tests/ or bench/; of the program only
              its entry, which the runner registers on the handset (the checker judges the
              program, so it takes no name, number or rule from it)

Usage: tools/check-layers.py [FILE...]   (default: every tracked C++ file)
"""
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')

# The program's subsystems, lowest first. A file may include its own subsystem and any one of
# a lower rank; subsystems of one rank do not include each other.
SUBSYSTEM_RANK = {"device": 1, "config": 1, "power": 2, "net": 2, "phone": 3, "app": 4}
# The records every subsystem shares, and what else sits under all of them.
PROGRAM_ROOT_HEADERS = {path.name for path in (ROOT / "src").glob("*.h")}

OUR_LAYERS = ("platform", "sim", "morwick-sim", "support", "conformance")

# The one include of the program the tool may make: its entry, for the runner to start it.
PROGRAM_ENTRY = (Path("tools/morwick-sim/runner.cpp"), "app/program.h")


def target_of(included):
    """The layer (or program subsystem) an include names, or None for anything else."""
    first = included.split("/", 1)[0]
    if "/" not in included:
        return ("program", included) if included in PROGRAM_ROOT_HEADERS else None
    if first in SUBSYSTEM_RANK:
        return ("program", first)
    if first in OUR_LAYERS:
        return (first, None)
    return None


def violation(path, included):
    """Why `path` must not include `included`, or None."""
    if ".." in included.split("/") and path.parts[0] in ("platform", "src", "sim"):
        return "a layer reaches no file outside its include roots"
    target = target_of(included)
    if target is None:
        return None
    layer, part = target
    top = path.parts[0]
    if top == "platform":
        if layer != "platform":
            return "the platform headers include only platform/"
    elif top == "src":
        if layer not in ("program", "platform"):
            return "the program sees only src/ and platform/"
        if layer == "program" and len(path.parts) == 2 and part not in PROGRAM_ROOT_HEADERS:
            return "the root of src/ sits under every subsystem and includes none of them"
        if layer == "program" and len(path.parts) > 2:
            here = path.parts[1]
            if part in PROGRAM_ROOT_HEADERS or part == here:
                return None
            if here not in SUBSYSTEM_RANK:
                return None
            if SUBSYSTEM_RANK[part] >= SUBSYSTEM_RANK[here]:
                return f"{here}/ is below or beside {part}/: calls in the program go down"
    elif top == "sim":
        if layer not in ("sim", "platform"):
            return "the simulator sees only sim/ and platform/"
    elif top == "tools":
        if layer in ("support",):
            return "the tool does not include the tests' fixtures"
        if layer == "program" and (path, included) != PROGRAM_ENTRY:
            return ("the tool takes nothing from the program it checks but its entry, which "
                    f"{PROGRAM_ENTRY[0]} registers")
    return None


def tracked_files():
    out = subprocess.run(["git", "ls-files", "*.h", "*.cpp"], cwd=ROOT, check=True,
                         capture_output=True, text=True).stdout
    return [Path(line) for line in out.splitlines() if line]


def main(argv):
    files = [Path(arg).resolve() for arg in argv] if argv else [ROOT / f for f in tracked_files()]
    failures = 0
    for path in files:
        try:
            relative = path.relative_to(ROOT)
            text = path.read_text(encoding="utf-8")
        except (OSError, ValueError) as error:
            print(f"check-layers: {path}: {error}", file=sys.stderr)
            return 2
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            why = violation(relative, match.group(2))
            if why:
                print(f"{relative}:{number}: includes \"{match.group(2)}\": {why}")
                failures += 1
    if failures:
        print(f"check-layers: {failures} include(s) cross a layer the wrong way")
        return 1
    print(f"check-layers: {len(files)} files, every include goes the right way")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
