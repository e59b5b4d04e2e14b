#!/usr/bin/env bash
# The whole test suite from a fresh clone: set-up (packages, sources, builds) when
# needed, then every test under Wine through CTest, for both architectures: the
# 32-bit build in build/ and the 64-bit one in build-x64/, each in its own Wine
# prefix. DADEZ_TEST_ARCHS="x86" (or "x64") runs one of them only.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="${DADEZ_BUILD_DIR:-$root/build}"
build_x64="${DADEZ_BUILD_DIR_X64:-$root/build-x64}"
export DADEZ_BUILD_DIR="$build" DADEZ_BUILD_DIR_X64="$build_x64"
archs="${DADEZ_TEST_ARCHS:-x86 x64}"
# Wine maps file names through the locale: without UTF-8 it cannot open non-ASCII names.
case "$(locale charmap 2>/dev/null)" in UTF-8) ;; *) export LC_ALL=C.UTF-8 ;; esac

case "$archs" in
  x86) setup_arch=x86 ;;
  x64) setup_arch=x64 ;;
  *) setup_arch=all ;;
esac
DADEZ_ARCH=$setup_arch bash "$root/scripts/setup.sh"

folder_of() { if [ "$1" = x64 ]; then printf '%s' "$build_x64"; else printf '%s' "$build"; fi; }

# One Wine server per prefix for the whole run, started with its services before
# CTest, so no Wine process inherits CTest's output pipes. The 64-bit suite
# also runs the 32-bit build's programs (archives compared across the two), so
# both servers are up whenever both builds exist.
servers=()
stop_servers() {
  local b
  for b in "${servers[@]}"; do WINEPREFIX="$b/wine" wineserver -k 2>/dev/null || true; done
}
trap stop_servers EXIT
for b in "$build" "$build_x64"; do
  [ -f "$b/wine-run.sh" ] || continue
  bash "$root/scripts/wine-up.sh" "$b"
  servers+=("$b")
done

# Tests labelled manual (files just under 4 GiB) run only when asked for: -L manual.
select=(-LE manual)
for arg in "$@"; do case "$arg" in -L|-L*|--label-regex*) select=() ;; esac; done

failed=()
for arch in $archs; do
  b=$(folder_of "$arch")
  echo "=== $arch: $b"
  rm -rf "$b/robust-figures"
  set +e
  (cd "$b" && ctest --output-on-failure -j "${DADEZ_TEST_JOBS:-$(nproc)}" "${select[@]}" "$@") 2>&1 \
    | tee "$b/ctest.log"
  status=${PIPESTATUS[0]}
  set -e
  # The robustness campaign's figures, for the parts that ran, with the date and
  # the suite's wall time: all that docs/robustness.md reports of a run.
  if compgen -G "$b/robust-figures/*.txt" >/dev/null; then
    total=$(sed -n 's/^Total Test time (real) = *//p' "$b/ctest.log" | tail -n 1)
    echo "Robustness figures ($arch, $(date +%Y-%m-%d), suite ${total:-unknown} of wall time):"
    cat "$b"/robust-figures/*.txt
  fi
  [ "$status" = 0 ] || failed+=("$arch")
done

# CTest's verdict per architecture again, so the run closes with it.
echo "=== summary"
for arch in $archs; do
  b=$(folder_of "$arch")
  verdict=$(grep -E '^[0-9]+% tests passed' "$b/ctest.log" | tail -n 1 || true)
  echo "$arch: ${verdict:-no tests ran}"
  sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$b/ctest.log" \
    | grep -v '^Errors while' | sed "s/^/  $arch: /" || true
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
