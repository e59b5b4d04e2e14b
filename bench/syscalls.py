"""Counts the file system calls the writers and extractors make per file and
per folder, from Wine relay traces (WINEDEBUG=+relay) on small trees.

    bench/run.sh --syscalls [--cores N]

Three trees of small files are packed and unpacked, in both modes, through
the bare host (the library's one call) and through dadez.exe, with 1 and 2
threads: 4 files in one folder, 8 files in one folder, and 8 files in five
folders (the root and four subfolders). The differences give the calls per
file (8 files less 4, in one folder, over 4) and per folder (five folders less
one, with the same 8 files, over 4); the rest is the fixed cost of a call.

Two levels are counted, each from the trace of every thread:
- Win32: the kernel32 file calls the program's own code makes (not those that
  kernel32 makes of itself);
- ntdll: the Nt* file calls under them, which are what reaches Wine's server
  and the Linux kernel.
The table goes into bench/RESULTS.md between the markers below (the rest of
the file stays), the counts as JSON into the data folder.
"""

import argparse
import collections
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import sections  # noqa: E402
from winesession import WineSession, windows_path  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BEGIN = "<!-- system calls per item: written by bench/syscalls.py -->"
END = "<!-- end of system calls per item -->"
# name: (files in the root, subfolders, files in each subfolder)
TREES = {"4 files": (4, 0, 0), "8 files": (8, 0, 0), "8 files, 5 folders": (4, 4, 1)}
OPERATIONS = (("pack", 0), ("pack", 1), ("unpack", 0), ("unpack", 1))
HOSTS = ("bare host", "dadez.exe")
THREADS = (1, 2)
FILE_BYTES = 3000

# "0024:Call KERNEL32.CreateFileW(...) ret=..." and "0024:Ret  KERNEL32.CreateFileW() retval=..."
RELAY = re.compile(r"^([0-9a-f]+):(Call|Ret) +([A-Za-z0-9_]+)\.([A-Za-z0-9_@]+)")
# Pure conversions and module look-ups that touch no file.
NOT_FILE_IO = {"FileTimeToLocalFileTime", "FileTimeToSystemTime", "SystemTimeToFileTime", "LocalFileTimeToFileTime",
               "FileTimeToDosDateTime", "DosDateTimeToFileTime", "CompareFileTime", "GetModuleFileNameA",
               "GetModuleFileNameW", "GetSystemTimeAsFileTime", "AreFileApisANSI"}
WIN32_FILE = re.compile(r"File|Directory|Find[A-Z]|Attributes|CloseHandle|FullPathName|TempPath|TempFileName|"
                        r"Volume|SetEndOfFile|DeviceIoControl|HardLink|LongPathName|ShortPathName|FinalPathName")
NTDLL_FILE = re.compile(r"^Nt\w*File$|^NtClose$|^NtQueryObject$")


def is_win32_file(name):
    return name not in NOT_FILE_IO and bool(WIN32_FILE.search(name))


def count_trace(path):
    """Counter of ("win32" | "ntdll", call name) over every thread of a trace."""
    counts = collections.Counter()
    stacks = collections.defaultdict(list)
    with open(path, "rb") as f:
        for raw in f:
            match = RELAY.match(raw.decode("latin-1"))
            if not match:
                continue
            thread, kind, module, name = match.groups()
            module = module.upper()
            stack = stacks[thread]
            if name == "BaseThreadInitThunk":
                continue  # every thread's outermost frame, which our code runs inside
            if kind == "Call":
                if module == "KERNEL32" and "KERNEL32" not in stack and is_win32_file(name):
                    counts[("win32", name)] += 1
                elif module == "NTDLL" and NTDLL_FILE.match(name):
                    counts[("ntdll", name)] += 1
                stack.append(module)
            elif stack:
                stack.pop()
    return counts


def make_tree(folder, shape):
    in_root, subfolders, in_each = shape
    os.makedirs(folder)
    text = (b"Lorem ipsum dolor sit amet, consectetur adipiscing elit. " * 64)[:FILE_BYTES]

    def write(path, index):
        with open(path, "wb") as f:
            f.write(b"%05d " % index + text)

    for index in range(in_root):
        write(os.path.join(folder, "file%02d.txt" % index), index)
    for sub in range(subfolders):
        child = os.path.join(folder, "sub%d" % sub)
        os.makedirs(child)
        for index in range(in_each):
            write(os.path.join(child, "file%02d.txt" % index), 100 + sub * 10 + index)


