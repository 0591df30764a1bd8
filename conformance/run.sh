#!/bin/sh
# Checks the simulated handset and our configuration reader against an independent Win32:
# the case tables built with MinGW-w64 and run under Wine must equal the same tables run on
# the simulated handset, and Wine's document object must read every configuration file as our
# reader does, but for the files listed in conformance/config/differences.txt.
# Exits non-zero on any difference.
set -eu
cd "$(dirname "$0")/.."
started=$(date +%s)

OUT=build/conformance
HOST=build/dev
JOBS=${JOBS:-8}
WIN_CXX=x86_64-w64-mingw32-g++-posix
WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
mkdir -p "$OUT"

fail() {
  echo "conformance: $*" >&2
  exit 1
}
[ -x "$WINE" ] || fail "wine64 is missing (make conformance installs it)"
command -v "$WIN_CXX" >/dev/null || fail "$WIN_CXX is missing (make conformance installs it)"

# --- The host side: the cases on the simulated handset, and our reader -------------------
have_reader=no
targets=morwick-conformance-sim
if [ -f src/config/config_document.h ]; then
  have_reader=yes
  targets="$targets morwick-config-print"
fi
cmake --preset dev >"$OUT/cmake.log" 2>&1 || { cat "$OUT/cmake.log"; fail "cmake failed"; }
cmake --build --preset dev -j "$JOBS" --target $targets >"$OUT/build.log" 2>&1 ||
  { cat "$OUT/build.log"; fail "host build failed"; }

# --- The Win32 side, rebuilt when a source is newer -----------------------------------
win_build() {
  exe=$1
  shift
  if [ -f "$exe" ] && [ -z "$(find conformance win32/handset -maxdepth 1 \( -name '*.cpp' -o -name '*.h' \) \
      -newer "$exe")" ]; then
    return 0
  fi
  "$WIN_CXX" -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror -I. -static -o "$exe" "$@" ||
    fail "MinGW build of $exe failed"
}
win_build "$OUT/tables.exe" conformance/cases.cpp conformance/cases_windows.cpp \
  conformance/table.cpp conformance/win32_main.cpp
win_build "$OUT/msxml_reader.exe" conformance/msxml_reader.cpp -lole32 -loleaut32 -luuid

# A prefix of our own, made on the first run (a few seconds). Windows need a display driver;
# the null one needs none, and takes effect with the next server.
WINEPREFIX="$PWD/$OUT/wineprefix"
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="  # no .NET or browser engine to offer installing
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
trap '"$WINESERVER" -k >/dev/null 2>&1 || true' EXIT
if [ ! -f "$WINEPREFIX/.morwick-ready" ]; then
  timeout 300 "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
    >"$OUT/wineprefix.log" 2>&1 || { cat "$OUT/wineprefix.log"; fail "could not make the Wine prefix"; }
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w
  touch "$WINEPREFIX/.morwick-ready"
fi
wine_run() {
  rc=0
  timeout 120 "$WINE" "$@" >"$OUT/wine.raw" 2>>"$OUT/wine.err" || rc=$?
  tr -d '\r' <"$OUT/wine.raw"
  return $rc
}

status=0

# --- The tables -----------------------------------------------------------------------
: >"$OUT/wine.err"
wine_run "$OUT/tables.exe" >"$OUT/wine-tables-all.txt" || fail "the tables failed under Wine"
sim_status=0
"$HOST/conformance/morwick-conformance-sim" --trace "$OUT/sim-trace.jsonl" \
  >"$OUT/sim-tables.txt" 2>"$OUT/sim.err" || sim_status=$?
groups=$("$HOST/conformance/morwick-conformance-sim" --groups | paste -sd '|' -)
grep -E "^($groups)\." "$OUT/wine-tables-all.txt" >"$OUT/wine-tables.txt" || true
wine_only=$(grep -cvE "^($groups)\." "$OUT/wine-tables-all.txt" || true)
if diff -u "$OUT/wine-tables.txt" "$OUT/sim-tables.txt" >"$OUT/tables.diff"; then
  echo "tables: $(wc -l <"$OUT/sim-tables.txt") lines equal (groups: $(echo "$groups" | tr '|' ' '))"
else
  echo "tables: DIFFER (< Wine, > simulated handset):"
  cat "$OUT/tables.diff"
  status=1
fi
if [ "$sim_status" -ne 0 ]; then
  echo "tables: the simulated handset's run failed ($sim_status):"
  cat "$OUT/sim.err"
  status=1
fi
# Groups the simulator leaves out still run under Wine, against the table they gave there.
if [ "$wine_only" -ne 0 ]; then
  grep -vE "^($groups)\." "$OUT/wine-tables-all.txt" >"$OUT/wine-only.txt" || true
  if diff -u conformance/window_table.txt "$OUT/wine-only.txt" >"$OUT/wine-only.diff"; then
    echo "tables: $wine_only lines of Wine only (the window group), as in conformance/window_table.txt"
  else
    echo "tables: Wine's own lines DIFFER from conformance/window_table.txt:"
    cat "$OUT/wine-only.diff"
    status=1
  fi
fi

# --- The configuration reader ---------------------------------------------------------
if [ "$have_reader" = yes ]; then
  # A file beyond our reader's size bound is made here rather than committed.
  mkdir -p "$OUT/generated"
  { printf '<morwick><!--'; head -c 65536 /dev/zero | tr '\0' c
    printf '%s\n' '--><donotsuspend><app classname="A"/></donotsuspend></morwick>'; } \
    >"$OUT/generated/oversize.xml"
  set --
  for f in tests/config/data/* fuzz/corpus/config_reader/* conformance/config/*.xml \
      "$OUT"/generated/*.xml; do
    [ -f "$f" ] && set -- "$@" "$f"
  done
  wine_run "$OUT/msxml_reader.exe" "$@" >"$OUT/msxml-lists.txt" || fail "the reader failed under Wine"
  "$HOST/conformance/morwick-config-print" "$@" >"$OUT/libxml-lists.txt"
  # Compares file by file; a listed file may differ, as DIFFERENCES.md explains.
  if ! awk -v documented=conformance/config/differences.txt -v first=Wine -v second=ours \
      -f conformance/compare_lists.awk \
      "$OUT/msxml-lists.txt" "$OUT/libxml-lists.txt"; then
    status=1
  fi
else
  echo "config: skipped, src/config/config_document.h is not in this tree"
fi

echo "conformance: $([ $status -eq 0 ] && echo passed || echo FAILED) in $(($(date +%s) - started)) s"
exit $status
