#!/usr/bin/env bash
# Prepares a Debian 12 machine to build and test DADEZ: packages, third-party
# sources, configure and build. Safe to run again; each step is skipped when done.
#   DADEZ_ARCH=x86 (default)  the 32-bit build in $DADEZ_BUILD_DIR (default build/)
#   DADEZ_ARCH=x64            the 64-bit build in $DADEZ_BUILD_DIR_X64 (default build-x64/)
#   DADEZ_ARCH=all            both
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/third_party"
build="${DADEZ_BUILD_DIR:-$root/build}"
build_x64="${DADEZ_BUILD_DIR_X64:-$root/build-x64}"
arch="${DADEZ_ARCH:-x86}"
case "$arch" in
  x86|x64|all) ;;
  *) echo "setup: DADEZ_ARCH must be x86, x64 or all, not $arch" >&2; exit 2 ;;
esac

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
  cmake make ninja-build dpkg-dev
  gcc-mingw-w64-i686 g++-mingw-w64-i686 binutils-mingw-w64-i686
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine32:i386 wine64 libz-mingw-w64-dev googletest
  unzip zip 7zip libarchive-tools python3 time
  clang libclang-rt-14-dev zlib1g-dev
)

need_packages() {
  local p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || return 0
  done
  return 1
}

enable_sources() {
  # Source entries beside the machine's binary entries, so apt-get source works.
  local f changed=0
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    if grep -q '^Types: deb$' "$f"; then
      as_root sed -i 's/^Types: deb$/Types: deb deb-src/' "$f"; changed=1
    fi
  done
  if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list \
     && ! grep -q '^deb-src ' /etc/apt/sources.list; then
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
      | as_root tee /etc/apt/sources.list.d/dadez-src.list >/dev/null
    changed=1
  fi
  return $changed
}

have_sources() {
  [ -f "$deps/minizip/zip.c" ] && [ -f "$deps/lzma/Lzma2Enc.c" ] && [ -f "$deps/libdeflate/libdeflate.h" ]
}

if need_packages || ! have_sources; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  enable_sources || true
  as_root apt-get update -q
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -q --no-install-recommends "${packages[@]}"
fi

fetch_source() {  # package, file inside the package that marks the folder, target
  local pkg=$1 marker=$2 target=$3 tmp dir
  [ -d "$target" ] && return 0
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get source -q --download-only "$pkg" >/dev/null && dpkg-source -x --no-check ./*.dsc src >/dev/null)
  dir=$(dirname "$(find "$tmp/src" -path "*/$marker" | head -n 1)")
  if [ -z "$dir" ] || [ "$dir" = . ]; then
    echo "setup: $pkg's source has no $marker" >&2; exit 1
  fi
  mkdir -p "$(dirname "$target")"
  cp -r "$dir" "$target"
  (cd "$tmp/src" && dpkg-parsechangelog -S Version) > "$target/VERSION"
  rm -rf "$tmp"
}

mkdir -p "$deps"
fetch_source minizip zip.c "$deps/minizip"
fetch_source 7zip C/Lzma2Enc.c "$deps/lzma"
fetch_source libdeflate libdeflate.h "$deps/libdeflate"

# The 32-bit build; the 64-bit one knows it as its peer, for the tests that
# compare the two DLLs' archives.
if [ "$arch" != x64 ]; then
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build"
fi
if [ "$arch" != x86 ]; then
  cmake -S "$root" -B "$build_x64" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/x86_64-w64-mingw32.cmake" \
    -DDADEZ_PEER_BUILD_DIR="$build" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build_x64"
fi
