#!/usr/bin/env bash
# The card service's own share of a fingerprint capture and of a full-size
# match: installs the service with the simulated QVFPCap.dll (one sensor
# delivering its 256 x 360 image at once) and ID_Fpr.dll in a Wine prefix of
# its own, then times sequential requests end to end from a local client:
# GET CMD-URL 1 (capture: image, JPEG, both as base64) and POST CMD-URL 3
# with the captured 122880-character image and a 684-character feature.
# Requests are paced (PAUSE seconds apart, default 0.05), as in bench_idcard.sh.
#
# Usage: bench/service/bench_fingerprint.sh [build dir] [requests]
#   build dir: a win32 or win64 build (default build/win32)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${1:-$ROOT/build/win32}"
COUNT="${2:-300}"
PAUSE="${PAUSE:-0.05}"
EXE="$BUILD/service/Kestrova_Server.exe"
SENSOR="$BUILD/testing/finger_sim/QVFPCap.dll"
ALGORITHM="$BUILD/testing/finger_sim/ID_Fpr.dll"
for f in "$EXE" "$SENSOR" "$ALGORITHM"; do
  [ -f "$f" ] || { echo "missing $f (build the tree first)" >&2; exit 1; }
done
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-kestrova}-finger"

exec python3 - "$ROOT" "$EXE" "$SENSOR" "$ALGORITHM" "$COUNT" "$PAUSE" <<'PY'
import base64, json, os, sys, time
root, exe, sensor, algorithm = sys.argv[1:5]
count, pause = int(sys.argv[5]), float(sys.argv[6])
sys.path.insert(0, os.path.join(root, "tests", "service"))
import svc

CAPTURE = "/Kestrova/IDFP?OP-DEV=1&CMD-URL=1"
MATCH = "/Kestrova/IDFP?OP-DEV=1&CMD-URL=3"


def request(path, method="GET", body=b""):
    raw, closed = svc.get(path, method=method, body=body, timeout=30)
    reply = svc.split_reply(raw)
    if not closed or not reply.startswith(b'{\n\t"ret":0,'):
        raise RuntimeError("failed: %r" % reply[:80])
    return reply


def timed(path, method="GET", body=b""):
    times = []
    for _ in range(count):
        t = time.perf_counter()
        request(path, method, body)
        times.append(time.perf_counter() - t)
        time.sleep(pause)
    return sorted(times)


def pct(times, p):
    return times[min(len(times) - 1, int(round(p / 100.0 * (len(times) - 1))))] * 1000.0


service = svc.Service(exe, "KestrovaFingerBench", extra_files=[sensor, algorithm])
try:
    service.install()
    service.start()
    raw = json.loads(request(CAPTURE))["data"]["rawBase64"]
    feature = base64.b64encode(bytes(range(256)) * 2).decode()
    body = json.dumps({"rawBase64": raw, "feature": feature}).encode()
    for _ in range(10):  # warms the connection path and both libraries
        request(CAPTURE)
        request(MATCH, "POST", body)
        time.sleep(pause)
    capture = timed(CAPTURE)
    match = timed(MATCH, "POST", body)
finally:
    service.remove()

print("%d sequential requests each, %.0f ms apart" % (count, pause * 1000))
for name, times in (("capture (CMD-URL 1)", capture), ("match, %d-byte body (CMD-URL 3)" % len(body), match)):
    print("%-36s p50 %.2f ms  p99 %.2f ms  min %.2f  max %.2f"
          % (name, pct(times, 50), pct(times, 99), times[0] * 1000.0, times[-1] * 1000.0))
PY
