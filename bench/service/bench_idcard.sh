#!/usr/bin/env bash
# The card service's own share of an identity-card read: installs the service
# with the simulated termb.dll (a card on the reader, answering at once) in a
# Wine prefix of its own, then times sequential GET requests of CMD-URL 4 end
# to end from a local client (the route serves one read at a time).
# Requests are paced (PAUSE seconds apart, default 0.05): under Wine the
# listener stopped accepting after some hundred back-to-back connections,
# so requests/s is worked out from the mean latency, not the wall clock.
#
# Usage: bench/service/bench_idcard.sh [build dir] [requests]
#   build dir: a win32 or win64 build (default build-idcard/win32)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${1:-$ROOT/build-idcard/win32}"
COUNT="${2:-300}"
PAUSE="${PAUSE:-0.05}"
EXE="$BUILD/service/Kestrova_Server.exe"
TERMB="$BUILD/testing/termb_sim/termb.dll"
for f in "$EXE" "$TERMB"; do
  [ -f "$f" ] || { echo "missing $f (build the tree first)" >&2; exit 1; }
done
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-kestrova}-idcard"

exec python3 - "$ROOT" "$EXE" "$TERMB" "$COUNT" "$PAUSE" <<'PY'
import os, sys, time
root, exe, termb, count, pause = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), float(sys.argv[5])
sys.path.insert(0, os.path.join(root, "tests", "service"))
import svc

PATH = "/Kestrova/ScanReadIdCardInfo?OP-DEV=1&CMD-URL=4"


def read_once():
    raw, closed = svc.get(PATH, timeout=30)
    body = svc.split_reply(raw)
    if not closed or not body.startswith(b'{\n\t"ret": 0,'):
        raise RuntimeError("not a card reply: %r" % body[:80])
    return len(body)


service = svc.Service(exe, "KestrovaBench", extra_files=[termb])
try:
    service.install()
    service.start()
    for _ in range(10):  # binds the SDK, warms GDI+ and the connection path
        read_once()
        time.sleep(pause)
    times = []
    size = 0
    for _ in range(count):
        t = time.perf_counter()
        size = read_once()
        times.append(time.perf_counter() - t)
        time.sleep(pause)
finally:
    service.remove()

mean = sum(times) / len(times)
times.sort()


def pct(p):
    return times[min(len(times) - 1, int(round(p / 100.0 * (len(times) - 1))))] * 1000.0


print("CMD-URL 4, %d sequential reads %.0f ms apart, reply %d bytes" % (count, pause * 1000, size))
print("requests/s (1 / mean latency): %.1f" % (1.0 / mean))
print("latency ms: p50 %.2f  p99 %.2f  min %.2f  max %.2f"
      % (pct(50), pct(99), times[0] * 1000.0, times[-1] * 1000.0))
PY
