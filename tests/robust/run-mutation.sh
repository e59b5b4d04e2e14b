#!/usr/bin/env bash
# The Wine mutation run over the committed seeds of both formats.
#   bash tests/robust/run-mutation.sh BUILD_DIR [CASES] [SECONDS] [FIRST]
# CI runs the default bound (3000 cases or 150 s, whichever ends first); a
# longer run is e.g. `run-mutation.sh build 100000 3600`, and FIRST starts the
# case numbers elsewhere so that a long run covers new cases.
set -uo pipefail
build=$(cd "${1:?build folder}" && pwd)
cases=${2:-3000}
seconds=${3:-150}
first=${4:-0}
root=$(cd "$(dirname "$0")/../.." && pwd)
work="$build/robust-mutation"
winpath() { printf 'Z:%s' "$(realpath "$1" | tr / '\\')"; }

rm -rf "$work"
mkdir -p "$work"
log="$build/robust-mutation.log"
"$build/wine-run.sh" "$build/bin/robust_mutate.exe" \
  --kx-seeds "$(winpath "$root/fuzz/corpus/kx_archive")" \
  --standard-seeds "$(winpath "$root/fuzz/corpus/standard_archive")" \
  --work "$(winpath "$work")" --cases "$cases" --seconds "$seconds" --first "$first" \
  </dev/null >"$log" 2>&1
rc=$?
cat "$log"
mkdir -p "$build/robust-figures"
line=$(grep '^mutation:' "$log" | tail -n 1)
echo "${line:-mutation: no figures (exit $rc)}" > "$build/robust-figures/mutation.txt"
if [ $rc -ne 0 ]; then
  echo "mutation run failed (exit $rc); kept cases are in $work/artifacts" >&2
fi
exit $rc
