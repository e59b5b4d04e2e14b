#!/usr/bin/env bash
# The cases that need filesystems of their own: a full disk (a 2 MiB tmpfs) and
# a read-only destination (a tmpfs mounted read-only, which holds for root as
# well). Mounts both, runs those cases of robust_faults_test with the folders
# in DADEZ_SMALL_DISK and DADEZ_READONLY_DISK, then dadez.exe's full-disk
# cases (cli-full-disk.py), and unmounts.
#   bash tests/robust/small-disk.sh BUILD_DIR
# Exits 77 (skipped) with a message where mounting is not allowed.
set -uo pipefail
build=$(cd "${1:?build folder}" && pwd)
disks="$build/robust-disks"
small="$disks/small"
readonly_disk="$disks/readonly"
winpath() { printf 'Z:%s' "$(realpath "$1" | tr / '\\')"; }

mkdir -p "$small" "$readonly_disk"
umount "$small" 2>/dev/null; umount "$readonly_disk" 2>/dev/null
figure() { mkdir -p "$build/robust-figures" && echo "full disk and read-only filesystem: $1" > "$build/robust-figures/small-disk.txt"; }
if ! mount -t tmpfs -o size=2m dadez-small "$small" 2>/dev/null; then
  echo "SKIPPED: cannot mount a tmpfs here (needs root and mount rights); the full-disk and read-only cases were not run"
  figure "skipped (no mount rights)"
  exit 77
fi
trap 'umount "$small" 2>/dev/null; umount "$readonly_disk" 2>/dev/null' EXIT
mount -t tmpfs -o size=1m dadez-readonly "$readonly_disk" && mkdir "$readonly_disk/dest" &&
  mount -o remount,ro "$readonly_disk" || { echo "cannot prepare the read-only filesystem" >&2; exit 1; }

log="$build/robust-small-disk.log"
DADEZ_SMALL_DISK="$(winpath "$small")" DADEZ_READONLY_DISK="$(winpath "$readonly_disk")" \
  "$build/wine-run.sh" "$build/bin/robust_faults_test.exe" --gtest_filter='*FullDisk*:*ReadOnlyFilesystem*' \
  </dev/null >"$log" 2>&1
rc=$?
cat "$log"
# dadez.exe on the full disk: what it leaves and what it says.
cli_log="$build/robust-small-disk-cli.log"
python3 "$(dirname "$0")/cli-full-disk.py" "$build" "$small" </dev/null >"$cli_log" 2>&1
cli_rc=$?
cat "$cli_log"
[ $cli_rc -eq 0 ] || rc=1
# With the filesystems in place nothing may be skipped except what the test
# itself declares format-specific.
# Count each test's own line, "[  SKIPPED ] Name (N ms)", not the summary.
skipped=$(grep -cE '^\[  SKIPPED \] .*FullDisk\.Temporary.*Standard .*\([0-9]+ ms\)$' "$log" || true)
all_skipped=$(grep -cE '^\[  SKIPPED \] .*\([0-9]+ ms\)$' "$log" || true)
passed=$(grep -c '^\[       OK \]' "$log" || true)
failed=$(grep -c '^\[  FAILED  \].*ms)$' "$log" || true)
if [ "$all_skipped" -gt "$skipped" ]; then
  echo "cases were skipped although the filesystems were mounted" >&2
  figure "$passed passed, $failed failed, $((all_skipped - skipped)) skipped unexpectedly"
  exit 1
fi
figure "$passed cases passed, $failed failed; $(tail -n 1 "$cli_log")"
exit $rc
