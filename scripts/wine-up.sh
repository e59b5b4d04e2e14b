#!/usr/bin/env bash
# Starts a persistent Wine server for a build's prefix and brings up the prefix's
# services, all detached from the caller's output.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
# The prefix's architecture is the build's: wine-run.sh, made by the build,
# names it (win32 for the x86 build, win64 for the x64 one).
arch=$(sed -n 's/^export WINEARCH=//p' "$build/wine-run.sh" 2>/dev/null || true)
case "${arch:-}" in
  win32|win64) ;;
  *) if [ "${DADEZ_ARCH:-x86}" = x64 ]; then arch=win64; else arch=win32; fi ;;
esac
# DADEZ_WINEPREFIX names another prefix than the build's own, as wine-run.sh honours it.
export WINEPREFIX="${DADEZ_WINEPREFIX:-$build/wine}" WINEARCH=$arch WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine maps file names through the locale: without UTF-8 it cannot open non-ASCII names.
case "$(locale charmap 2>/dev/null)" in UTF-8) ;; *) export LC_ALL=C.UTF-8 ;; esac
# A 64-bit prefix is made and brought up by the 64-bit loader, as its programs run.
loader=wine
if [ "$arch" = win64 ] && [ -x /usr/lib/wine/wine64 ]; then
  loader=/usr/lib/wine/wine64
  export WINELOADER=$loader
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$loader" wineboot -i </dev/null >/dev/null 2>&1
  wineserver -w
fi
wineserver -p </dev/null >/dev/null 2>&1 || true  # already running is fine
"$loader" cmd /c exit </dev/null >/dev/null 2>&1 || true
