#!/usr/bin/env bash
# fuzz-run.sh <fuzzer> <seconds> <seed corpus>: a bounded libFuzzer run from
# the seed corpus; new inputs go to a scratch folder that is removed after.
set -euo pipefail
fuzzer=$1 seconds=$2 corpus=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$scratch/" "$scratch" "$corpus" 2>&1 | tail -n 30
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
  for f in "$scratch"/crash-* "$scratch"/leak-* "$scratch"/timeout-*; do
    [ -e "$f" ] && { echo "failing input ($f):"; base64 <"$f"; }
  done
fi
exit "$status"
