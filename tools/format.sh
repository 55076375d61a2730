#!/usr/bin/env bash
# Formats the C++ sources with .clang-format (tracked *.cpp and *.h files; the fuzz corpus
# holds none). With --check it changes nothing: it lists every file that is not formatted
# and fails. clang-format 14 (Debian 12's) defines the layout; without clang-format the
# check is skipped with a message.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
fmt=${CLANG_FORMAT:-clang-format}
if ! command -v "$fmt" >/dev/null; then
  echo "clang-format not found: the format check is skipped"
  exit 0
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
if [ "${1:-}" = --check ]; then
  status=0
  for f in "${files[@]}"; do
    if ! "$fmt" --dry-run --Werror "$f" >/dev/null 2>&1; then
      echo "not formatted: $f (run: bash tools/format.sh)"
      status=1
    fi
  done
  exit $status
fi
"$fmt" -i "${files[@]}"
