#!/bin/sh
# Runs every committed scenario with two builds of morwick-sim, unseeded and under two seeds
# with faults, and fails when a trace, the printed output or the exit status differs.
# Usage: tools/compare-traces.sh REFERENCE_SIM NEW_SIM [SCENARIO...]
# Kept for changes meant to leave the simulation as it was (the simulator's own speed).
set -eu
ref=$1
new=$2
shift 2
[ $# -gt 0 ] || set -- scenarios/*.scn tests/scenario/found/*.scn
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
runs=0
for scn in "$@"; do
  for how in "" "--seed 7 --faults 0.05" "--seed 1234 --faults 0.05"; do
    for sim in ref new; do
      eval "bin=\$$sim"
      # shellcheck disable=SC2086
      set +e
      "$bin" run "$scn" $how --trace "$work/$sim.jsonl" >"$work/$sim.out" 2>&1
      echo "exit $?" >>"$work/$sim.out"
      set -e
    done
    runs=$((runs + 1))
    if ! cmp -s "$work/ref.jsonl" "$work/new.jsonl" || ! cmp -s "$work/ref.out" "$work/new.out"; then
      echo "compare-traces: $scn ${how:-unseeded}: differs" >&2
      diff "$work/ref.jsonl" "$work/new.jsonl" | head -5 >&2 || true
      diff "$work/ref.out" "$work/new.out" | head -5 >&2 || true
      failed=$((failed + 1))
    fi
    rm -f "$work/ref.jsonl" "$work/new.jsonl"
  done
done
echo "compare-traces: $runs runs, $failed differ"
[ "$failed" -eq 0 ]
