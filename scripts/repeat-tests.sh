#!/usr/bin/env bash
# Runs the tests whose names match REGEX COUNT times in a row, to tell a
# fault that shows now and then from one that does not:
#
#   scripts/repeat-tests.sh COUNT REGEX [--busy] [--preset NAME]...
#
# REGEX is a name pattern ("win64.service_host", "service_(idcard|mfcard)"),
# matched among the tests that each preset runs here.
# --busy keeps every core busy beside the tests for the whole run.
# --preset limits the runs to the named presets (default: every built one
# that has matching tests). Run scripts/test.sh once first: it installs and
# builds what the tests need.
#
# Prints a line per run and at the end the failures per test. A run also
# fails when a Windows program lost its X display or a Wine session of the
# prefix stayed after it. The output of
# each failing run, with the Wine logs of the scenarios, is kept under
# build/repeat/<date-time>/.
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"

usage() {
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
}
[ $# -ge 2 ] || usage
COUNT="$1"
REGEX="$2"
shift 2
[[ "$COUNT" =~ ^[1-9][0-9]*$ ]] || usage
BUSY=0
PRESETS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --busy) BUSY=1 ;;
    --preset) [ $# -ge 2 ] || usage; PRESETS+=("$2"); shift ;;
    *) usage ;;
  esac
  shift
done
if [ "${#PRESETS[@]}" -eq 0 ]; then
  for dir in build/*/; do
    p="$(basename "$dir")"
    [ -f "$dir/CTestTestfile.cmake" ] && [ "$p" != repeat ] && PRESETS+=("$p")
  done
fi

export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-kestrova}"
export WINEDEBUG="${WINEDEBUG:--all}"

mkdir -p "$ROOT/build/repeat"
OUT="$(mktemp -d "$ROOT/build/repeat/$(date +%Y%m%d-%H%M%S)-XXXX")"

busy_pids=()
stop_busy() {
  [ "${#busy_pids[@]}" -gt 0 ] && kill "${busy_pids[@]}" 2>/dev/null
  wait "${busy_pids[@]}" 2>/dev/null
  busy_pids=()
}
trap stop_busy EXIT
if [ "$BUSY" -eq 1 ]; then
  for _ in $(seq "$(nproc)"); do
    # Ends with this script (trap), or after two hours at the latest.
    timeout 7200 sh -c 'while :; do :; done' &
    busy_pids+=($!)
  done
  echo "busy: $(nproc) cores spinning beside the tests"
fi

# The tests of a preset that REGEX names, each as "run NAME" or, where the
# build disabled it (an i686 program on a machine that cannot execute one),
# "disabled NAME". The preset's own filter applies: ctest's -R would replace
# it, and run tests that the preset does not build.
preset_tests() {
  ctest --preset "$1" --show-only=json-v1 2>/dev/null | python3 -c '
import json, re, sys
pattern = re.compile(sys.argv[1])
for test in json.load(sys.stdin)["tests"]:
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    if pattern.search(test["name"]):
        print("disabled" if props.get("DISABLED") else "run", test["name"])' "$REGEX"
}

declare -A runs=() fails=()
bad_runs=0  # runs that failed beyond their tests' own results
for p in "${PRESETS[@]}"; do
  listed="$(preset_tests "$p")"
  mapfile -t tests < <(sed -n 's/^run //p' <<<"$listed")
  mapfile -t disabled < <(sed -n 's/^disabled //p' <<<"$listed")
  [ "${#disabled[@]}" -eq 0 ] || echo "$p: not run here (disabled by the build): ${disabled[*]}"
  [ "${#tests[@]}" -gt 0 ] || continue
  # Exactly these tests, by their full names.
  names="^($(printf '%s\n' "${tests[@]}" | sed 's/[.]/\\./g' | paste -sd '|'))\$"
  for i in $(seq "$COUNT"); do
    log="$OUT/$p-run$i.log"
    start=$(date +%s)
    # All output, passing tests' too: it is kept only for a failing run.
    ctest --preset "$p" -R "$names" -V >"$log" 2>&1
    rc=$?
    took=$(($(date +%s) - start))
    failed_now=()
    for t in "${tests[@]}"; do
      runs[$t]=$((${runs[$t]:-0} + 1))
      # A test counts as passed only where ctest says so.
      if ! grep -qE "^[[:space:]]*[0-9]+/[0-9]+ Test +#[0-9]+: $(printf '%s' "$t" | sed 's/[.[\*^$()+?{|]/\\&/g') \.+ +Passed" "$log"; then
        fails[$t]=$((${fails[$t]:-0} + 1))
        failed_now+=("$t")
      fi
    done
    bad_run=()
    [ "$rc" -eq 0 ] || [ "${#failed_now[@]}" -gt 0 ] || bad_run+=("(ctest status $rc)")
    # Every Windows program of the run ends before its display and its test.
    if grep -qE '^X connection to .* broken' "$log"; then
      bad_run+=("(a Windows program lost its X display)")
    fi
    if [ -n "$(python3 "$ROOT/scripts/wine_session.py" list "$WINEPREFIX")" ]; then
      python3 "$ROOT/scripts/wine_session.py" end "$WINEPREFIX" >>"$log" 2>&1
      bad_run+=("(a Wine session stayed after the run)")
    fi
    if [ "${#bad_run[@]}" -gt 0 ]; then
      bad_runs=$((bad_runs + 1))
      failed_now+=("${bad_run[@]}")
    fi
    if [ "${#failed_now[@]}" -gt 0 ]; then
      # The Wine logs of this run's scenarios go with its output.
      mkdir -p "$OUT/$p-run$i-wine-logs"
      find "build/$p" -path '*/wine-logs/*.log' -newermt "@$start" -exec cp {} "$OUT/$p-run$i-wine-logs/" \;
      echo "$p run $i/$COUNT: ${took} s, FAILED: ${failed_now[*]} (output: $log)"
    else
      rm -f "$log"
      echo "$p run $i/$COUNT: ${took} s, all passed"
    fi
  done
done
stop_busy

[ "${#runs[@]}" -gt 0 ] || { echo "no test that runs here matches $REGEX"; rm -rf "$OUT"; exit 2; }
echo "== failures per test over $COUNT runs$([ "$BUSY" -eq 1 ] && echo ', every core busy')"
total_fail=0
for t in $(printf '%s\n' "${!runs[@]}" | sort); do
  echo "$t: ${fails[$t]:-0} failed of ${runs[$t]}"
  total_fail=$((total_fail + ${fails[$t]:-0}))
done
if [ "$bad_runs" -gt 0 ]; then
  echo "runs with a ctest error, a Windows program that lost its display or a Wine session left: $bad_runs"
  total_fail=$((total_fail + bad_runs))
fi
if [ "$total_fail" -gt 0 ]; then
  echo "failing runs' output: $OUT"
  exit 1
fi
rmdir "$OUT" 2>/dev/null
exit 0
