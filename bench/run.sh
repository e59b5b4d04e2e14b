#!/usr/bin/env bash
# The benchmark in one command: set-up and build when needed, the peers' tools,
# the corpus, then every row, with the results written to bench/RESULTS.md.
#   bench/run.sh [--small] [--runs N] [--only NAME] [--cores N] [--host auto|cli|testhost] [--no-verify]
# Rows: startup, copy, pack0, unpack0, pack1, unpack1, probes (ROW:all or ROW:small for one part).
# The corpus and work files live in BUILD/bench-data (BUILD = $DADEZ_BUILD_DIR or ./build).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="${DADEZ_BUILD_DIR:-$root/build}"
export DADEZ_BUILD_DIR="$build"

bash "$root/scripts/setup.sh"

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
missing=()
for tool in /usr/bin/python3:python3 /usr/bin/7zz:7zip /usr/bin/zip:zip /usr/bin/unzip:unzip \
            /usr/bin/time:time /usr/bin/taskset:util-linux; do
  [ -x "${tool%%:*}" ] || missing+=("${tool##*:}")
done
# The report's chart (matplotlib, from Debian's package).
/usr/bin/python3 -c 'import matplotlib' 2>/dev/null || missing+=(python3-matplotlib)
if [ ${#missing[@]} -gt 0 ]; then
  as_root apt-get update -q
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

exec /usr/bin/python3 "$root/bench/runner.py" --build "$build" "$@"
