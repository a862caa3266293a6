#!/usr/bin/env bash
# Every source file follows the committed .clang-format.
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
command -v clang-format >/dev/null || { echo "clang-format is not installed"; exit 1; }
files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
drift=$(echo "$files" | xargs clang-format --dry-run 2>&1 | sed -n 's/^\([^ :]*\.\(cpp\|h\)\):[0-9]*:[0-9]*: .*/\1/p' | sort -u)
if [ -n "$drift" ]; then
  echo "files that drift from .clang-format (run clang-format -i on them):"
  echo "$drift"
  exit 1
fi
echo "format: every source file follows .clang-format"
