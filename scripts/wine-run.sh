#!/usr/bin/env bash
# Runs a Windows program under the project's Wine prefix with code page 936,
# through the Wine loader that works on this machine (scripts/host-kind.sh).
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-kestrova}"
export WINEDEBUG="${WINEDEBUG:--all}"
export LANG=zh_CN.UTF-8
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# shellcheck source=host-kind.sh
. "$(dirname "${BASH_SOURCE[0]}")/host-kind.sh"
# shellcheck source=wine-prefix.sh
. "$(dirname "${BASH_SOURCE[0]}")/wine-prefix.sh"
loader="$(kv_wine_loader)"
[ "$loader" = wine ] || export WINELOADER="$loader"
# Whichever prefix this is (the scenarios make their own on first use).
kv_prefix_settings
# Wine takes its code page from LC_ALL here (LANG alone gave 1252); env keeps
# bash from warning about the locale it lacks.
exec env LC_ALL="$KV_WINE_LC_ALL" "$loader" "$@"
