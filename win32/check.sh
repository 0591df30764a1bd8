#!/bin/sh
# make windows, after the build: Morwick.exe's import table against win32/imports.txt, the
# smoke cases under 32-bit Wine, and the program's two configuration readers (the XML document
# object here, libxml2 on the simulated handset) over the conformance files. Each case prints
# one line; the script exits non-zero when any fails.
set -eu
cd "$(dirname "$0")/.."
started=$(date +%s)

OUT=build/windows
BIN=$OUT/win32
HOST=build/dev
SMOKE=$OUT/smoke
MINGW=i686-w64-mingw32
WINE=/usr/lib/wine/wine
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)

fail() {
  echo "windows: $*" >&2
  exit 1
}
[ -x "$WINE" ] || fail "32-bit Wine is missing (make windows installs wine32:i386)"
for f in Morwick.exe HandsetStandIn.dll phone_fixture.exe config_probe.exe config_print.exe; do
  [ -f "$BIN/$f" ] || fail "$BIN/$f is missing: build with cmake --preset windows first"
done
rm -rf "$SMOKE"
mkdir -p "$SMOKE"

status=0
passed=0
failed=0
pass() {
  echo "windows: $1 passed"
  passed=$((passed + 1))
}
failure() {
  echo "windows: $1 FAILED: $2"
  failed=$((failed + 1))
  status=1
}

# --- The import table ----------------------------------------------------------------
# What the executable imports, and the calls the program's own objects make: stdcall names,
# and the SDK's imported ones.
"$MINGW-objdump" -p "$BIN/Morwick.exe" |
  awk '/DLL Name:/ { dll = tolower($3); next }
       dll != "" && /^\t[0-9a-f]+\t *[0-9]+ +[A-Za-z_]/ { print dll, $3 }' |
  sort >"$SMOKE/imports.txt"
grep -v -e '^#' -e '^\[' win32/imports.txt | sort >"$SMOKE/imports-expected.txt"
"$MINGW-nm" -u "$BIN/libmorwick_program_win32.a" "$BIN/CMakeFiles/Morwick.dir/entry.cpp.obj" |
  sed -n 's/^ *U __imp__\([A-Za-z0-9]*\)@[0-9]*$/\1/p; s/^ *U _\([A-Z][A-Za-z0-9]*\)@[0-9]*$/\1/p' |
  sort -u >"$SMOKE/program-calls.txt"
sed -n '/^\[program\]/,/^\[runtime\]/p' win32/imports.txt | grep -v -e '^#' -e '^\[' |
  awk '{ print $2 }' | sort >"$SMOKE/program-expected.txt"
if ! diff -u "$SMOKE/imports-expected.txt" "$SMOKE/imports.txt" >"$SMOKE/imports.diff"; then
  failure imports "Morwick.exe's import table differs from win32/imports.txt (- listed, + found):
$(grep '^[-+][a-z]' "$SMOKE/imports.diff")"
elif ! diff -u "$SMOKE/program-expected.txt" "$SMOKE/program-calls.txt" >"$SMOKE/program.diff"; then
  failure imports "the program's calls differ from the [program] list (- listed, + made):
$(grep '^[-+][A-Za-z]' "$SMOKE/program.diff")"
elif grep -v '^handsetstandin\.dll ' "$SMOKE/imports.txt" | awk '{ print $2 }' |
    grep -qxE 'EventModify|CreateMsgQueue|ReadMsgQueue|CloseMsgQueue|RequestPowerNotifications|StopPowerNotifications|SetSystemPowerState|NLedSetDevice|RegistryGetDWORD|RegistrySetDWORD'; then
  failure imports "a handset-only call is imported from a system library"
else
  pass "imports ($(wc -l <"$SMOKE/imports.txt") calls, $(wc -l <"$SMOKE/program-calls.txt") of them the program's)"
fi

# --- Wine: a 32-bit prefix of our own, made once (a few seconds) ---------------------------
WINEPREFIX="$PWD/$OUT/wineprefix"
WINEARCH=win32
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="  # no .NET or browser engine to offer installing
export WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES
trap '"$WINESERVER" -k >/dev/null 2>&1 || true' EXIT
if [ ! -f "$WINEPREFIX/.morwick-ready" ]; then
  # Windows need a display driver; the null one needs none, and takes effect with the next server.
  timeout 300 "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
    >"$OUT/wineprefix.log" 2>&1 || { cat "$OUT/wineprefix.log"; fail "could not make the Wine prefix"; }
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w
  touch "$WINEPREFIX/.morwick-ready"
