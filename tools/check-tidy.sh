#!/bin/sh
# Fails on any warning of the clang-tidy checks that .clang-tidy keeps.
#   tools/check-tidy.sh             the program's sources (src/)
#   tools/check-tidy.sh PATH...     these files, or the tracked .cpp files under these folders
# Reads the compile commands of the dev preset, configuring it first if need be.
set -u
cd "$(dirname "$0")/.." || exit 2
CLANG_TIDY=${CLANG_TIDY:-clang-tidy}
command -v "$CLANG_TIDY" >/dev/null 2>&1 || {
  echo "check-tidy: $CLANG_TIDY is missing (Debian package clang-tidy)" >&2
  exit 2
}
[ -f build/dev/compile_commands.json ] || cmake --preset dev >/dev/null || exit 2
[ $# -eq 0 ] && set -- src
files=""
for path in "$@"; do
  if [ -d "$path" ]; then
    files="$files $(git ls-files "$path/*.cpp" "$path/**/*.cpp" | sort -u | tr '\n' ' ')"
  elif [ -f "$path" ]; then
    files="$files $path"
  else
    echo "check-tidy: $path: no such file or folder" >&2
    exit 2
  fi
done
out=$(mktemp) || exit 2
trap 'rm -f "$out"' EXIT
# Headers are checked inside every file that includes them: each warning is counted once.
echo $files | tr ' ' '\n' | grep . | xargs -P "${JOBS:-4}" -n 4 "$CLANG_TIDY" -p build/dev --quiet \
  2>/dev/null | grep -E '^[^ ].*: warning: .*\[[a-z]+-[a-zA-Z0-9.-]+\]$' | sort -u >"$out"
count=$(wc -l <"$out")
checked=$(echo $files | wc -w)
if [ "$count" -ne 0 ]; then
  cat "$out"
  echo "check-tidy: $count warnings in $checked files, by check:"
  grep -oE '\[[a-z]+-[a-zA-Z0-9.-]+\]$' "$out" | sort | uniq -c | sort -rn
  exit 1
fi
echo "check-tidy: $checked files, no warnings"
