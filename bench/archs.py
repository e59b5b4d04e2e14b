"""The 64-bit dadez.exe beside the 32-bit one: mode 0 and mode 1 pack and unpack
of the same corpus, in alternating runs, each build under its own Wine prefix.

    bench/run.sh --compare-archs [--small] [--runs N] [--cores N]

Every run measures one operation with both builds back to back, the order
swapped from one run to the next, so that the machine's other load falls on
both alike. The first run of each operation also checks the output: the two
builds' archives must be the same bytes, and every unpacked tree must equal
the corpus. The table goes into bench/RESULTS.md between the markers below
(the rest of the file is left as it is) and into the data folder as JSON.
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import checks  # noqa: E402
import corpus  # noqa: E402
import measure  # noqa: E402
import sections  # noqa: E402
from winesession import WineSession, windows_path  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BEGIN, END = sections.KNOWN[0]
ARCHS = ("x86", "x64")
OPERATIONS = ("pack0", "unpack0", "pack1", "unpack1")


def remove(path):
    if os.path.isdir(path):
        shutil.rmtree(path, ignore_errors=True)
    elif os.path.exists(path):
        os.remove(path)


class Arch:
    def __init__(self, name, build, logs, pin):
        self.name = name
        self.build = build
        self.exe = os.path.join(build, "bin", "dadez.exe")
        if not os.path.isfile(self.exe):
            raise SystemExit("bench: %s is missing (build the %s part first)" % (self.exe, name))
        self.session = WineSession(build, logs, pin)

    def command(self, *arguments):
        return [self.session.runner, self.exe] + list(arguments)


class Compare:
    def __init__(self, args):
        self.args = args
        self.data = os.path.abspath(args.data)
        self.work = os.path.join(self.data, "work-archs")
        self.logs = os.path.join(self.work, "logs")
        self.pin = ["taskset", "-c", "0-%d" % (args.cores - 1)] if args.cores else []
        os.makedirs(self.logs, exist_ok=True)
        self.archs = {name: Arch(name, build, self.logs, self.pin)
                      for name, build in (("x86", args.build), ("x64", args.build_x64))}
        self.samples = {(op, a): [] for op in OPERATIONS for a in ARCHS}
        self.sizes = {}
        self.verdicts = {}

    def out(self, *names):
        return os.path.join(self.work, "-".join(names))

    def argv(self, arch, op):
        tree = self.manifest["tree"]
        a = self.archs[arch]
        if op == "pack0":
            return a.command("pack", "--format", "zip", "--quiet", windows_path(tree))
        if op == "pack1":
            return a.command("pack", "--format", "kx", "--quiet", windows_path(tree),
                             windows_path(self.out(arch, "pack1.kx")))
        mode = op[-1]
        archive = self.out("x86", "pack%s.%s" % (mode, "kx" if mode == "1" else "zip"))
        return a.command("unpack", "--format", "kx" if mode == "1" else "zip", "--quiet",
                         windows_path(archive), windows_path(self.out(arch, op)))

    def clear(self, arch, op):
        tree = self.manifest["tree"]
        if op == "pack0":
            remove(tree + ".zip")  # written beside the folder
        elif op == "pack1":
            remove(self.out(arch, "pack1.kx"))
        else:
            remove(self.out(arch, op))

    def after(self, arch, op):
        """Keeps a mode-0 archive beside the others; checks the first outputs."""
        tree = self.manifest["tree"]
        if op == "pack0":
            remove(self.out(arch, "pack0.zip"))
            if os.path.isfile(tree + ".zip"):
                os.rename(tree + ".zip", self.out(arch, "pack0.zip"))

    def check(self, op):
        tree = self.manifest["tree"]
        if op.startswith("pack"):
            suffix = "pack0.zip" if op == "pack0" else "pack1.kx"
            files = [self.out(a, suffix) for a in ARCHS]
            verdict = (checks.standard_archive if op == "pack0" else checks.kx_archive)(files[0], tree)
            if not verdict:
                with open(files[0], "rb") as f, open(files[1], "rb") as g:
                    if f.read() != g.read():
                        verdict = "the x86 and x64 archives differ"
            self.sizes[op] = os.path.getsize(files[0])
        else:
            verdict = ""
            for a in ARCHS:
                copy = self.out(a, op)
                if op == "unpack0":
                    copy = os.path.join(copy, os.path.basename(tree))
                verdict = verdict or checks.same_tree(tree, copy)
        self.verdicts[op] = verdict or "ok"
        if verdict:
            raise SystemExit("bench: %s: %s" % (op, verdict))

    def run(self):
        self.manifest = corpus.ensure(self.data, self.args.profile)
        for a in self.archs.values():
            a.session.start()
        try:
            for op in OPERATIONS:
                for run in range(self.args.runs):
                    order = ARCHS if run % 2 == 0 else ARCHS[::-1]
                    for arch in order:
                        self.clear(arch, op)
                        a = self.archs[arch]
                        sample = measure.run(self.argv(arch, op), self.logs, "%s-%s-%d" % (arch, op, run),
                                             env=a.session.env, pin=self.pin, session=a.session)
                        if sample.code != 0:
                            raise SystemExit("bench: %s %s failed: %s" % (arch, op, sample.note))
                        self.after(arch, op)
                        self.samples[(op, arch)].append(sample)
                        print("%s %s run %d: %.2f s wall, %.2f s CPU, %d MiB" % (
                            arch, op, run + 1, sample.wall, sample.cpu, sample.rss_kib // 1024), flush=True)
                    if run == 0:
                        self.check(op)
        finally:
            for a in self.archs.values():
                a.session.stop()
        self.report()

    def report(self):
        labels = {"pack0": "mode 0 pack", "unpack0": "mode 0 unpack", "pack1": "mode 1 pack",
                  "unpack1": "mode 1 unpack"}
        m = self.manifest
        lines = [BEGIN, "",
                 "## The 64-bit DLL beside the 32-bit one",
                 "",
                 "dadez.exe of the x86 build (build/) and of the x64 build (build-x64/), each under Wine in a "
                 "prefix of its own (win32 and win64), on the %s corpus (%d files, %.0f MB), %s; %d alternating "
                 "runs per operation, the two builds back to back in each run with the order swapped from run "
                 "to run. Medians, with the spread (lowest to highest) in brackets. x64 / x86 below 1 means the "
                 "64-bit build is faster; \"per run\" is the median and range of the ratio within each run's "
                 "back-to-back pair, which the machine's changing load affects less than the medians do. Both builds' archives are byte-identical (checked on the first run), "
                 "and every unpacked tree equals the corpus. Measured %s on %s; the machine was shared with "
                 "other work, so the spreads are part of the result." % (
                     self.args.profile, m["files"], m["bytes"] / 1e6,
                     "pinned to %d cores" % self.args.cores if self.args.cores else "on all cores",
                     self.args.runs, time.strftime("%Y-%m-%d", time.gmtime()), measure.cpu_model("an unknown CPU")),
                 "",
                 "| operation | x86 wall s | x64 wall s | x64 / x86 wall: of the medians; per run | x86 CPU s | x64 CPU s "
                 "| x64 / x86 CPU: of the medians; per run | x86 peak MiB | x64 peak MiB | archive bytes (both) |",
                 "|---|---|---|---|---|---|---|---|---|---|"]
        record = {"profile": self.args.profile, "cores": self.args.cores, "runs": self.args.runs,
                  "verdicts": self.verdicts, "sizes": self.sizes, "samples": {}}
        for op in OPERATIONS:
            s = {a: measure.Summary(self.samples[(op, a)]) for a in ARCHS}
            record["samples"][op] = {a: [x.as_dict() for x in self.samples[(op, a)]] for a in ARCHS}
            peak = {a: max(x.rss_kib for x in self.samples[(op, a)]) / 1024 for a in ARCHS}
            pairs = list(zip(self.samples[(op, "x86")], self.samples[(op, "x64")]))
            wall_ratios = [b.wall / a.wall for a, b in pairs]
            cpu_ratios = [b.cpu / a.cpu for a, b in pairs]
            lines.append("| %s | %.2f (%.2f-%.2f) | %.2f (%.2f-%.2f) | %.2f; per run %.2f (%.2f-%.2f) | %.2f (%.2f-%.2f) "
                         "| %.2f (%.2f-%.2f) | %.2f; per run %.2f (%.2f-%.2f) | %.0f | %.0f | %s |" % (
                             labels[op],
                             s["x86"].wall, *s["x86"].wall_range, s["x64"].wall, *s["x64"].wall_range,
                             s["x64"].wall / s["x86"].wall, statistics.median(wall_ratios),
                             min(wall_ratios), max(wall_ratios),
                             s["x86"].cpu, *s["x86"].cpu_range, s["x64"].cpu, *s["x64"].cpu_range,
                             s["x64"].cpu / s["x86"].cpu, statistics.median(cpu_ratios),
                             min(cpu_ratios), max(cpu_ratios), peak["x86"], peak["x64"],
                             "{:,}".format(self.sizes[op]) if op in self.sizes else "-"))
        lines += ["", END]
        section = "\n".join(lines) + "\n"
        with open(os.path.join(self.data, "results-archs-%s.json" % self.args.profile), "w") as f:
            json.dump(record, f, indent=1)
        target = self.args.out or os.path.join(ROOT, "bench", "RESULTS.md")
        sections.replace(target, BEGIN, END, section)
        print(section)
        print("bench: written to %s" % target)


def main():
    parser = argparse.ArgumentParser(description="x64 beside x86 (use bench/run.sh --compare-archs)")
    parser.add_argument("--build", default=os.environ.get("DADEZ_BUILD_DIR", os.path.join(ROOT, "build")))
    parser.add_argument("--build-x64", default=os.environ.get("DADEZ_BUILD_DIR_X64", os.path.join(ROOT, "build-x64")))
    parser.add_argument("--data", help="corpus and work folder (default: the x86 build's bench-data)")
    parser.add_argument("--small", dest="profile", action="store_const", const="small", default="full")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cores", type=int, default=0)
    parser.add_argument("--out", help="the report file (default bench/RESULTS.md)")
    args = parser.parse_args()
    args.build, args.build_x64 = os.path.abspath(args.build), os.path.abspath(args.build_x64)
    args.data = args.data or os.path.join(args.build, "bench-data")
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    Compare(args).run()


if __name__ == "__main__":
    main()
