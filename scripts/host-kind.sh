#!/usr/bin/env bash
# What this machine can execute, in one place for every script and the build.
# Sourced: defines kv_runs_32bit, kv_wine_loader and kv_host_kind_line.
# Run: `host-kind.sh runs-32bit` exits 0 when 32-bit x86 programs run here,
#      `host-kind.sh line` prints the one-line description.
#
# Some machines cannot execute 32-bit x86 programs at all (the kernel answers
# "Exec format error"), although Wine's 32-bit packages install there. Then
# only the 64-bit Wine loader works, and only 64-bit Windows programs run.
# KESTROVA_64BIT_ONLY=1 takes that path on any machine.

# Executes a minimal static 32-bit ELF program (exit(0) through int 0x80):
# no 32-bit library or loader needs to be installed for the answer.
kv_probe_32bit_exec() {
  local f rc
  f="$(mktemp "${TMPDIR:-/tmp}/kv-elf32.XXXXXX")" || return 1
  printf '%b' \
    '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
    '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' \
    '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00' \
    '\x00\x00\x00\x00' \
    '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' \
    '\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' \
    '\xb8\x01\x00\x00\x00\x31\xdb\xcd\x80' > "$f"
  chmod +x "$f"
  "$f" >/dev/null 2>&1
  rc=$?
  rm -f "$f"
  return "$rc"
}

kv_runs_32bit() {
  [ "${KESTROVA_64BIT_ONLY:-0}" = 1 ] && return 1
  if [ -z "${KV_RUNS_32BIT:-}" ]; then
    if kv_probe_32bit_exec; then KV_RUNS_32BIT=1; else KV_RUNS_32BIT=0; fi
    export KV_RUNS_32BIT
  fi
  [ "$KV_RUNS_32BIT" = 1 ]
}

# The Wine loader that works here. Debian's /usr/bin/wine picks the 32-bit
# loader whenever wine32 is installed, which fails for every program on a
# 64-bit-only machine; the 64-bit loader runs 64-bit programs on both kinds.
kv_wine_loader() {
  if kv_runs_32bit; then echo wine; else echo /usr/lib/wine/wine64; fi
}

kv_host_kind_line() {
  if kv_runs_32bit; then
    echo "host kind: 32-bit x86 programs run here (i686 and x86_64 Windows programs under Wine)"
  elif [ "${KESTROVA_64BIT_ONLY:-0}" = 1 ]; then
    echo "host kind: 64-bit only (forced by KESTROVA_64BIT_ONLY=1): x86_64 Windows programs under Wine; i686 built, not run"
  else
    echo "host kind: 64-bit only (this machine cannot execute 32-bit x86 programs): x86_64 Windows programs under Wine; i686 built, not run"
  fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  case "${1:-line}" in
    runs-32bit) kv_runs_32bit ;;
    line) kv_host_kind_line ;;
    *) echo "usage: $0 [runs-32bit|line]" >&2; exit 2 ;;
  esac
fi
