"""dadez.exe on a full disk: a pack whose archive does not fit, with and
without --force over an old archive, and an unpack that runs out of room.
The archive that could not be finished must not stay behind as if it were
one, the old archive must come back unchanged, and the summaries must count
only what was done.
    python3 cli-full-disk.py BUILD_DIR SMALL_DISK_FOLDER
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

build, small = sys.argv[1], sys.argv[2]
exe = os.path.join(build, "bin", "dadez.exe")
failures = []


def windows(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(*arguments):
    with tempfile.TemporaryDirectory() as scratch:
        out, err = os.path.join(scratch, "out"), os.path.join(scratch, "err")
        with open(out, "wb") as o, open(err, "wb") as e:
            code = subprocess.run([os.path.join(build, "wine-run.sh"), exe, *arguments], stdin=subprocess.DEVNULL,
                                  stdout=o, stderr=e, timeout=600).returncode
        with open(out, encoding="utf-8") as o, open(err, encoding="utf-8") as e:
            return code, o.read(), e.read()


def check(condition, what, detail=""):
    print(("ok    " if condition else "FAIL  ") + what)
    if not condition:
        failures.append(what)
        if detail:
            print("      " + detail.replace("\n", "\n      "))


def empty_small_disk():
    for name in os.listdir(small):
        path = os.path.join(small, name)
        shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)


work = tempfile.mkdtemp(prefix="dadez-full-disk-")
try:
    source = os.path.join(work, "source")
    os.makedirs(source)
    for i in range(3):  # 3 MiB that does not compress: more than the disk holds
        with open(os.path.join(source, f"noise{i}.bin"), "wb") as f:
            f.write(os.urandom(1 << 20))
    for i in range(40):  # files after those that no longer fit, which nothing could store either
        with open(os.path.join(source, f"z{i:02}.txt"), "wb") as f:
            f.write(b"small\n")

    empty_small_disk()
    archive = os.path.join(small, "new.kx")
    code, stdout, stderr = run("pack", windows(source), windows(archive))
    check(code == 1, "a pack that fills the disk exits 1", stdout + stderr)
    check(not os.path.exists(archive), "the unfinished archive is removed", stderr)
    check(not re.search(r"^packed ", stdout, re.M), "the summary does not say packed", stdout)
    # The walk stops at the first failed write: one record for it, one for
    # the archive that could not be finished, no line per file after it, and
    # the summary gives the system's reason.
    check(stderr.count("Failed to store") == 1, "one record for the write that failed", stderr)
    check("the unfinished archive was removed" in stderr, "the library's record says the archive was removed",
          stderr)
    check("not packed (found in the folder" not in stderr and "dadez: not packed: " not in stderr,
          "no line per file that was never stored", stderr)
    check("the archive could not be finished (Error 112 " in stdout, "the summary gives the reason", stdout)

    empty_small_disk()
    small_source = os.path.join(work, "small")
    os.makedirs(small_source)
    with open(os.path.join(small_source, "a.txt"), "wb") as f:
        f.write(b"the old archive's file\n" * 100)
    old = os.path.join(small, "old.kx")
    code, stdout, stderr = run("pack", windows(small_source), windows(old))
    check(code == 0, "the old archive is packed", stdout + stderr)
    with open(old, "rb") as f:
        old_bytes = f.read()
    code, stdout, stderr = run("pack", "--force", windows(source), windows(old))
    check(code == 1, "a --force pack that fills the disk exits 1", stdout + stderr)
    with open(old, "rb") as f:
        check(f.read() == old_bytes, "the old archive is back, unchanged")
    check(sorted(os.listdir(small)) == ["old.kx"], "nothing else is left on the disk", str(os.listdir(small)))
    check("previous archive" in stderr and "kept" in stdout, "the user is told the old archive is kept",
          stdout + stderr)

    empty_small_disk()
    for name, format_name in (("big.kx", "kx"), ("source.zip", "zip")):
        packed = os.path.join(work, name)
        arguments = ["pack", "--format", format_name, windows(source)] + ([windows(packed)] if format_name == "kx" else [])
        code, stdout, stderr = run(*arguments)
        check(code == 0, f"the {format_name} archive to unpack is packed", stdout + stderr)
        destination = os.path.join(small, "out")
        code, stdout, stderr = run("unpack", windows(packed), windows(destination))
        check(code == 1, f"an unpack ({format_name}) that fills the disk exits 1", stdout + stderr)
        match = re.search(r"^unpacked (\d+) files?", stdout, re.M)
        check(match is not None, f"the {format_name} unpack prints a summary", stdout)
        whole = 0
        for root, _, names in os.walk(destination):
            for file_name in names:
                with open(os.path.join(root, file_name), "rb") as f, \
                        open(os.path.join(source, file_name), "rb") as g:
                    whole += f.read() == g.read()
        check(match is not None and int(match.group(1)) == whole,
              f"the {format_name} summary counts only the files written whole ({whole})", stdout + stderr)
        empty_small_disk()
finally:
    shutil.rmtree(work, ignore_errors=True)
    empty_small_disk()

print(f"dadez.exe on a full disk: {'all cases passed' if not failures else str(len(failures)) + ' failed'}")
sys.exit(1 if failures else 0)
