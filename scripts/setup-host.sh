#!/usr/bin/env bash
# Installs the host packages the build and the tests need (idempotent) and
# creates the Wine prefix once both Wine architectures are present.
set -euo pipefail

PKGS=(cmake ninja-build g++ clang libclang-rt-14-dev googletest libbenchmark-dev
      g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64
      mingw-w64-tools wine wine64 wine32:i386 xvfb xauth curl wrk openssl
      dpkg-dev perl make python3 imagemagick iproute2 chromium libjsoncpp-dev libjpeg62-turbo-dev)

have_all() {
  local p
  for p in "${PKGS[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' || return 1
  done
}

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

if ! have_all; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${PKGS[@]}"
fi

# mingw must use the posix threads variant (std::thread, std::mutex).
for t in i686-w64-mingw32 x86_64-w64-mingw32; do
  for tool in gcc g++; do
    if [ -e "/usr/bin/$t-$tool-posix" ]; then
      $SUDO update-alternatives --set "$t-$tool" "/usr/bin/$t-$tool-posix" >/dev/null 2>&1 || true
    fi
  done
done

# shellcheck source=host-kind.sh
. "$(dirname "${BASH_SOURCE[0]}")/host-kind.sh"
# shellcheck source=wine-prefix.sh
. "$(dirname "${BASH_SOURCE[0]}")/wine-prefix.sh"
kv_host_kind_line

# The prefix is made by the loader that works here: where 32-bit programs run,
# one prefix for 32- and 64-bit programs (made only after wine32 is
# installed); elsewhere a 64-bit prefix made by the 64-bit loader.
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-kestrova}"
export WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating Wine prefix $WINEPREFIX"
  loader="$(kv_wine_loader)"
  log="$(mktemp)"
  if [ "$loader" = wine ]; then
    WINEARCH=win64 wineboot -i >"$log" 2>&1 && wineserver -w >>"$log" 2>&1
  else
    WINEARCH=win64 WINELOADER="$loader" "$loader" wineboot -i >"$log" 2>&1 && wineserver -w >>"$log" 2>&1
  fi
  rc=$?
  if [ "$rc" -ne 0 ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "error: could not create the Wine prefix $WINEPREFIX with $loader (status $rc):" >&2
    tail -n 20 "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
fi
# Also for a prefix made before a setting existed.
kv_prefix_settings
