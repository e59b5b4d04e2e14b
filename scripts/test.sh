#!/usr/bin/env bash
# The whole test suite from a fresh clone: set-up (packages, sources, build) when
# needed, then every test under Wine through CTest.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="${DADEZ_BUILD_DIR:-$root/build}"
export DADEZ_BUILD_DIR="$build"
# Wine maps file names through the locale: without UTF-8 it cannot open non-ASCII names.
case "$(locale charmap 2>/dev/null)" in UTF-8) ;; *) export LC_ALL=C.UTF-8 ;; esac

bash "$root/scripts/setup.sh"

# One Wine server for the whole run, started with its services before CTest, so
# no Wine process inherits CTest's output pipes.
bash "$root/scripts/wine-up.sh" "$build"
trap 'WINEPREFIX="$build/wine" wineserver -k 2>/dev/null || true' EXIT

cd "$build"
rm -rf "$build/robust-figures"
set +e
# Tests labelled manual (files just under 4 GiB) run only when asked for: -L manual.
select=(-LE manual)
for arg in "$@"; do case "$arg" in -L|-L*|--label-regex*) select=() ;; esac; done
ctest --output-on-failure -j "${DADEZ_TEST_JOBS:-$(nproc)}" "${select[@]}" "$@" 2>&1 | tee "$build/ctest.log"
status=${PIPESTATUS[0]}
set -e
# The robustness campaign's figures, for the parts that ran, then CTest's
# verdict again so the run still closes with it.
if compgen -G "$build/robust-figures/*.txt" >/dev/null; then
  echo "Robustness figures:"
  cat "$build"/robust-figures/*.txt
  grep -E '^[0-9]+% tests passed' "$build/ctest.log" | tail -n 1 || true
fi
exit "$status"
