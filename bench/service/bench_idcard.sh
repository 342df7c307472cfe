#!/usr/bin/env bash
# The card service's own share of an identity-card read: installs the service
# with the simulated termb.dll (a card on the reader, answering at once: its
# state file is turned off) in a Wine prefix of its own, then times sequential
# GET requests of CMD-URL 4 and of the information route, alternating, end to
# end from a local client (the route serves one read at a time), and prints
# both routes' p50/p99 and their ratio.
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
sys.path.insert(0, os.path.join(root, "tests"))
import svc
import termb_sim

CARD = "/Kestrova/ScanReadIdCardInfo?OP-DEV=1&CMD-URL=4"
INFO = "/Kestrova/info"


def request(path, start):
    raw, closed = svc.get(path, timeout=30)
    body = svc.split_reply(raw)
    if not closed or not body.startswith(start):
        raise RuntimeError("unexpected reply: %r" % body[:80])
    return len(body)


def read_card():
    return request(CARD, b'{\n\t"ret": 0,')


def read_info():
    return request(INFO, b'{\n\t"ret":0,')


service = svc.Service(exe, "KestrovaBench", extra_files=[termb])
try:
    termb_sim.write_settings(service.unix_folder, write_state=0)
    service.install()
    service.start()
    for _ in range(10):  # binds the SDK, warms GDI+ and the connection path
        read_card()
        read_info()
        time.sleep(pause)
    times = {"card": [], "info": []}
    size = 0
    for _ in range(count):
        for name, fn in (("card", read_card), ("info", read_info)):
            t = time.perf_counter()
            n = fn()
            times[name].append(time.perf_counter() - t)
            if name == "card":
                size = n
            time.sleep(pause)
finally:
    service.remove()


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))] * 1000.0


print("%d card reads (CMD-URL 4, reply %d bytes) and %d info requests, alternating, %.0f ms apart"
      % (count, size, count, pause * 1000))
for name in ("card", "info"):
    v = times[name]
    print("%-5s ms: p50 %6.2f  p99 %6.2f  min %6.2f  max %6.2f  (1/mean: %.1f requests/s)"
          % (name, pct(v, 50), pct(v, 99), min(v) * 1000.0, max(v) * 1000.0, len(v) / sum(v)))
print("card/info: p50 %.2f  p99 %.2f" % (pct(times["card"], 50) / pct(times["info"], 50),
                                          pct(times["card"], 99) / pct(times["info"], 99)))
PY
