#!/usr/bin/env bash
# The peak memory of packing and unpacking a tree made to fill the workers'
# budgets, with 1, 2 and 8 threads in both formats, through the bare host
# (bench_barehost.exe), above the bare host's own peak on an empty folder.
# GNU time's largest resident set of the Wine process: the working set.
#   bench/peaks.sh BIN_DIR [BIN_DIR...]   (each holding dadez.dll and bench_barehost.exe)
# Work files in $DADEZ_PEAKS_DIR (default /tmp/dadez-peaks), its own Wine prefix there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work="${DADEZ_PEAKS_DIR:-/tmp/dadez-peaks}"
mkdir -p "$work"
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH="${DADEZ_PEAKS_WINEARCH:-win32}"
case "$(locale charmap 2>/dev/null)" in UTF-8) ;; *) export LC_ALL=C.UTF-8 ;; esac
if [ ! -d "$work/tree" ]; then
  python3 - "$work/tree" <<'PY'
import os, random, sys
top = sys.argv[1]
words = [("w%03d" % i) * (1 + i % 3) for i in range(400)]
def text(size, seed):
    r = random.Random(seed); out = []; n = 0
    while n < size:
        w = words[int(r.paretovariate(1.2)) % len(words)]; out.append(w); n += len(w) + 1
    return (" ".join(out))[:size].encode()
def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f: f.write(data)
put(f"{top}/big/one.txt", text(40 << 20, 1))     # the whole dictionary; decoded at its turn
put(f"{top}/big/two.txt", text(20 << 20, 2))     # decoded ahead: the largest room
for i in range(24): put(f"{top}/mid/m{i:02d}.txt", text(2 << 20, 10 + i))
for i in range(6): put(f"{top}/noise/n{i}.bin", random.Random(50 + i).randbytes(6 << 20))
for i in range(300): put(f"{top}/small/s{i:03d}.txt", text(2048 + 131 * i, 100 + i))
PY
  mkdir -p "$work/empty"
fi
wineserver -p 2>/dev/null || true
peak() {  # BIN THREADS ARGS... -> KiB
  local bin=$1 threads=$2; shift 2
  DADEZ_THREADS=$threads /usr/bin/time -f %M -o "$work/time.txt" wine "$bin/bench_barehost.exe" "$@" >/dev/null 2>&1 || echo "failed: $*" >&2
  cat "$work/time.txt"
}
for bin in "$@"; do
  echo "== $bin"
  idle=$(peak "$bin" 1 pack 1 "$(winepath -w "$work/empty")" "$(winepath -w "$work/empty.kx")")
  echo "idle host: $((idle / 1024)) MiB"
  for mode in 0 1; do
    for threads in 1 2 8; do
      rm -rf "$work/out" "$work/tree.zip" "$work/tree.kx"
      archive=$([ $mode = 0 ] && echo "$work/tree.zip" || echo "$work/tree.kx")
      p=$(peak "$bin" $threads pack $mode "$(winepath -w "$work/tree")" "$(winepath -w "$work/tree.kx")")
      u=$(peak "$bin" $threads unpack $mode "$(winepath -w "$archive")" "$(winepath -w "$work/out")")
      printf 'mode %s, %s threads: pack %.1f MiB, unpack %.1f MiB above the idle host\n' $mode $threads \
        "$(echo "($p - $idle) / 1024" | bc -l)" "$(echo "($u - $idle) / 1024" | bc -l)"
    done
  done
done
wineserver -k 2>/dev/null || true
