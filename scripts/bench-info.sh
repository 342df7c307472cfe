#!/usr/bin/env bash
# Loads the information route of the running service (scripts/run.sh) with
# 32 concurrent connections for 10 s and prints requests/s, p50/p99 latency
# and errors. Every reply closes its connection, so this also measures
# connection set-up under Wine.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
URL="${1:-http://127.0.0.1:24010/Kestrova/info}"
if ! curl -s -o /dev/null -m 2 "$URL"; then
  bash "$ROOT/scripts/run.sh" >/dev/null
fi
out="$(wrk -t 4 -c 32 -d 10s --latency "$URL")"
echo "$out"
echo "---"
echo "$out" | awk '
  /Requests\/sec/ {rps=$2}
  /^ +50%/ {p50=$2}
  /^ +99%/ {p99=$2}
  /Socket errors/ {errs=$0}
  /Non-2xx/ {non2xx=$0}
  END {printf "info route: %s requests/s, p50 %s, p99 %s, errors: %s %s\n", rps, p50, p99, (errs ? errs : "none"), non2xx}'
