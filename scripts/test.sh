#!/usr/bin/env bash
# Builds every preset and runs every test: platform-free code natively under
# ASan/UBSan, the capture library's native tests once more under TSan, the
# fuzz targets, and the Windows binaries under Wine.
# Installs what is missing first. Ends with one summary line over all runs.
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
JOBS="${JOBS:-$(nproc)}"

bash scripts/setup-host.sh || exit 1
bash scripts/build-deps.sh win32 win64 || exit 1
# shellcheck source=host-kind.sh
. scripts/host-kind.sh

# One format for every C++ file: a file out of format fails the run.
if ! bash scripts/format.sh --check; then
  echo "total: 0 passed, 1 failed"
  exit 1
fi

export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-kestrova}"
export WINEDEBUG="${WINEDEBUG:--all}"

# The service scenarios run in prefixes of their own; an interrupted earlier
# run may have left its auto-start service installed there: start them anew.
for extra in host idcard mfcard finger browser; do
  if [ -d "$WINEPREFIX-$extra" ]; then
    WINEPREFIX="$WINEPREFIX-$extra" wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX-$extra"
  fi
done

# Nor may the main prefix still hold an installed (auto-start) service: it
# would start with the first Windows test and take the service ports.
"$ROOT/scripts/wine-run.sh" sc stop "Security Kestrova Service" >/dev/null 2>&1 || true
"$ROOT/scripts/wine-run.sh" sc delete "Security Kestrova Service" >/dev/null 2>&1 || true

PRESETS=(native tsan fuzz win32 win64)
for p in "${PRESETS[@]}"; do
  echo "== configure and build: $p"
  cmake --preset "$p" >/dev/null || exit 1
  cmake --build --preset "$p" -j "$JOBS" 2>&1 | grep -E 'error|FAILED|warning: .*\[-W' | head -50
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "build of $p failed"; exit 1; }
done

passed=0
failed=0
skipped=0
status=0
for p in "${PRESETS[@]}"; do
  echo "== tests: $p"
  log="$(mktemp)"
  case "$p" in
    native|tsan|fuzz) par="$JOBS" ;;
    *) par=1 ;;  # Wine programs one at a time: the service scenarios keep time limits
  esac
  runner=()
  # ThreadSanitizer expects the address layout of kernels that randomise mmap
  # addresses with at most 28 bits (vm.mmap_rnd_bits); kernels set to more
  # break it. With randomisation off for the run it works on either.
  if [ "$p" = tsan ] && setarch "$(uname -m)" -R true 2>/dev/null; then
    runner=(setarch "$(uname -m)" -R)
  fi
  "${runner[@]}" ctest --preset "$p" -j "$par" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  # Tests of programs that cannot run here are disabled by the build.
  notrun="$(grep -cE '^[[:space:]]+[0-9]+ - .*\(Disabled\)$' "$log")"
  if [ "$notrun" -gt 0 ]; then
    skipped=$((skipped + notrun))
    echo "$p: $notrun tests skipped: they run i686 programs, which this machine cannot execute"
  fi
  line="$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)"
  if [ -n "$line" ]; then
    total="$(echo "$line" | sed -E 's/.* out of ([0-9]+).*/\1/')"
    bad="$(echo "$line" | sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/')"
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  else
    status=1
  fi
  rm -f "$log"
done

# The service is auto-start: never leave it installed behind.
"$ROOT/scripts/wine-run.sh" net stop "Security Kestrova Service" >/dev/null 2>&1 || true

# Nor any Wine process of the run: every prefix's session ends, and one that
# stays (scripts/wine_session.py says what stayed) fails the run.
prefixes=("$WINEPREFIX")
for extra in host idcard mfcard finger browser; do
  [ -d "$WINEPREFIX-$extra" ] && prefixes+=("$WINEPREFIX-$extra")
done
if ! python3 "$ROOT/scripts/wine_session.py" end "${prefixes[@]}"; then
  echo "a Wine session stayed after the tests"
  failed=$((failed + 1))
fi

if [ "$skipped" -gt 0 ]; then
  echo "total: $passed passed, $failed failed, $skipped skipped"
else
  echo "total: $passed passed, $failed failed"
fi
[ "$failed" -eq 0 ] || status=1
exit "$status"
