#!/bin/sh
# Systematic exploration of every committed lifecycle scenario within a fixed budget (600 runs,
# and 4 seconds for a scenario whose runs are long):
# each must pass every run it makes.
set -eu
tool=$1
scenarios=$2
scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
status=0
for scenario in "$scenarios"/lifecycle-*.scn; do
  "$tool" explore --systematic "$scenario" --bound 2 --budget 600 --time-budget 4 --jobs 2 --shrink-tries 100 \
    --failures-dir "$scratch/failures" || status=1
done
exit $status
