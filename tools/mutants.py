#!/usr/bin/env python3
"""Measures the test suite by mutation: applies each mutation of tools/mutants.txt to the
program alone, builds, runs ctest (and with --explore a short exploration of the committed and
generated scenarios), and reports which mutations no test and no promise kills.

  tools/mutants.py [--jobs N] [--explore] [--only NAME ...]
  tools/mutants.py --applies      (only checks that every mutation still matches its file)

The build goes to build/mutants (RelWithDebInfo); the source tree is put back after each
mutation, also when the run is interrupted. Exit status 0 when every mutation is killed, 1 when
one survives or no longer matches its file (a mutation whose lines are gone tests nothing), 2 on
a mutation list that does not parse.
"""
import argparse
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "mutants"


def load(path):
    mutants, current = [], None
    for number, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if raw.startswith("#") or not raw.strip():
            continue
        if raw.startswith("== "):
            current = {"name": raw[3:].strip(), "file": None, "old": [], "new": []}
            mutants.append(current)
        elif current is None:
            sys.exit(f"{path}:{number}: a line before the first '== NAME'")
        elif raw.startswith("file: "):
            current["file"] = raw[6:].strip()
        elif raw.startswith("- "):
            current["old"].append(raw[2:])
        elif raw.startswith("+ "):
            current["new"].append(raw[2:])
        else:
            print(f"{path}:{number}: cannot read {raw!r}", file=sys.stderr)
            sys.exit(2)
    for m in mutants:
        if not m["file"] or not m["old"]:
            print(f"{path}: mutation {m['name']} needs a file and original lines", file=sys.stderr)
            sys.exit(2)
    return mutants


def applies(mutant):
    path = ROOT / mutant["file"]
    old = "\n".join(mutant["old"]) + "\n"
    return path.is_file() and path.read_text(encoding="utf-8").count(old) == 1


def run(command, timeout, log):
    with open(log, "ab") as out:
        out.write(("$ " + " ".join(command) + "\n").encode())
        out.flush()
        try:
            return subprocess.run(command, cwd=ROOT, stdout=out, stderr=subprocess.STDOUT, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            return "timeout"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--explore", action="store_true", help="also run a short exploration")
    parser.add_argument("--only", nargs="*", default=[])
    parser.add_argument("--applies", action="store_true", help="only check that every mutation matches its file")
    args = parser.parse_args()
    mutants = [m for m in load(ROOT / "tools" / "mutants.txt") if not args.only or m["name"] in args.only]
    if args.applies:
        gone = [m for m in mutants if not applies(m)]
        for m in gone:
            print(f"tools/mutants.txt: mutation {m['name']} is gone: its lines are not in {m['file']} exactly once",
                  file=sys.stderr)
        return 1 if gone else 0
    BUILD.mkdir(parents=True, exist_ok=True)
    log = BUILD / "mutants.log"
    log.write_text("")
    configure = ["cmake", "-S", ".", "-B", str(BUILD), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                 "-DMORWICK_CONFORMANCE=OFF"]
    if run(configure, 600, log) != 0 or run(["cmake", "--build", str(BUILD), "-j", str(args.jobs)], 1800, log) != 0:
        print(f"the unchanged tree does not build: see {log}", file=sys.stderr)
        return 2
    if run(["ctest", "--test-dir", str(BUILD), "-j", str(args.jobs)], 1200, log) != 0:
        print(f"the unchanged tree fails its tests: see {log}", file=sys.stderr)
        return 2
    results = []
    for m in mutants:
        path = ROOT / m["file"]
        original = path.read_text(encoding="utf-8")
        old, new = "\n".join(m["old"]) + "\n", "\n".join(m["new"]) + ("\n" if m["new"] else "")
        if not applies(m):
            results.append((m["name"], "gone", 0))
            print(f"{m['name']}: gone (its lines are not in {m['file']} exactly once)", flush=True)
            continue
        started = time.time()
        try:
            path.write_text(original.replace(old, new), encoding="utf-8")
            if run(["cmake", "--build", str(BUILD), "-j", str(args.jobs)], 1800, log) != 0:
                verdict = "stillborn"
            elif run(["ctest", "--test-dir", str(BUILD), "-j", str(args.jobs)], 1200, log) != 0:
                verdict = "killed by ctest"
            elif args.explore and run([str(BUILD / "morwick-sim"), "explore", *sorted(str(p) for p in (ROOT / "scenarios").glob("*.scn")),
                                       "--seeds", "60", "--generate", "1000", "--faults", "0.05", "--jobs", str(args.jobs),
                                       "--failures-dir", str(BUILD / "explore-failures")], 1200, log) != 0:
                verdict = "killed by exploration"
            else:
                verdict = "SURVIVED"
        finally:
            path.write_text(original, encoding="utf-8")
        results.append((m["name"], verdict, time.time() - started))
        print(f"{m['name']}: {verdict} ({time.time() - started:.0f} s)", flush=True)
    run(["cmake", "--build", str(BUILD), "-j", str(args.jobs)], 1800, log)
    applied = [r for r in results if r[1] not in ("gone", "stillborn")]
    killed = [r for r in applied if r[1].startswith("killed")]
    print(f"mutation: {len(killed)} of {len(applied)} killed"
          f" ({sum(1 for r in results if r[1] == 'gone')} gone, {sum(1 for r in results if r[1] == 'stillborn')} stillborn)")
    for name, verdict, _ in results:
        if verdict == "SURVIVED":
            print(f"  survived: {name}")
    gone = sum(1 for r in results if r[1] == "gone")
    return 0 if len(killed) == len(applied) and not gone else 1


if __name__ == "__main__":
    sys.exit(main())
