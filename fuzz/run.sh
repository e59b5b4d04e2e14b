#!/usr/bin/env bash
# Builds the native fuzz targets and runs them for a bounded time.
#   bash fuzz/run.sh build                      configure and build only
#   bash fuzz/run.sh run TARGET [SECONDS]       one target (default 60 s)
#   bash fuzz/run.sh all [SECONDS]              every target, one after another
# The build lives in $DADEZ_BUILD_DIR/fuzz (default build/fuzz). Each run starts
# from the committed seeds in fuzz/corpus/TARGET plus what earlier runs in the
# same build found; a crash, timeout or leak leaves its input in
# $DADEZ_BUILD_DIR/fuzz/artifacts/TARGET and fails the run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="${DADEZ_BUILD_DIR:-$root/build}/fuzz"
figures="${DADEZ_BUILD_DIR:-$root/build}/robust-figures"  # one line per part, printed by scripts/test.sh
targets=(archive_listing_fuzzer kx_archive_fuzzer kx_decode_fuzzer standard_archive_fuzzer)

build_targets() {
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  fi
  cmake --build "$build" >/dev/null
}

run_target() {  # target, seconds
  local target=$1 seconds=$2 seeds work artifacts log rc
  seeds="$root/fuzz/corpus/${target%_fuzzer}"
  work="$build/work/${target%_fuzzer}"
  artifacts="$build/artifacts/$target"
  log="$build/$target.log"
  mkdir -p "$work" "$artifacts"
  [ -x "$build/$target" ] || { echo "fuzz: $target is not built" >&2; return 1; }
  # -timeout: one input running longer is a hang; -rss_limit_mb: a runaway
  # allocation is a failure; leaks are reported by LeakSanitizer at the end of each input.
  set +e
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len=262144 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "$seeds" >"$log" 2>&1
  rc=$?
  set -e
  local runs crashes timeouts leaks corpus
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*$' || echo 0)
  crashes=$(find "$artifacts" -name 'crash-*' | wc -l)
  timeouts=$(find "$artifacts" -name 'timeout-*' | wc -l)
  leaks=$(find "$artifacts" -name 'leak-*' | wc -l)
  oom=$(find "$artifacts" -name 'oom-*' | wc -l)
  corpus=$(find "$work" "$seeds" -type f | wc -l)
  local line="fuzz $target: seconds $seconds, runs ${runs:-0}, corpus $corpus, crashes $crashes, hangs $timeouts, leaks $leaks, out-of-memory $oom"
  echo "$line"
  mkdir -p "$figures" && echo "$line" > "$figures/fuzz-$target.txt"
  if [ $rc -ne 0 ] || [ $((crashes + timeouts + leaks + oom)) -ne 0 ]; then
    echo "fuzz $target failed (exit $rc); its log ends:" >&2
    tail -n 40 "$log" >&2
    return 1
  fi
}

case "${1:-all}" in
  build) build_targets ;;
  run) build_targets; run_target "${2:?target}" "${3:-60}" ;;
  all)
    build_targets
    status=0
    for t in "${targets[@]}"; do run_target "$t" "${2:-60}" || status=1; done
    exit $status ;;
  *) echo "usage: $0 build | run TARGET [SECONDS] | all [SECONDS]" >&2; exit 2 ;;
esac
