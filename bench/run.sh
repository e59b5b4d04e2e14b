#!/usr/bin/env bash
# The benchmark in one command: set-up and build when needed, the peers' tools,
# the corpus, then every row, with the results written to bench/RESULTS.md.
#   bench/run.sh [--arch x86|x64] [--small] [--runs N] [--only NAME] [--cores N] [--host auto|cli|testhost] [--no-verify]
#   bench/run.sh --compare-archs [--small] [--runs N] [--cores N]
#   bench/run.sh --syscalls [--cores N] [--first-core K] [--keep-traces]
# Rows: startup, copy, pack0, unpack0, pack1, unpack1, scale, codecs (ROW:all or ROW:small for one part).
# The corpus and work files live in BUILD/bench-data (BUILD = $DADEZ_BUILD_DIR or ./build).
# --arch x64 runs the same benchmark with the 64-bit build (build-x64/, or
# $DADEZ_BUILD_DIR_X64) over the same corpus; its report goes to
# build-x64/RESULTS-x64.md unless --out says otherwise, so bench/RESULTS.md keeps
# the 32-bit figures. --compare-archs times both builds' pack and unpack in
# alternating runs (bench/archs.py) and writes that table into bench/RESULTS.md.
# --syscalls counts the file system calls per file and per folder from Wine
# relay traces on small trees (bench/syscalls.py) and writes that table there.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="${DADEZ_BUILD_DIR:-$root/build}"
build_x64="${DADEZ_BUILD_DIR_X64:-$root/build-x64}"
export DADEZ_BUILD_DIR="$build" DADEZ_BUILD_DIR_X64="$build_x64"

arch=x86 compare=0 syscalls=0 have_out=0 rest=()
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) arch=${2:?--arch needs x86 or x64}; shift 2 ;;
    --arch=*) arch=${1#--arch=}; shift ;;
    --compare-archs) compare=1; shift ;;
    --syscalls) syscalls=1; shift ;;
    *)
      if [ "$1" = --out ] || [[ $1 == --out=* ]]; then have_out=1; fi
      rest+=("$1"); shift ;;
  esac
done
case "$arch" in
  x86|x64) ;;
  *) echo "bench: --arch must be x86 or x64, not $arch" >&2; exit 2 ;;
esac

if [ $compare = 1 ]; then
  DADEZ_ARCH=all bash "$root/scripts/setup.sh"
elif [ "$arch" = x64 ]; then
  DADEZ_ARCH=x64 bash "$root/scripts/setup.sh"
else
  bash "$root/scripts/setup.sh"
fi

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

if [ $syscalls = 1 ]; then
  exec /usr/bin/python3 "$root/bench/syscalls.py" --build "$build" "${rest[@]}"
fi
if [ $compare = 1 ]; then
  exec /usr/bin/python3 "$root/bench/archs.py" --build "$build" --build-x64 "$build_x64" "${rest[@]}"
fi
if [ "$arch" = x64 ]; then
  # The 32-bit build's corpus serves both builds.
  extra=(--data "$build/bench-data")
  [ $have_out = 1 ] || extra+=(--out "$build_x64/RESULTS-x64.md")
  exec /usr/bin/python3 "$root/bench/runner.py" --build "$build_x64" "${extra[@]}" "${rest[@]}"
fi
exec /usr/bin/python3 "$root/bench/runner.py" --build "$build" "${rest[@]}"
