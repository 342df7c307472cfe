#!/usr/bin/env bash
# Loads the information route of the running service (scripts/run.sh) with
# 32 concurrent connections for 10 s and prints requests/s, p50/p99 latency
# and errors. Every reply closes its connection, so each request opens a new
# one, as a page's requests do.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
PORT="${PORT:-24010}"
if ! curl -s -o /dev/null -m 2 "http://127.0.0.1:$PORT/Kestrova/info"; then
  bash "$ROOT/scripts/run.sh" >/dev/null
fi
python3 - "$PORT" <<'PY'
import socket, sys, threading, time
port = int(sys.argv[1])
REQUEST = b"GET /Kestrova/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
CONNECTIONS, SECONDS = 32, 10.0
latencies, errors = [], [0]
lock = threading.Lock()
stop_at = time.monotonic() + SECONDS

def worker():
    while time.monotonic() < stop_at:
        t = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.sendall(REQUEST)
                data = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    data += chunk
            ok = data.startswith(b"HTTP/1.1 200 OK") and data.endswith(b"\r\n0\r\n\r\n")
        except OSError:
            ok = False
        with lock:
            if ok:
                latencies.append(time.monotonic() - t)
            else:
                errors[0] += 1

threads = [threading.Thread(target=worker) for _ in range(CONNECTIONS)]
start = time.monotonic()
for t in threads: t.start()
for t in threads: t.join()
elapsed = time.monotonic() - start
latencies.sort()
pct = lambda q: latencies[min(len(latencies) - 1, int(q * len(latencies)))] * 1000 if latencies else float("nan")
print("info route, %d connections, %.1f s: %.0f requests/s, p50 %.1f ms, p99 %.1f ms, errors %d"
      % (CONNECTIONS, elapsed, len(latencies) / elapsed, pct(0.50), pct(0.99), errors[0]))
PY
