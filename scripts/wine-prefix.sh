#!/usr/bin/env bash
# Settings every Wine prefix of the project needs, whoever made it (setup,
# a test scenario's own prefix, or a prefix older than the setting).
# Sourced after host-kind.sh, with WINEPREFIX set: defines kv_prefix_settings.

# The locale of every Wine program of the project (code page 936).
KV_WINE_LC_ALL=zh_CN.UTF-8

# A program that crashes starts Wine's debugger. Where the program has a
# display (the tests under xvfb-run), the debugger shows a dialog and waits
# for a click that never comes, so the crash looks like a test that hangs.
# Without the dialog it prints the fault and a backtrace and ends the program
# at once, with the exception code's low byte as its status. Set once per
# prefix: a marker in the prefix records it, as the value reaches user.reg
# only when the wineserver next saves the registry (about half a minute
# later, or at the session's end). reg runs with the programs' locale: the
# first program of a Wine session starts its service manager, and every
# service inherits that program's locale.
kv_prefix_settings() {
  local marker="$WINEPREFIX/.kestrova-no-crash-dialog"
  [ -f "$marker" ] && return 0
  local loader vars=(LC_ALL="$KV_WINE_LC_ALL")
  loader="$(kv_wine_loader)"
  [ "$loader" = wine ] || vars+=(WINELOADER="$loader")
  if env "${vars[@]}" "$loader" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    </dev/null >/dev/null 2>&1; then
    touch "$marker"
  fi
}