fi

# dash's echo would take the backslashes for escapes.
winpath() { printf 'Z:%s\n' "$(realpath "$1" | tr / '\\')"; }
wine_run() { timeout 120 "$WINE" "$@" 2>>"$SMOKE/wine.err" | tr -d '\r'; }

# The phone application and message-box answerer; its log is $SMOKE/$case.fixture.
fixture_pid=""
start_fixture() {
  name=$1
  shift
  : >"$SMOKE/$name.fixture"
  timeout 180 "$WINE" "$BIN/phone_fixture.exe" --log "$(winpath "$SMOKE/$name.fixture")" "$@" \
    >/dev/null 2>>"$SMOKE/wine.err" &
  fixture_pid=$!
  for _ in $(seq 300); do
    grep -q '^fixture ready' "$SMOKE/$name.fixture" && return 0
    sleep 0.1
  done
  return 1
}
stop_fixture() {
  "$WINE" "$BIN/phone_fixture.exe" --stop 2>>"$SMOKE/wine.err" || true
  wait "$fixture_pid" 2>/dev/null || true
}
event_exists() { "$WINE" "$BIN/phone_fixture.exe" --event-exists "$1" 2>>"$SMOKE/wine.err"; }
# Waits up to $2 tenths of a second for the named event to exist (or, with "gone", to go).
wait_event() {
  for _ in $(seq "$2"); do
    if event_exists "$1"; then [ "${3:-}" != gone ] && return 0; else [ "${3:-}" = gone ] && return 0; fi
    sleep 0.1
  done
  return 1
}
# Morwick.exe with its options; the stand-in for the handset-only calls logs to $SMOKE/$case.handset.
morwick() {
  name=$1
  shift
  MORWICK_HANDSET_LOG=$(winpath "$SMOKE/$name.handset") timeout 120 "$WINE" "$BIN/Morwick.exe" "$@" \
    >/dev/null 2>>"$SMOKE/wine.err"
}
boxes() { grep '^box ' "$SMOKE/$1.fixture" || true; }
leds() {
  if [ -f "$SMOKE/$1.handset" ]; then grep -c '^NLedSetDevice' "$SMOKE/$1.handset" || true; else echo 0; fi
}

REMOVED='box OK 常駐を解除しました。 -> OK'
QUESTION='box OKCANCEL 電話アプリが見つかりません。\u000D\u000A再度検索しますか？'
NOT_FOUND='box OK 電話アプリが見つかりませんでした。 -> OK'

# Starts a remover and checks the toggle's outcome: both starts end with 1, and the remove
# event is gone with them. $1 case, $2 the resident instance's job; what failed is left in $why.
remove_and_check() {
  rc_remover=0
  morwick "$1" || rc_remover=$?
  rc_resident=0
  wait "$2" || rc_resident=$?
  why="exit codes $rc_resident and $rc_remover, not 1 and 1"
  [ "$rc_remover" -eq 1 ] && [ "$rc_resident" -eq 1 ] || return 1
  why="the remove event outlived both starts"
  wait_event MorwickRemoveEvent 50 gone
}

