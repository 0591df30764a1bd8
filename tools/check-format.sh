#!/bin/sh
# Fails if a C++ file differs from the repository's .clang-format.
#   tools/check-format.sh              every tracked .h and .cpp file, with the differences
#   tools/check-format.sh FILE...      only these
#   tools/check-format.sh --list ...   the names of the files that differ, nothing else
# Format a file with: clang-format -i FILE
set -u
cd "$(dirname "$0")/.." || exit 2
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
command -v "$CLANG_FORMAT" >/dev/null 2>&1 || {
  echo "check-format: $CLANG_FORMAT is missing (Debian package clang-format)" >&2
  exit 2
}
list=0
if [ "${1:-}" = "--list" ]; then
  list=1
  shift
fi
if [ $# -eq 0 ]; then
  set -- $(git ls-files '*.h' '*.cpp')
fi
checked=0
differ=0
for file in "$@"; do
  [ -f "$file" ] || { echo "check-format: $file: no such file" >&2; exit 2; }
  checked=$((checked + 1))
  if ! "$CLANG_FORMAT" --style=file "$file" | cmp -s - "$file"; then
    differ=$((differ + 1))
    if [ $list -eq 1 ]; then
      echo "$file"
    else
      "$CLANG_FORMAT" --style=file "$file" | diff -u --label "$file" --label "$file (formatted)" "$file" - | head -40
    fi
  fi
done
if [ $differ -ne 0 ]; then
  [ $list -eq 1 ] || echo "check-format: $differ of $checked files differ from .clang-format (clang-format -i FILE)"
  exit 1
fi
[ $list -eq 1 ] || echo "check-format: $checked files formatted"
exit 0
