#!/bin/sh
# One exploration run whole and in four shards by GNU parallel over local workers: the merged
# shard summaries must hold the very verdicts of the whole run.
# Usage: shards_add_up.sh MORWICK-SIM SCENARIO SCRATCH-DIR
set -eu
sim=$1
scenario=$2
dir=$3
command -v parallel >/dev/null || { echo "GNU parallel is missing (make test installs it)"; exit 1; }
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"

# explore exits 1 when a run fails: that is a verdict, to be added up like the others.
run() { "$@" || [ $? -eq 1 ]; }

args="--generate 48 --first-seed 7 --faults 0.05 --failures-dir failures"
run "$sim" explore "$scenario" $args --seeds 4 --jobs 2 --summary whole.json >whole.out 2>&1 ||
  { cat whole.out; exit 1; }
run parallel --halt never --jobs 4 "$sim" explore "$scenario" $args --seeds 4 --jobs 1 \
  --shard {}/4 --summary shard-{}.json ">" shard-{}.out "2>&1" ::: 1 2 3 4 ||
  { cat shard-*.out; exit 1; }
run "$sim" explore-merge shard-1.json shard-2.json shard-3.json shard-4.json --output merged.json >merge.out ||
  { cat merge.out; exit 1; }

# The verdicts: every field but timing and which part this was.
verdicts() {
  python3 -c 'import json,sys
d = json.load(open(sys.argv[1]))
for k in ("seconds", "jobs", "shard", "shards", "exploration"): d.pop(k, None)
print(json.dumps(d, sort_keys=True, indent=1))' "$1"
}
verdicts whole.json >whole.verdicts
verdicts merged.json >merged.verdicts
diff whole.verdicts merged.verdicts || { echo "the shards do not add up to the whole run"; exit 1; }
grep -q '"runs": 52' whole.verdicts || { echo "expected 52 runs"; cat whole.verdicts; exit 1; }
# A shard given twice, or one of another exploration, is refused.
if "$sim" explore-merge shard-1.json shard-1.json >/dev/null 2>&1; then echo "a shard given twice was added"; exit 1; fi
"$sim" explore-merge shard-1.json shard-2.json >/dev/null 2>&1 && { echo "missing shards passed as whole"; exit 1; }
echo "shards add up: $(grep -c . whole.verdicts) lines of verdicts alike"