class Counter:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.bin = os.path.join(self.build, "bin")
        self.work = os.path.join(self.build, "bench-data", "syscalls")
        self.logs = os.path.join(self.work, "logs")
        self.pin = ["taskset", "-c", "%d-%d" % (args.first_core, args.first_core + args.cores - 1)] \
            if args.cores else []
        self.session = None

    def program(self, host):
        return os.path.join(self.bin, "bench_barehost.exe" if host == "bare host" else "dadez.exe")

    def arguments(self, host, operation, mode, source, target):
        if host == "bare host":
            return [operation, str(mode), windows_path(source), windows_path(target)]
        options = ["--format", "kx" if mode else "zip", "--quiet"]
        if operation == "pack":
            return ["pack"] + options + [windows_path(source)] + ([windows_path(target)] if mode else [])
        return ["unpack"] + options + [windows_path(source), windows_path(target)]

    def run(self, host, operation, mode, source, target, threads, trace=None):
        """Runs one call under Wine; with TRACE, WINEDEBUG=+relay into that file."""
        env = dict(self.session.env, DADEZ_THREADS=str(threads), WINEDEBUG="+relay" if trace else "-all")
        loader = env.get("WINELOADER", "wine")
        argv = self.pin + [loader, self.program(host)] + self.arguments(host, operation, mode, source, target)
        with open(trace or os.devnull, "wb") as err, open(os.path.join(self.logs, "last.out"), "wb") as out:
            code = subprocess.call(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        if code != 0:
            raise SystemExit("bench: %s %s mode %d failed (exit %d): %s" % (host, operation, mode, code,
                                                                               " ".join(argv)))

    def archive_of(self, tree, mode):
        """Where a pack of TREE leaves its archive (mode 0: beside the folder)."""
        return tree + (".kx" if mode else ".zip")

    def measure(self, host, operation, mode, threads):
        """Counts per tree for one host, operation, mode and thread count."""
        found = {}
        for name, shape in TREES.items():
            slug = re.sub(r"[^a-z0-9]+", "-", name)
            tree = os.path.join(self.work, "trees", slug)
            if not os.path.isdir(tree):
                make_tree(tree, shape)
            label = "%s-%s%d-t%d-%s" % ("bare" if host == "bare host" else "cli", operation, mode, threads, slug)
            trace = os.path.join(self.logs, label + ".relay")
            archive = self.archive_of(tree, mode)
            if operation == "pack":
                if os.path.exists(archive):
                    os.remove(archive)
                self.run(host, "pack", mode, tree, archive, threads, trace)
            else:
                if not os.path.isfile(archive):
                    self.run("bare host", "pack", mode, tree, archive, 1)
                destination = os.path.join(self.work, "out", label)
                shutil.rmtree(destination, ignore_errors=True)
                os.makedirs(os.path.dirname(destination), exist_ok=True)
                self.run(host, "unpack", mode, archive, destination, threads, trace)
            found[name] = count_trace(trace)
            if not self.args.keep_traces:
                os.remove(trace)
        return found

    def solve(self, per_tree):
        """Calls per file, per folder and fixed, for every call counted."""
        c0, c1, c2 = per_tree["4 files"], per_tree["8 files"], per_tree["8 files, 5 folders"]
        keys = sorted(set(c0) | set(c1) | set(c2))
        result = {}
        for key in keys:
            per_file = (c1[key] - c0[key]) / 4.0
            per_folder = (c2[key] - c1[key]) / 4.0
            fixed = c0[key] - 4 * per_file - per_folder
            result["%s:%s" % key] = {"file": per_file, "folder": per_folder, "fixed": fixed}
        return result

    def start(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.logs)
        for program in ("dadez.exe", "bench_barehost.exe"):
            if not os.path.isfile(os.path.join(self.bin, program)):
                raise SystemExit("bench: %s is missing from %s" % (program, self.bin))
        # A prefix of its own, so that a benchmark run in the same build goes on beside it.
        self.session = WineSession(self.build, self.logs, self.pin, os.path.join(self.build, "bench-wine-syscalls"))
        self.session.start()

    def count(self):
        self.start()
        results = {}
        try:
            for operation, mode in OPERATIONS:
                for host in HOSTS:
                    for threads in THREADS:
                        key = "%s%d|%s|%d" % (operation, mode, host, threads)
                        print("  %s mode %d, %s, %d thread%s" % (operation, mode, host, threads,
                                                                "s" if threads > 1 else ""), flush=True)
                        results[key] = self.solve(self.measure(host, operation, mode, threads))
        finally:
            self.session.stop()
        return results


def totals(counts, level):
    sums = {"file": 0.0, "folder": 0.0, "fixed": 0.0}
    for key, value in counts.items():
        if key.startswith(level + ":"):
            for column in sums:
                sums[column] += value[column]
    return sums


def number(value):
    return "%d" % value if abs(value - round(value)) < 1e-9 else "%.2f" % value


def render(results, meta):
    lines = [BEGIN, "", "## System calls per file and per folder", "",
             "Counted from Wine relay traces (`WINEDEBUG=+relay`) of the library's calls by `bench/syscalls.py` "
             "(`bench/run.sh --syscalls`), measured %s, build %s. Trees of %d-byte text files: 4 files in one "
             "folder, 8 in one folder, 8 in five folders (the root and four subfolders of one file each); per "
             "file = (8 files less 4, in one folder) / 4, per folder = (five folders less one, the same 8 files) "
             "/ 4, fixed = the rest of a call. Win32: the kernel32 file calls the program's own code makes; "
             "ntdll: the Nt* file calls under them (what reaches Wine's server and the kernel), and "
             "NtQueryObject, which names a handle's final path (GetFinalPathNameByHandleW), on every "
             "thread. Unpacking reads the bare host's archive of the same tree (mode 0: the entry names start "
             "with the folder's own name, so every tree's unpack makes that folder too, which falls into the "
             "fixed count; mode 1: a directory entry per subfolder). A fraction is a call made for several "
             "items at once (the archive read in blocks). With 2 threads the count of CloseHandle varies from "
             "run to run by the workers' thread handles (a call starts workers as its files need them), so the "
             "one-thread counts are the ones to compare from one build to the next; with 2 threads unpacking "
             "adds the workers' reads of the entries they decode ahead (one ReadFile an entry, and the "
             "archive's size looked at once an entry on the calling thread)."
             % (meta["date"], meta["commit"], FILE_BYTES), "",
             "| operation | host | threads | Win32 per file | Win32 per folder | Win32 fixed | ntdll per file "
             "| ntdll per folder | ntdll fixed |", "|---|---|---|---|---|---|---|---|---|"]
    for operation, mode in OPERATIONS:
        for host in HOSTS:
            for threads in THREADS:
                counts = results["%s%d|%s|%d" % (operation, mode, host, threads)]
                w, n = totals(counts, "win32"), totals(counts, "ntdll")
                lines.append("| %s mode %d | %s | %d | %s | %s | %s | %s | %s | %s |" % (
                    operation, mode, host, threads, number(w["file"]), number(w["folder"]), number(w["fixed"]),
                    number(n["file"]), number(n["folder"]), number(n["fixed"])))
    lines += ["", "Each call, one thread (per file / per folder; calls that neither a file nor a folder adds "
              "are left out):", "",
              "| operation | level | call | bare host | dadez.exe |", "|---|---|---|---|---|"]
    for operation, mode in OPERATIONS:
        bare = results["%s%d|bare host|1" % (operation, mode)]
        cli = results["%s%d|dadez.exe|1" % (operation, mode)]
        for key in sorted(set(bare) | set(cli), key=lambda k: (k.split(":")[0] != "win32", k)):
            cells = []
            for counts in (bare, cli):
                value = counts.get(key, {"file": 0.0, "folder": 0.0})
                cells.append("%s / %s" % (number(value["file"]), number(value["folder"])))
            if cells[0] == cells[1] == "0 / 0":
                continue
            level, call = key.split(":", 1)
            lines.append("| %s mode %d | %s | %s | %s | %s |" % (operation, mode, level, call, cells[0], cells[1]))
    lines += ["", END]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description="system calls per item (use bench/run.sh --syscalls)")
    parser.add_argument("--build", default=os.environ.get("DADEZ_BUILD_DIR", os.path.join(ROOT, "build")))
    parser.add_argument("--cores", type=int, default=2, help="pin the programs and the wineserver to N cores")
    parser.add_argument("--first-core", type=int, default=0)
    parser.add_argument("--keep-traces", action="store_true", help="keep the relay traces in the logs folder")
    parser.add_argument("--out", help="the report file (default bench/RESULTS.md)")
    args = parser.parse_args()
    subprocess.check_call(["cmake", "--build", args.build, "--target", "dadez_cli", "bench_tools"],
                          stdout=subprocess.DEVNULL)
    counter = Counter(args)
    results = counter.count()
    commit = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%h"], capture_output=True,
                            text=True).stdout.strip()
    meta = {"date": time.strftime("%Y-%m-%d %H:%M"), "commit": commit}
    with open(os.path.join(counter.work, "syscalls.json"), "w") as f:
        json.dump({"meta": meta, "counts": results}, f, indent=1)
    section = render(results, meta)
    target = args.out or os.path.join(ROOT, "bench", "RESULTS.md")
    sections.replace(target, BEGIN, END, section)
    print(section)
    print("bench: written to %s" % target)


if __name__ == "__main__":
    main()
