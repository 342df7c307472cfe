#!/usr/bin/env bash
# Builds the capture benchmarks (preset "bench") in a build directory of its
# own, runs them on one core and prints each step's time as a multiple of a
# plain copy of one 640 x 480 frame.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-capture/bench}"
cmake --preset bench -B "$build" -S "$here" >/dev/null
cmake --build "$build" --target capture_bench >/dev/null
json="$(mktemp)"
trap 'rm -f "$json"' EXIT
# Pinned to one core; the minimum of five repetitions is the least disturbed.
taskset -c "${BENCH_CPU:-1}" "$build/bench/capture/capture_bench" --benchmark_repetitions=5 \
  --benchmark_min_time=0.5 --benchmark_format=json >"$json" 2>/dev/null
python3 - "$json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
best = {}
for r in runs:
    if r.get("run_type") != "iteration":
        continue
    t = r["real_time"] * {"ns": 1e-3, "us": 1.0, "ms": 1e3}[r["time_unit"]]
    best[r["run_name"]] = min(best.get(r["run_name"], t), t)
floor = best["PlainCopy"]
print(f"{'step':40} {'us':>10} {'x copy':>8}")
for name, t in best.items():
    print(f"{name:40} {t:10.1f} {t / floor:8.1f}")
# The enhancement's cost against the rest of a cached frame (goal: at most 2).
plain, enhanced = best["ProcessFrame/cached_plain"], best["ProcessFrame/cached_enhanced"]
print(f"cached frame, enhanced / plain: {enhanced / plain:.2f}")
PY
