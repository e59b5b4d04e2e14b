"""The peers as Windows programs: 7-Zip's console program and Info-ZIP's zip
and unzip, built for i686 with mingw-w64 from Debian's source packages, so the
benchmark can run them under the same Wine, pinned the same way, as dadez.exe.

Each is built once and cached outside the repository ($DADEZ_BENCH_PEERS, or
~/.cache/dadez-bench-peers); a later run finds the program there. A peer that
does not build is recorded with its error and left out; the others go on.
"""

import fcntl
import glob
import os
import shutil
import subprocess
import tempfile

CROSS = "i686-w64-mingw32-"


class Peer:
    """One program to build: its Debian source package, the folder of the
    build, the make command, the program it leaves, and the Debian patches
    left out (those that only concern Linux builds)."""

    def __init__(self, name, package, folder, make, product, skip_patches=()):
        self.name = name
        self.package = package
        self.folder = folder
        self.make = make
        self.product = product
        self.skip_patches = skip_patches


PEERS = (
    # The Alone bundle: the standalone console program with its formats built in
    # (Alone2 needs sources that Debian's package leaves out).
    Peer("7za.exe", "7zip", "CPP/7zip/Bundles/Alone",
         ["make", "-j4", "-f", "makefile.gcc", "SystemDrive=C:", "MSYSTEM=MINGW32", "CC=%sgcc" % CROSS,
          "CXX=%sg++" % CROSS, "RC=%swindres" % CROSS, "IS_X86=1"], "_o/7za.exe"),
    # This mingw-w64's winnt.h has a bit field named CR, which Info-ZIP's headers
    # define as a macro before they include windows.h: windows.h goes first.
    Peer("zip.exe", "zip", ".",
         ["make", "-f", "win32/makefile.gcc", "CC=%sgcc" % CROSS, "RC=%swindres" % CROSS,
          "CFLAGS=-O2 -Wall -DWIN32 -DFORCE_WIN32_OVER_UNIX -include windows.h", "zip.exe"], "zip.exe",
         # ELF stack markings in the assembler sources, which a PE assembler refuses.
         skip_patches=("06-stack-markings-to-avoid-executable-stack.patch",)),
    Peer("unzip.exe", "unzip", ".",
         ["make", "-f", "win32/Makefile.gcc", "CC=%sgcc" % CROSS, "RC=%swindres" % CROSS, "AR=%sar" % CROSS,
          "CC_CPU_OPT=-march=i686", "CC_ENVIR_OPT=-DWIN32 -DFORCE_WIN32_OVER_UNIX -include windows.h",
          "unzip.exe"], "unzip.exe"),
)


def cache_folder():
    base = os.environ.get("DADEZ_BENCH_PEERS") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "dadez-bench-peers")
    return os.path.join(base, "i686")


def run_logged(argv, cwd, log):
    with open(log, "ab") as out:
        out.write(("$ %s\n" % " ".join(argv)).encode())
        out.flush()
        return subprocess.call(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=out)


def last_lines(log, count=4):
    try:
        with open(log, "rb") as f:
            lines = f.read().decode("utf-8", "replace").strip().splitlines()
    except OSError:
        return ""
    errors = [line.strip() for line in lines if "error" in line.lower()]
    return " / ".join((errors or lines)[-count:])


def unpack_source(peer, work, log):
    """Debian's source of the peer in work/src: the upstream tarball and
    Debian's patches over it, in their order, less the ones named to skip.
    Returns (folder, version) or raises RuntimeError."""
    # The download may report a missing .dsc while the tarballs came: they are what is used.
    run_logged(["apt-get", "source", "-q", "--download-only", peer.package], work, log)
    origs = sorted(glob.glob(os.path.join(work, "%s_*.orig.tar.*" % peer.package)))
    debians = sorted(glob.glob(os.path.join(work, "%s_*.debian.tar.*" % peer.package)))
    if not origs:
        raise RuntimeError("apt-get source %s brought no upstream tarball (%s)" % (peer.package, last_lines(log)))
    top = os.path.join(work, "src")
    os.makedirs(top)
    if run_logged(["tar", "xf", origs[-1], "-C", top], work, log) != 0:
        raise RuntimeError("could not unpack %s" % os.path.basename(origs[-1]))
    entries = os.listdir(top)
    source = os.path.join(top, entries[0]) if len(entries) == 1 and os.path.isdir(os.path.join(top, entries[0])) \
        else top
    version = os.path.basename(origs[-1]).split("_")[1].split(".orig")[0]
    if debians:
        if run_logged(["tar", "xf", debians[-1], "-C", source], work, log) != 0:
            raise RuntimeError("could not unpack %s" % os.path.basename(debians[-1]))
        version = os.path.basename(debians[-1]).split("_")[1].split(".debian")[0]
        series = os.path.join(source, "debian", "patches", "series")
        if os.path.isfile(series):
            with open(series) as f:
                names = [line.split()[0] for line in f if line.strip() and not line.startswith("#")]
            for name in names:
                if name in peer.skip_patches:
                    continue
                patch = os.path.join(source, "debian", "patches", name)
                if run_logged(["patch", "-p1", "-s", "--forward", "-i", patch], source, log) != 0:
                    raise RuntimeError("Debian's patch %s does not apply" % name)
    return source, version


def build(peer, cache, log):
    """Builds one peer into the cache; returns its record."""
    work = tempfile.mkdtemp(prefix="build-%s-" % peer.package, dir=cache)
    try:
        source, version = unpack_source(peer, work, log)
        if run_logged(peer.make, os.path.join(source, peer.folder), log) != 0:
            raise RuntimeError("the build failed: " + last_lines(log))
        product = os.path.join(source, peer.folder, peer.product)
        if not os.path.isfile(product):
            raise RuntimeError("the build left no %s" % peer.product)
        target = os.path.join(cache, peer.name)
        shutil.copy2(product, target + ".new")
        os.replace(target + ".new", target)
        with open(target + ".version", "w") as f:
            f.write("%s %s\n" % (peer.package, version))
        return {"path": target, "version": "%s %s" % (peer.package, version), "error": ""}
    except RuntimeError as error:
        return {"path": None, "version": None, "error": str(error)}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def ensure(logs):
    """Every peer's record: {"path": the program or None, "version": Debian's
    package and version, "error": why it is missing}, by program name."""
    cache = cache_folder()
    os.makedirs(cache, exist_ok=True)
    found = {}
    # Another worktree's benchmark may be building the same cache.
    with open(os.path.join(cache, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        for peer in PEERS:
            target = os.path.join(cache, peer.name)
            if os.path.isfile(target) and os.path.isfile(target + ".version"):
                with open(target + ".version") as f:
                    found[peer.name] = {"path": target, "version": f.read().strip(), "error": ""}
                continue
            if not shutil.which(CROSS + "gcc"):
                found[peer.name] = {"path": None, "version": None, "error": "no %sgcc on this machine" % CROSS}
                continue
            print("bench: building %s for Windows from Debian's %s source (once; cached in %s)"
                  % (peer.name, peer.package, cache), flush=True)
            found[peer.name] = build(peer, cache, os.path.join(logs, "peer-build-%s.log" % peer.package))
            if found[peer.name]["error"]:
                print("bench: %s did not build: %s" % (peer.name, found[peer.name]["error"]), flush=True)
    return found
