#!/bin/sh
# Counts the instructions of morwick-count's phases under Callgrind and writes them as rows of
# the performance table, which morwick-bench prints after its own.
# Usage: bench/count-instructions.sh BUILD_DIR OUT_FILE
set -eu
BUILD=$1
OUT=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/cg" \
  "$BUILD/bench/morwick-count" >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
reps=$(sed -n 's/^morwick-count: \([0-9]*\) repetitions per phase$/\1/p' "$work/log")
configReps=$(sed -n 's/^morwick-count: \([0-9]*\) repetitions of each configuration phase.*/\1/p' "$work/log")
entries=$(sed -n 's/^morwick-count: .* configuration phase, \([0-9]*\) entries$/\1/p' "$work/log")
[ -n "$reps" ] && [ -n "$configReps" ] && [ -n "$entries" ] || { cat "$work/log"; echo "count-instructions: no count"; exit 1; }

# The instructions of one repetition of a phase ($2 repetitions, $reps unless given).
per() {
  n=${2:-$reps}
  for f in "$work"/cg*; do
    if grep -q "^desc: Trigger: Client Request: $1\$" "$f"; then
      total=$(sed -n 's/^summary: //p' "$f" | head -1)
      echo $((total / n))
      return
    fi
  done
  echo "count-instructions: no phase $1" >&2
  exit 1
}
# The instructions of a phase run once.
once() {
  for f in "$work"/cg*; do
    if grep -q "^desc: Trigger: Client Request: $1\$" "$f"; then
      sed -n 's/^summary: //p' "$f" | head -1
      return
    fi
  done
  echo "count-instructions: no phase $1" >&2
  exit 1
}
dropped=$(per keypad-dropped)
ordinary=$(per ordinary)
forward=$(per forward)
recorded=$(per line-recorded)
call=$(per call-recorded)
written=$(per line-written)
callWritten=$(per call-written)
unchecked=$(once day-unchecked)
checked=$(once day-checked)
thirty=$(once days30-checked)
largest=$(per config-largest-list "$configReps")
entity=$(per config-entity-list "$configReps")
widest=$(per config-widest-element "$configReps")
search=$(per lock-search-largest-list "$configReps")

row() { # title measured reference reference-title goal
  ratio=$(awk -v m="$2" -v r="$3" 'BEGIN { printf "%.2f", m / r }')
  verdict=$(awk -v m="$2" -v r="$3" -v g="$5" 'BEGIN { print (m / r <= g ? "met" : "**missed**") }')
  echo "| $1 | $2 instructions | $3 $4 | ${ratio}x | ≤ $5x: $verdict |  |"
}
{
  echo "| PhoneWindowProc's own work, keypad key dropped (Callgrind) | $dropped instructions |  | |  |  |"
  echo "| PhoneWindowProc's own work, ordinary message, less the forward (Callgrind) | $((ordinary - forward)) instructions | $forward bare forward | |  |  |"
  row "One trace line recorded: a GetTickCount call (Callgrind)" "$recorded" 2000 "goal" 1
  row "A call with its trace line: WaitForSingleObject on a set event (Callgrind)" "$call" 2000 "goal" 1
  row "The GetTickCount line written as JSON (Callgrind)" "$written" "$recorded" "to record it" 2
  row "The WaitForSingleObject line written as JSON (Callgrind)" "$callWritten" "$call" "the call with its line" 2
  row "A checked day (run --check --quiet; Callgrind)" "$checked" "$unchecked" "the same day unchecked (run --quiet)" 1.5
  row "30 days checked, per day (run --check --quiet; Callgrind)" "$((thirty / 30))" "$checked" "one checked day" 1.05
  # Start-up reads the file once; a lock searches the list. No bound but the file's size.
  echo "| Configuration file of 64 KiB read: $entries entries (Callgrind) | $largest instructions | $((largest / entries)) per entry | |  |  |"
  echo "| Configuration file of 64 KiB read: entries naming a 256-character entity (Callgrind) | $entity instructions |  | |  |  |"
  echo "| Configuration file of 64 KiB read: one start tag of 7,397 attributes (Callgrind) | $widest instructions |  | |  |  |"
  echo "| A lock's search through $entries classes, no window found (Callgrind) | $search instructions | $((search / entries)) per class | |  |  |"
} >"$OUT"
cat "$OUT"
