#!/usr/bin/env bash
# Runs one fuzz target for a bounded time over its seeds:
#   run.sh TARGET SECONDS WORK_DIR SEED_DIR... [-- LIBFUZZER_FLAG...]
# New inputs go to WORK_DIR (the seed folders are only read); a crash, a leak,
# a run over 10 s, over 2 GiB, or a single allocation over 256 MiB (pages are
# limited to 64 MiB here) fails with the input kept in WORK_DIR/artifacts.
set -euo pipefail
target=$1 seconds=$2 work=$3
shift 3
seeds=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do seeds+=("$1"); shift; done
[ $# -gt 0 ] && shift
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/corpus" "$work/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256 \
  -print_final_stats=1 \
  -dict="$here/tiff.dict" -artifact_prefix="$work/artifacts/" "$@" "$work/corpus" "${seeds[@]}"
