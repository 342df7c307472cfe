#!/usr/bin/env bash
# Runs a Windows program under the project's Wine prefix with code page 936.
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-kestrova}"
export WINEDEBUG="${WINEDEBUG:--all}"
export LANG=zh_CN.UTF-8
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
