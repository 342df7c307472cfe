#!/usr/bin/env bash
# Builds the card service and runs it under Wine as a Windows service, with the
# simulated card reader (a sample card lying on it) and the simulated
# fingerprint sensor and algorithm libraries beside it: the i686 service (the
# shipping target) where 32-bit programs run, the x86_64 one elsewhere.
#   scripts/run.sh         build, install, start, print example requests
#   scripts/run.sh --stop  stop and remove the service
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"

export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-kestrova}"
export WINEDEBUG="${WINEDEBUG:--all}"
WINE="$ROOT/scripts/wine-run.sh"
SERVICE="Security Kestrova Service"
FOLDER="$WINEPREFIX/drive_c/Kestrova"
KEEPER_PID="$WINEPREFIX/kestrova-keeper.pid"

stop_service() {
  if [ -f "$FOLDER/Kestrova_Server.exe" ]; then
    "$WINE" net stop "$SERVICE" >/dev/null 2>&1 || true
    "$WINE" 'C:\Kestrova\Kestrova_Server.exe' -d || true
  fi
  if [ -f "$KEEPER_PID" ]; then
    kill -- "-$(cat "$KEEPER_PID")" 2>/dev/null || true
    rm -f "$KEEPER_PID"
  fi
}

if [ "${1:-}" = "--stop" ]; then
  stop_service
  echo "service stopped and removed"
  exit 0
fi

bash scripts/setup-host.sh
# shellcheck source=host-kind.sh
. scripts/host-kind.sh
if kv_runs_32bit; then PRESET=win32; else PRESET=win64; fi
bash scripts/build-deps.sh "$PRESET"
cmake --preset "$PRESET" >/dev/null
cmake --build --preset "$PRESET" --target Kestrova_Server kv_termb_sim kv_qvfpcap_sim kv_id_fpr_sim

stop_service
mkdir -p "$FOLDER"
cp "build/$PRESET/service/Kestrova_Server.exe" "$FOLDER/"
cp "build/$PRESET/testing/termb_sim/termb.dll" "$FOLDER/"
cp "build/$PRESET/testing/finger_sim/QVFPCap.dll" "build/$PRESET/testing/finger_sim/ID_Fpr.dll" "$FOLDER/"
if [ ! -f "$FOLDER/ssl_cert.pem" ]; then
  # Certificate and key in one file, as the HTTPS listener reads it.
  tmp="$(mktemp -d)"
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj /CN=localhost \
    -keyout "$tmp/key.pem" -out "$tmp/cert.pem" >/dev/null 2>&1
  cat "$tmp/cert.pem" "$tmp/key.pem" > "$FOLDER/ssl_cert.pem"
  rm -rf "$tmp"
fi

# Wine ends its services once no ordinary Windows program runs: a command
# interpreter waiting on its input keeps the session alive.
setsid bash -c 'echo $$ > "$1"; exec tail -f /dev/null | "$2" cmd.exe /k >/dev/null 2>&1' \
  keeper "$KEEPER_PID" "$WINE" </dev/null >/dev/null 2>&1 &
sleep 1

# After a previous run the ports may linger in TIME-WAIT for up to a minute.
for _ in $(seq 1 90); do
  ss -Htan | awk '{print $4}' | grep -qE ':2401[01]$' || break
  sleep 1
done

# Windows prints these messages in the ANSI code page (936 here): shown in UTF-8.
to_utf8() { iconv -f GBK -t UTF-8 2>/dev/null || cat; }
"$WINE" 'C:\Kestrova\Kestrova_Server.exe' -i 2>&1 | to_utf8
"$WINE" net start "$SERVICE" 2>&1 | to_utf8
for _ in $(seq 1 150); do
  curl -s -o /dev/null -m 1 http://127.0.0.1:24010/Kestrova/info &&
    curl -sk -o /dev/null -m 1 https://127.0.0.1:24011/Kestrova/info && break
  sleep 0.2
done

cat <<MSG

The card service ($([ "$PRESET" = win32 ] && echo i686 || echo x86_64) build) runs under Wine (program folder
C:\\Kestrova, i.e. $FOLDER), with the simulated card reader and fingerprint sensor. Try:

  curl -i  http://127.0.0.1:24010/Kestrova/info
  curl -ik https://127.0.0.1:24011/Kestrova/info
  curl 'http://127.0.0.1:24010/Kestrova/ScanReadIdCardInfo?OP-DEV=1&CMD-URL=4'
  curl 'http://127.0.0.1:24010/Kestrova/IDFP?OP-DEV=1&CMD-URL=2'

Stop and remove it with: scripts/run.sh --stop
MSG
