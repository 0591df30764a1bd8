#!/bin/sh
# Counts the instructions of morwick-count's phases and of whole runs of morwick-sim under
# Callgrind, and the peak memory of a long run, and writes them as rows of the performance table,
# which morwick-bench prints after its own.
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

# Whole runs of the tool, counted from its first instruction to its last.
SIM="$BUILD/morwick-sim"
count() { # instructions of: morwick-sim ARGS...
  valgrind --tool=callgrind --callgrind-out-file="$work/whole" "$SIM" "$@" >"$work/whole.log" 2>&1 || true
  sed -n 's/^summary: //p' "$work/whole" | head -1
}
# The program's own instructions in a run: its functions' own costs, the simulator's excluded.
own() {
  callgrind_annotate --threshold=100 "$work/whole" 2>/dev/null |
    awk '/\?\?\?:morwick::/ && !/morwick::tool::/ { gsub(",", "", $1); sum += $1 } END { print sum + 0 }'
}
day=$(count run scenarios/day.scn --quiet)
dayOwn=$(own)
first=$(count explore --generate 1 --faults 0.05 --jobs 1 --failures-dir "$work/failures")
thousand=$(count explore --generate 1000 --faults 0.05 --jobs 1 --failures-dir "$work/failures")
explored=$(((thousand - first) / 999))
awk -v days=100 -f bench/days.awk scenarios/day.scn >"$work/days-100.scn"
awk -v days=1000 -f bench/days.awk scenarios/day.scn >"$work/days-1000.scn"
faulted="--quiet --check --seed 7 --faults 0.05"
# shellcheck disable=SC2086
hundredDays=$(count run "$work/days-100.scn" $faulted)
# shellcheck disable=SC2086
thousandDays=$(count run "$work/days-1000.scn" $faulted)
# shellcheck disable=SC2086
/usr/bin/time -f %M -o "$work/peak" "$SIM" run "$work/days-1000.scn" $faulted >/dev/null 2>&1 || true
peak=$(cat "$work/peak")
# A power profile of N keys, none of them known: read whole, then refused at its first key.
profile() {
  awk -v n="$1" 'BEGIN { printf "{"; for (i = 0; i < n; i++) printf "%s\"k%d\": %d", (i ? ", " : ""), i, i; print "}" }' >"$work/profile.json"
  count run scenarios/day.scn --quiet --energy --power-profile "$work/profile.json"
}
profileOne=$(profile 1)
profileSmall=$(profile 6000)
profileLarge=$(profile 60000)
{
  row "A quiet day: day.scn run --quiet, the whole process (Callgrind)" "$day" 20000000 "goal" 1
  row "The simulator's overhead on a quiet day, over the program's own instructions (Callgrind)" "$day" "$dayOwn" "the program's own" 80
  row "An explored generated run, faults 0.05: mean of seeds 2..1000 (Callgrind)" "$explored" 1000000 "goal" 1
  row "1,000 days run --check --seed 7 --faults 0.05, per day (Callgrind)" "$((thousandDays / 1000))" "$((hundredDays / 100))" "per day of 100 days" 1.1
  verdict=$(awk -v m="$peak" 'BEGIN { print (m <= 102400 ? "met" : "**missed**") }')
  echo "| 1,000 days run --check --seed 7 --faults 0.05, peak memory | $peak KiB | 102400 KiB goal | $(awk -v m="$peak" 'BEGIN { printf "%.2f", m / 102400 }')x | ≤ 1x: $verdict |  |"
  row "A power profile of 60,000 keys read, per key (Callgrind)" "$(((profileLarge - profileOne) / 60000))" "$(((profileSmall - profileOne) / 6000))" "per key of 6,000" 1.1
} >>"$OUT"
cat "$OUT"