# --- Toggle: install, remove through the real named events, install again -------------------
# Desktop Windows lets no process replace the procedure of another process's window: Wine
# answers GetWindowLongW with 0 (access denied), so the instance stays resident without a
# procedure, silently, and the phone window keeps its own. With /notify the LED stays dark,
# since nothing was installed.
case_toggle() {
  start_fixture toggle || { echo "no fixture"; return 1; }
  for round in 1 2; do
    morwick toggle /notify &
    resident=$!
    wait_event MorwickRemoveEvent 200 || { echo "round $round: no resident instance"; return 1; }
    sleep 1
    kill -0 "$resident" 2>/dev/null || { echo "round $round: the resident instance ended"; return 1; }
    remove_and_check toggle "$resident" || { echo "round $round: $why"; return 1; }
  done
  stop_fixture
  [ "$(boxes toggle)" = "$REMOVED
$REMOVED" ] || { echo "message boxes: $(boxes toggle)"; return 1; }
  grep -qx 'procedure own' "$SMOKE/toggle.fixture" || { echo "the phone window lost its procedure"; return 1; }
  [ "$(leds toggle)" -eq 0 ] || { echo "the LED blinked although nothing was installed"; return 1; }
}

# --- The finder finds a real window that appears after the start -------------------------
# The finder event exists while the finder thread polls, and goes when it has found the window.
case_finder() {
  start_fixture finder --window-after 3000 || { echo "no fixture"; return 1; }
  morwick finder /w 30 /i 1 /notify_fail &
  resident=$!
  wait_event MorwickWaitingForDenwaApp 200 || { echo "no finder thread"; return 1; }
  grep -q '^phone window made' "$SMOKE/finder.fixture" && { echo "the window came too early"; return 1; }
  wait_event MorwickWaitingForDenwaApp 200 gone || { echo "the finder never found the window"; return 1; }
  grep -q '^phone window made' "$SMOKE/finder.fixture" || { echo "the finder ended without a window"; return 1; }
  blinks=$(leds finder)
  sleep 1.5
  [ "$(leds finder)" -eq "$blinks" ] || { echo "the LED still blinks after the window was found"; return 1; }
  # One blink for the first search and one for each poll before the window: two LED calls each.
  [ "$blinks" -ge 4 ] && [ $((blinks % 2)) -eq 0 ] || { echo "$blinks LED calls"; return 1; }
  kill -0 "$resident" 2>/dev/null || { echo "the instance ended"; return 1; }
  remove_and_check finder "$resident" || { echo "$why"; return 1; }
  stop_fixture
  [ "$(boxes finder)" = "$REMOVED" ] || { echo "message boxes: $(boxes finder)"; return 1; }
}

# --- The options: /w and /i set the search, /notify_fail the blinks; the answer gives up ------
case_options() {
  start_fixture options --no-window --answers CANCEL,CANCEL || { echo "no fixture"; return 1; }
  rc=0
  morwick options /w 3 /i 1 /notify_fail || rc=$?
  quiet=0
  morwick options-quiet /w 1 /i 1 || quiet=$?
  stop_fixture
  [ "$rc" -eq 0 ] && [ "$quiet" -eq 0 ] || { echo "exit codes $rc and $quiet, not 0 and 0"; return 1; }
  [ "$(boxes options)" = "$QUESTION -> CANCEL
$NOT_FOUND
$QUESTION -> CANCEL
$NOT_FOUND" ] || { echo "message boxes: $(boxes options)"; return 1; }
  # 3 s of polls each 1 s after the first search: 2 to 4 blinks, each an on and an off.
  blinks=$(leds options)
  [ "$blinks" -ge 4 ] && [ "$blinks" -le 8 ] || { echo "$blinks LED calls with /notify_fail"; return 1; }
  [ "$(grep '^NLedSetDevice' "$SMOKE/options.handset" | awk 'NR % 2 { print $3 }' | sort -u)" = "state=1" ] ||
    { echo "the LED calls do not alternate on and off"; return 1; }
  [ "$(leds options-quiet)" -eq 0 ] || { echo "the LED blinked without /notify_fail"; return 1; }
  event_exists MorwickRemoveEvent && { echo "the remove event outlived the start"; return 1; }
  return 0
}

# --- Searching again on the user's OK ------------------------------------------------------
# The finder's first search comes one interval after its start, so the wait is longer than the
# interval: with both equal, the stop and the search fall on the same moment, and a finder
# stopped first never searches.
case_search_again() {
  start_fixture search-again --window-after 2500 --answers OK || { echo "no fixture"; return 1; }
  morwick search-again /w 2 /i 1 &
  resident=$!
  for _ in $(seq 100); do
    grep -q '^phone window made' "$SMOKE/search-again.fixture" && break
    sleep 0.1
  done
  wait_event MorwickWaitingForDenwaApp 100 gone || { echo "the search went on"; return 1; }
  sleep 1.5
  kill -0 "$resident" 2>/dev/null || { echo "the instance ended: $(boxes search-again)"; return 1; }
  remove_and_check search-again "$resident" || { echo "$why"; return 1; }
  stop_fixture
  shown=$(boxes search-again)
  echo "$shown" | head -1 | grep -qxF "$QUESTION -> OK" || { echo "message boxes: $shown"; return 1; }
  [ "$(echo "$shown" | tail -1)" = "$REMOVED" ] || { echo "message boxes: $shown"; return 1; }
  echo "$shown" | grep -qF "$NOT_FOUND" && { echo "gave up: $shown"; return 1; }
  return 0
}

# --- The configuration file beside the executable, through Wine's document object ------------
case_config() {
  dir=$SMOKE/config
  mkdir -p "$dir/none"
  cp "$BIN/config_probe.exe" "$dir/"
  cp "$BIN/config_probe.exe" "$dir/none/"
  cat >"$dir/MorwickConfig.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<morwick>
  <other><app classname="Nested"/></other>
  <DoNotSuspend>
    <app classname="NoSuchWindowClass"/>
    <!-- a comment between entries -->
    <APP classname="AfxFrameOrView80su"/>
    <app ClassName="case differs"/>
    <app classname=" spaced &amp; escaped "/>
  </DoNotSuspend>
  <donotsuspend><app classname="SecondList"/></donotsuspend>
</morwick>
EOF
  expected='read yes: 4 classes
[NoSuchWindowClass]
[AfxFrameOrView80su]
[]
[ spaced & escaped ]
running yes'
  start_fixture config || { echo "no fixture"; return 1; }
  got=$(wine_run "$dir/config_probe.exe")
  none=$(wine_run "$dir/none/config_probe.exe")
  stop_fixture
  after=$(wine_run "$dir/config_probe.exe" | tail -1)
  [ "$got" = "$expected" ] || { echo "read: $got"; return 1; }
  [ "$after" = "running no" ] || { echo "without the window: $after"; return 1; }
  [ "$none" = "read no: 0 classes
running no" ] || { echo "without a file: $none"; return 1; }
}

# The host's reader (libxml2), for the cases that compare with it; built when out of date.
host_printer() {
  cmake --preset dev >"$SMOKE/cmake-dev.log" 2>&1 || { cat "$SMOKE/cmake-dev.log"; return 1; }
  cmake --build --preset dev -j "${JOBS:-4}" --target morwick-config-print >"$SMOKE/build-dev.log" 2>&1 ||
    { cat "$SMOKE/build-dev.log"; return 1; }
}

# --- The reader's bounds: the same files give the same list on both builds -----------------
# Each file with the number of classes both readers must give: beyond a bound none, at the
# bound all of them; the size alone bounds the entries and the attributes. The files are made
# here; the committed ones are the conformance files.
attributes() { awk -v n="$1" -v p="${2:-a}" -v v="${3:-}" 'BEGIN { for (i = 0; i < n; ++i) printf " %s%d=\"%s\"", p, i, v }'; }
entries() { awk -v n="$1" 'BEGIN { for (i = 0; i < n; ++i) printf "<app classname=\"A\"/>" }'; }
list() { printf '%s<morwick><donotsuspend>%s</donotsuspend></morwick>' "${2:-}" "$1"; }
letters() { head -c "$1" /dev/zero | tr '\0' n; }
# A document of exactly $1 bytes, one entry and a comment to make up the size.
of_size() {
  body=$(list '<app classname="A"/>')
  printf '<!--'
  head -c $(($1 - ${#body} - 7)) /dev/zero | tr '\0' c
  printf -- '-->%s' "$body"
}
case_bounds() {
  dir=$SMOKE/bounds
  mkdir -p "$dir"
  list "<app classname=\"A\"$(attributes 7000)/>" >"$dir/attributes_7000.xml"
  printf '<morwick%s%s><donotsuspend><app classname="A"/></donotsuspend><late%s/></morwick>' \
    "$(attributes 2000)" "$(attributes 1000 xmlns:n urn:n)" "$(attributes 2000)" >"$dir/attributes_around_the_list.xml"
  list "$(entries 3000)" >"$dir/entries_3000.xml"
  list "$(awk 'BEGIN { for (i = 0; i < 10900; ++i) printf "<app/>" }')" >"$dir/entries_10900.xml"
  of_size 65536 >"$dir/bytes_65536.xml"
  of_size 65537 >"$dir/bytes_65537.xml"
  # Names as long as both parsers take them, and one byte more, prefix included.
  list "<$(letters 50000)/><app classname=\"A\"/>" >"$dir/name_50000.xml"
  list "<$(letters 50001)/><app classname=\"A\"/>" >"$dir/name_50001.xml"
  list "<app $(letters 50001)=\"\" classname=\"A\"/>" >"$dir/attribute_name_50001.xml"
  list "<p:$(letters 49998) xmlns:p=\"urn:p\"/><app classname=\"A\"/>" >"$dir/prefixed_name_50000.xml"
  list "<p:$(letters 49999) xmlns:p=\"urn:p\"/><app classname=\"A\"/>" >"$dir/prefixed_name_50001.xml"
  # Bytes after the document element that do not decode: 0xA5 has no character in ISO-8859-3,
  # nor 0xE9 in ASCII; 0xC3 begins a UTF-8 sequence that the end cuts off.
  latin3='<?xml version="1.0" encoding="ISO-8859-3"?>'
  printf '%s<morwick><donotsuspend><app classname="Caf\351"/></donotsuspend></morwick>\n' "$latin3" \
    >"$dir/latin3.xml"
  { list '<app classname="A"/>' "$latin3"; printf '\n\245\n'; } >"$dir/latin3_undecodable_after_root.xml"
  { list '<app classname="A"/>' '<?xml version="1.0" encoding="US-ASCII"?>'; printf '\n\351'; } \
    >"$dir/ascii_undecodable_after_root.xml"
  { list '<app classname="A"/>'; printf '\n\303'; } >"$dir/utf8_cut_at_the_end.xml"
  # A NUL is no XML character wherever it stands; a parser takes one after the document element
  # for the end of the text, and would read the list before it.
  { list '<app classname="A"/>'; printf '\n\000<x'; } >"$dir/nul_after_root.xml"
  { list '<app classname="A"/>'; printf '\000'; } >"$dir/nul_at_the_end.xml"
  { list '<app classname="A"/>' "$latin3"; printf '\n\000<x'; } >"$dir/latin3_nul_after_root.xml"
  { printf '\377\376'; list '<app classname="A"/>' | iconv -f UTF-8 -t UTF-16LE; printf '\n\000\000\000<\000'; } \
    >"$dir/utf16_nul_after_root.xml"
  # Encodings the system's converters know and the program's table does not: no list on both.
  outside=""
  for e in windows-874 IBM437 IBM850 CP866 ISO-8859-10 ISO-8859-11 ISO-8859-14 ISO-8859-16 \
      TIS-620 VISCII ARMSCII-8 KOI8-RU MacRoman MacCyrillic UTF-7 HZ ISO-2022-JP ISO-2022-KR \
      GB18030 EUC-TW BIG5-HKSCS CP1125 UCS-2 UTF-32; do
    list '<app classname="A"/>' "<?xml version=\"1.0\" encoding=\"$e\"?>" >"$dir/encoding_$e.xml"
    outside="$outside
$dir/encoding_$e.xml 0"
  done
  [ "$(wc -c <"$dir/bytes_65537.xml")" -eq 65537 ] && [ "$(wc -c <"$dir/attributes_7000.xml")" -le 65536 ] &&
    [ "$(wc -c <"$dir/attributes_around_the_list.xml")" -le 65536 ] && [ "$(wc -c <"$dir/entries_10900.xml")" -le 65536 ] ||
    { echo "the files are not the sizes they should be"; return 1; }
  expected="$dir/attributes_7000.xml 1
$dir/attributes_around_the_list.xml 1
conformance/config/many_attributes.xml 2
$dir/entries_3000.xml 3000
$dir/entries_10900.xml 10900
conformance/config/many_entries.xml 257
$dir/bytes_65536.xml 1
$dir/bytes_65537.xml 0
conformance/config/nested_256.xml 1
conformance/config/nested_257.xml 0
$dir/name_50000.xml 1
$dir/name_50001.xml 0
$dir/attribute_name_50001.xml 0
$dir/prefixed_name_50000.xml 1
$dir/prefixed_name_50001.xml 0
$dir/latin3.xml 1
$dir/latin3_undecodable_after_root.xml 0
$dir/ascii_undecodable_after_root.xml 0
$dir/utf8_cut_at_the_end.xml 0
$dir/nul_after_root.xml 0
$dir/nul_at_the_end.xml 0
$dir/latin3_nul_after_root.xml 0
$dir/utf16_nul_after_root.xml 0
conformance/config/utf16le.xml 2
conformance/config/utf16_trailing_lone_surrogate.xml 0
conformance/config/utf16_trailing_odd_byte.xml 0
conformance/config/utf8_bom_declared_ascii.xml 0
conformance/config/utf16_bom_declared_utf8.xml 0
conformance/config/encoding_outside_table_windows_874.xml 0$outside"
  set -- $(echo "$expected" | awk '{ print $1 }')
  host_printer || { echo "the host's reader did not build"; return 1; }
  counts() { sed -n 's/^file \(.*\): \([0-9]*\) class.*/\1 \2/p'; }
  windows=$(wine_run "$BIN/config_print.exe" "$@" | counts)
  host=$("$HOST/conformance/morwick-config-print" "$@" | counts)
  [ "$windows" = "$expected" ] ||
    { echo "the document object (- expected, + read):"; diff_lines "$expected" "$windows"; return 1; }
  [ "$host" = "$expected" ] || { echo "libxml2 (- expected, + read):"; diff_lines "$expected" "$host"; return 1; }
  # The program's own step beside the executable: the size is refused before the file is read,
  # the other bounds once it is.
  for f in bytes_65537:"read no" name_50001:"read yes" latin3_undecodable_after_root:"read yes"; do
    name=${f%%:*}
    mkdir -p "$dir/$name"
    cp "$BIN/config_probe.exe" "$dir/$name/"
    cp "$dir/$name.xml" "$dir/$name/MorwickConfig.xml"
    got=$(wine_run "$dir/$name/config_probe.exe" | head -1)
    [ "$got" = "${f#*:}: 0 classes" ] || { echo "$name.xml beside the program: $got"; return 1; }
  done
  # What one reading of the largest files costs each reader (printed, not judged: Wine is no
  # handset, and the instruction counts are in make bench).
  costs="$dir/entries_10900.xml $dir/attributes_7000.xml"
  { wine_run "$BIN/config_print.exe" --time 5 $costs | sed 's/^/document object: /'
    "$HOST/conformance/morwick-config-print" --time 5 $costs | sed 's/^/libxml2 (debug build): /'
  } >"$SMOKE/config-costs.txt"
}
diff_lines() {
  echo "$1" >"$SMOKE/bounds.expected"
  echo "$2" >"$SMOKE/bounds.got"
  diff "$SMOKE/bounds.expected" "$SMOKE/bounds.got" | grep '^[<>]' | sed 's/^</-/; s/^>/+/'
}

for name in ${CASES:-toggle finder options search_again config bounds}; do
  if out=$(case_$name 2>&1); then
    pass "$name"
  else
    failure "$name" "$out"
    stop_fixture >/dev/null 2>&1 || true
    "$WINESERVER" -k >/dev/null 2>&1 || true
  fi
done

[ -f "$SMOKE/config-costs.txt" ] && sed 's/^/windows: cost of one reading, /' "$SMOKE/config-costs.txt"

# --- The two configuration readers over the conformance files ------------------------------
if [ -z "${CASES:-}" ]; then
host_printer || fail "host build failed"
set --
for f in tests/config/data/* fuzz/corpus/config_reader/* conformance/config/*.xml; do
  [ -f "$f" ] && set -- "$@" "$f"
done
wine_run "$BIN/config_print.exe" "$@" >"$SMOKE/document-object-lists.txt" ||
  fail "the document-object reader failed under Wine"
"$HOST/conformance/morwick-config-print" "$@" >"$SMOKE/libxml-lists.txt"
if summary=$(awk -v documented=conformance/config/program_reader_differences.txt \
    -v first="the document object" -v second=libxml2 -f conformance/compare_lists.awk "$SMOKE/document-object-lists.txt" "$SMOKE/libxml-lists.txt"); then
  pass "readers: $(echo "$summary" | tail -1 | sed 's/^config: //')"
else
  failure readers "$summary"
fi
fi

echo "windows: $passed passed, $failed failed in $(($(date +%s) - started)) s"
exit $status
