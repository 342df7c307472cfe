#!/usr/bin/env bash
# Formats every C++ file of the tree with the project's .clang-format, or with
# --check lists the files out of format and fails when there are any.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
CF="${CLANG_FORMAT:-clang-format-14}"
command -v "$CF" >/dev/null || CF=clang-format
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h' '*.c' '*.cc' '*.hpp' | grep -v '^third_party/' | grep -v '^build/')
[ "${#files[@]}" -gt 0 ] || exit 0
if [ "${1:-}" = "--check" ]; then
  bad=()
  for f in "${files[@]}"; do
    [ -f "$f" ] || continue
    "$CF" --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
  done
  if [ "${#bad[@]}" -gt 0 ]; then
    echo "out of format (${#bad[@]} files):"
    printf '  %s\n' "${bad[@]}"
    echo "fix with: scripts/format.sh"
    exit 1
  fi
  exit 0
fi
"$CF" -i "${files[@]}"
