#!/usr/bin/env bash
# Every bad file through every reading command of folivo-tool: the exit code is
# 0 or 1 (never a crash, a signal or a usage error), and each run stays within
# 60 s of CPU and under 1 GiB of peak resident memory. The address space is
# capped at 4 GiB, so a fault fails here instead of making the machine swap.
# Usage: badfiles.sh FOLIVO_TOOL DIR...   (the files are DIR/*.tif)
set -uo pipefail
tool=$(realpath "$1")
shift
command -v /usr/bin/time >/dev/null || { echo "GNU time is not installed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
limitKiB=$((1024 * 1024))
failures=0 runs=0
for dir in "$@"; do
  for file in "$dir"/*.tif; do
    [ -e "$file" ] || continue
    mkdir -p "$work/split"
    for args in "info $file" "count $file" "render $file 0 $work/out.pnm" \
      "split $file $work/split" "convert $file $work/out.tif --reencode" \
      "pdf $file $work/out.pdf --reencode" "process $file $work/out.tif gray"; do
      runs=$((runs + 1))
      (
        ulimit -t 60
        ulimit -v $((4 * 1024 * 1024))
        # shellcheck disable=SC2086
        exec /usr/bin/time -f '%M' -o "$work/rss" "$tool" $args >/dev/null 2>"$work/err"
      )
      code=$?
      rss=$(tail -n 1 "$work/rss" 2>/dev/null)
      if [ "$code" -gt 1 ] || ! [[ "$rss" =~ ^[0-9]+$ ]] || [ "$rss" -ge "$limitKiB" ]; then
        echo "FAIL: folivo-tool $args: exit $code, peak ${rss:-?} KiB"
        sed 's/^/  /' "$work/err"
        failures=$((failures + 1))
      fi
      rm -rf "$work/split" "$work"/out.*
    done
  done
done
echo "$runs runs, $failures failed"
[ "$runs" -gt 0 ] && [ "$failures" -eq 0 ]
