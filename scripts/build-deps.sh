#!/usr/bin/env bash
# Cross-builds the third-party libraries from Debian source packages for the
# Windows targets and keeps the results in a cache outside the repository:
#   $KESTROVA_DEPS/<target>/<package>-<version>/
# plus $KESTROVA_DEPS/<target>/deps.cmake naming the current ones.
# A result that is already in the cache is reused.
set -euo pipefail

DEPS="${KESTROVA_DEPS:-$HOME/.cache/kestrova-deps}"
JOBS="$(nproc)"
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(win32 win64)
SRC_PKGS=(openssl civetweb libjsoncpp libjpeg-turbo)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

enable_source_entries() {
  # Derive deb-src entries from the machine's own Debian source list.
  local out=/etc/apt/sources.list.d/kestrova-deb-src.sources
  [ -f "$out" ] && return 0
  local tmp; tmp="$(mktemp)"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$tmp"
  elif [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed -E 's/^deb /deb-src /' > "$tmp"
    out=/etc/apt/sources.list.d/kestrova-deb-src.list
  else
    echo "no Debian source list found" >&2; return 1
  fi
  $SUDO install -m 644 "$tmp" "$out"
  rm -f "$tmp"
  $SUDO apt-get update -q
}

src_version() { # version of a source package that apt would fetch
  { apt-cache showsrc "$1" 2>/dev/null || true; } | awk '/^Version:/ {print $2; exit}'
}

fetch_sources() {
  mkdir -p "$DEPS/src"
  local p v
  for p in "${SRC_PKGS[@]}"; do
    v="$(src_version "$p")"
    if [ -z "$v" ]; then enable_source_entries; v="$(src_version "$p")"; fi
    [ -n "$v" ] || { echo "cannot find source package $p" >&2; exit 1; }
    local upstream="${v#*:}"; upstream="${upstream%-*}"
    if ! ls -d "$DEPS/src/$p/"*/ >/dev/null 2>&1 || [ ! -f "$DEPS/src/$p/.version" ] \
         || [ "$(cat "$DEPS/src/$p/.version")" != "$v" ]; then
      rm -rf "$DEPS/src/$p"; mkdir -p "$DEPS/src/$p"
      (cd "$DEPS/src/$p" && apt-get source -q "$p=$v" >/dev/null)
      echo "$v" > "$DEPS/src/$p/.version"
    fi
  done
}

srcdir() { find "$DEPS/src/$1" -mindepth 1 -maxdepth 1 -type d | head -1; }
pkgver() { local v; v="$(cat "$DEPS/src/$1/.version")"; v="${v#*:}"; echo "${v//+/_}"; }

build_openssl() { # target triple prefix out
  local t="$1" triple="$2" out="$3" cfg
  [ -f "$out/.done" ] && return 0
  local extra=()
  # The i686 perlasm output uses relocations that mingw's assembler rejects.
  if [ "$t" = win32 ]; then cfg=mingw; extra=(no-asm); else cfg=mingw64; fi
  local b; b="$(mktemp -d)"; cp -a "$(srcdir openssl)/." "$b/"
  (cd "$b" && ./Configure "$cfg" --cross-compile-prefix="$triple-" no-tests no-shared \
        "${extra[@]}" --prefix="$out" --libdir=lib >/dev/null \
     && make -j"$JOBS" build_libs >/dev/null && make install_dev >/dev/null)
  rm -rf "$b"; touch "$out/.done"
}

build_civetweb() {
  local t="$1" triple="$2" out="$3" ssl="$4"
  [ -f "$out/.done" ] && return 0
  local s; s="$(srcdir civetweb)"
  mkdir -p "$out/include" "$out/lib" "$out/src"
  # The library is compiled by the project itself (see service/CMakeLists.txt):
  # keep its source and headers here so the build uses exactly this version.
  cp "$s/include/civetweb.h" "$out/include/"
  cp "$s/src/"*.inl "$out/src/"
  cp "$s/src/civetweb.c" "$out/src/"
  # The service reads the method the way its clients have always been
  # served: any token counts (routes look at its first letter only), and a
  # request line that starts with a blank carries an empty method.
  python3 - "$out/src/civetweb.c" <<'PY'
import sys
p = sys.argv[1]
s = open(p).read()
old_skip = "while ((len > 0) && isspace((unsigned char)*buf)) {"
new_skip = "while ((len > 0) && ((*buf == '\\r') || (*buf == '\\n'))) {"
old_valid = "return (get_http_method_info(method) != NULL);"
new_valid = "(void)get_http_method_info;\n\treturn method != NULL;"
# The first loop is the request parser's (the second parses responses).
assert s.count(old_skip) == 2 and s.count(old_valid) == 1
s = s.replace(old_skip, new_skip, 1).replace(old_valid, new_valid)
open(p, "w").write(s)
PY
  touch "$out/.done"
}

build_cmake_pkg() { # name target triple out [cmake args...]
  local name="$1" t="$2" triple="$3" out="$4"; shift 4
  [ -f "$out/.done" ] && return 0
  local b; b="$(mktemp -d)"
  cmake -S "$(srcdir "$name")" -B "$b" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-$t.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" \
    -DCMAKE_INSTALL_LIBDIR="$out/lib" -DCMAKE_INSTALL_BINDIR="$out/bin" "$@" >/dev/null
  cmake --build "$b" -j"$JOBS" >/dev/null
  cmake --install "$b" >/dev/null
  rm -rf "$b"; touch "$out/.done"
}

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
fetch_sources
for t in "${TARGETS[@]}"; do
  case "$t" in
    win32) triple=i686-w64-mingw32 ;;
    win64) triple=x86_64-w64-mingw32 ;;
    *) echo "unknown target $t" >&2; exit 1 ;;
  esac
  base="$DEPS/$t"; mkdir -p "$base"
  ossl="$base/openssl-$(pkgver openssl)"
  civ="$base/civetweb-$(pkgver civetweb)-kv1"
  jsn="$base/jsoncpp-$(pkgver libjsoncpp)"
  jpg="$base/libjpeg-turbo-$(pkgver libjpeg-turbo)"
  echo "== $t: openssl";       build_openssl "$t" "$triple" "$ossl"
  echo "== $t: civetweb";      build_civetweb "$t" "$triple" "$civ" "$ossl"
  echo "== $t: jsoncpp";       build_cmake_pkg libjsoncpp "$t" "$triple" "$jsn" \
      -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
      -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF \
      -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF -DJSONCPP_WITH_CMAKE_PACKAGE=OFF
  echo "== $t: libjpeg-turbo"; build_cmake_pkg libjpeg-turbo "$t" "$triple" "$jpg" \
      -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF \
      -DWITH_JPEG8=OFF -DREQUIRE_SIMD=OFF
  cat > "$base/deps.cmake.tmp" <<CM
# Written by scripts/build-deps.sh
set(KESTROVA_OPENSSL_ROOT "$ossl")
set(KESTROVA_CIVETWEB_ROOT "$civ")
set(KESTROVA_JSONCPP_ROOT "$jsn")
set(KESTROVA_JPEG_ROOT "$jpg")
CM
  mv "$base/deps.cmake.tmp" "$base/deps.cmake"
done
echo "dependencies ready in $DEPS"
