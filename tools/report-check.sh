#!/bin/sh
# Draws a scenario's report page in headless Chromium, checks the drawn document against the
# run's trace and the tool's battery life, checks the page of its comparison against the table
# the tool printed, drives the zoom, drag and hover through chromedriver, takes screenshots and
# says how long Chromium took.
# Usage: report-check.sh MORWICK-SIM SCENARIO OUTDIR
set -eu
sim=$1
scenario=$2
out=$3
name=$(basename "$scenario" .scn)
mkdir -p "$out"
page="$out/$name.html"
"$sim" run "$scenario" --quiet --energy --trace "$out/$name.jsonl" --report "$page" \
  > "$out/$name.energy.txt"
# The comparison of the day's option sets, drawn on a page of its own.
"$sim" compare "$scenario" --report "$out/$name-compare.html" > "$out/$name-compare.txt"
bytes=$(wc -c < "$page")
echo "report: $page, $bytes bytes"
[ "$bytes" -lt 2097152 ] || { echo "report: the page is 2 MB or more"; exit 1; }

# A fresh profile each time, nothing fetched, no first-run work; the sandbox needs a user
# other than root.
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
set -- --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$profile"
[ "$(id -u)" = 0 ] && set -- "$@" --no-sandbox
url="file://$(cd "$(dirname "$page")" && pwd)/$(basename "$page")"

start=$(date +%s%N)
chromium "$@" --dump-dom "$url" > "$out/$name.dom.html" 2> "$out/chromium.log"
end=$(date +%s%N)
chromium "$@" --dump-dom "file://$(cd "$out" && pwd)/$name-compare.html" > "$out/$name-compare.dom.html" \
  2>> "$out/chromium.log"
python3 "$(dirname "$0")/check-report.py" "$out/$name.dom.html" "$out/$name.jsonl" \
  "$out/$name.energy.txt" --compare "$out/$name-compare.dom.html" "$out/$name-compare.txt"
echo "report: headless Chromium loaded and drew the page in $(( (end - start) / 1000000 )) ms (whole browser run)"
python3 "$(dirname "$0")/report-interact.py" "$page"

chromium "$@" --hide-scrollbars --window-size=1600,900 --screenshot="$out/$name.png" "$url" \
  2>> "$out/chromium.log"
chromium "$@" --hide-scrollbars --window-size=1600,1400 --screenshot="$out/$name-compare.png" \
  "file://$(cd "$out" && pwd)/$name-compare.html" 2>> "$out/chromium.log"
echo "report: screenshots $out/$name.png and $out/$name-compare.png (not committed)"
