#!/usr/bin/env python3
"""Times dadez (under Wine) and the tools people would pick instead, alternately,
on the same corpus, and writes the table of ratios ours / peer to RESULTS.md.

Rows (each on the whole corpus, part "all", and on its small-files part, "small"):
  pack0    mode 0 pack      vs zip -r -6 -q, 7zz a -tzip -mx5 -mmt1, 7zz a -tzip -mx5 -mmtN
  unpack0  mode 0 unpack    vs unzip -q, 7zz x           (all unpack Info-ZIP's archive)
  pack1    mode 1 pack      vs 7zz a -t7z -m0=lzma2:d16m -mx5 -mmtN -ms=off, Python lzma per file
  scale    both packs of the small-files part with 1, 2, 4 and 8 threads (DADEZ_THREADS),
           pinned to 8 cores (all of them where the machine has fewer)
  unpack1  mode 1 unpack    vs 7zz x of that 7z archive, and our own unpack with DADEZ_THREADS=1
Beside the native peers, each pack and unpack row runs the same peers built for
Windows (peers.py: 7-Zip's 7za.exe, Info-ZIP's zip.exe and unzip.exe) under the
same Wine and pin as ours, and the bare host (bench_barehost.exe: the library's
one call with no callback), against which dadez.exe's own cost shows.
  copy     Wine reference   bench_wincopy (64 KiB ReadFile/WriteFile under Wine) vs cp -r
and once: startup (a Wine program that returns at once) and codecs (the codecs
alone in memory, bench/codec_probe.c built for the target and natively: on the
largest file beside the peers on that file, and over every file of each part;
"probes", the row's earlier name, still selects it).
"""

import argparse
import datetime
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import checks  # noqa: E402
import corpus  # noqa: E402
import measure  # noqa: E402
import peers  # noqa: E402
import report  # noqa: E402
from winesession import WineSession, windows_path  # noqa: E402

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
PARTS = ("all", "small")
ROWS = ("startup", "copy", "pack0", "unpack0", "pack1", "unpack1", "scale")
WINDOWS_PEER_ROWS = ("pack0", "unpack0", "pack1", "unpack1")
SCALE_THREADS = (1, 2, 4, 8)
BARE_HOST = "bare host (bench_barehost.exe: the one call, no callback)"
ONE_THREAD = "dadez mode 1, DADEZ_THREADS=1"
HANDLER_SOURCES = {
    "pack0": "src/standard/StandardWriter.cpp",
    "unpack0": "src/standard/StandardExtractor.cpp",
    "pack1": "src/kx/KXWriter.cpp",
    "unpack1": "src/kx/KXExtractor.cpp",
}


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


class Tool:
    """One program measured in a row: its command and what it leaves behind."""

    def __init__(self, name, argv, cwd=None, ours=False, wine=False, archive=None, produced_at=None,
                 folder=None, check=None, make_folder=False, env=None, sides=False):
        self.name = name
        self.env = env or {}            # added to the environment of its runs
        self.argv = argv
        self.cwd = cwd
        self.ours = ours
        self.wine = wine
        self.archive = archive          # where the archive is kept (size, later inputs)
        self.produced_at = produced_at  # where the tool itself writes it, when elsewhere
        self.folder = folder            # output folder of an unpack or copy
        self.check = check              # callable -> "" when the output is sound
        self.make_folder = make_folder  # the output folder must exist before the run
        self.sides = [] if sides else None  # (read ms, write ms) of each run, from its "sides" line
        self.samples = []
        self.size = None
        self.verdict = None

    def clear(self):
        for path in (self.archive, self.produced_at, self.folder):
            if path:
                remove(path)
        if self.make_folder:
            os.makedirs(self.folder)

    def as_dict(self):
        found = {"name": self.name, "ours": self.ours, "wine": self.wine, "size": self.size,
                 "check": self.verdict,
                 "command": " ".join(["%s=%s" % item for item in sorted(self.env.items())] + self.argv),
                 "samples": [s.as_dict() for s in self.samples]}
        if self.sides:
            found["sides"] = {"read_ms": median_of([r for r, _ in self.sides]),
                              "write_ms": median_of([w for _, w in self.sides])}
        return found


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.bin = os.path.join(self.build, "bin")
        self.data = os.path.abspath(args.data or os.path.join(self.build, "bench-data"))
        self.work = os.path.join(self.data, "work")
        self.logs = os.path.join(self.work, "logs")
        self.cores = 0
        self.pin = []
        self.peer_threads = 2
        self.scale_pin = []
        self.pin_to(args.cores[0] if args.cores else 0)
        self.session = None
        self.windows_peers = {}
        self.manifest = None
        self.host = None
        self.kx_input_note = {}

    def pin_to(self, cores):
        """Pins what follows to CORES cores from --first-core (0: not pinned)."""
        first = self.args.first_core
        self.cores = cores
        self.pin = ["taskset", "-c", "%d-%d" % (first, first + cores - 1)] if cores else []
        # The peers' thread count: the cores the run may use (two when unpinned,
        # where the targets' two-core peers are the reference).
        self.peer_threads = cores or 2
        scale_first = first if first + 8 <= (os.cpu_count() or 1) else 0
        scale_cores = min(8, os.cpu_count() or 1)
        self.scale_pin = ["taskset", "-c", "%d-%d" % (scale_first, scale_first + scale_cores - 1)]

    # ----- our commands -------------------------------------------------
    def choose_host(self):
        cli = os.path.join(self.bin, "dadez.exe")
        if self.args.host in ("auto", "cli") and os.path.isfile(cli):
            return "cli"
        if self.args.host == "cli":
            raise SystemExit("bench: %s is missing" % cli)
        return "testhost"

    def wine(self, program, *arguments):
        return [self.session.runner, os.path.join(self.bin, program)] + list(arguments)

    def ours_pack(self, mode, folder, archive):
        if self.host == "cli":
            tail = [windows_path(archive)] if mode == 1 else []
            return self.wine("dadez.exe", "pack", "--format", "kx" if mode else "zip", "--quiet",
                             windows_path(folder), *tail)
        return self.wine("dadez_testhost.exe", "pack", str(mode), windows_path(folder),
                         windows_path(archive) if mode == 1 else "x")

    def bare_pack(self, mode, folder, archive):
        return self.wine("bench_barehost.exe", "pack", str(mode), windows_path(folder), windows_path(archive))

    def bare_unpack(self, mode, archive, destination):
        return self.wine("bench_barehost.exe", "unpack", str(mode), windows_path(archive),
                         windows_path(destination))

    def windows_peer(self, name, *arguments):
        """A peer's Windows build under Wine, or None when it did not build."""
        record = self.windows_peers.get(name) or {}
        return [self.session.runner, record["path"]] + list(arguments) if record.get("path") else None

    def ours_unpack(self, mode, archive, destination):
        if self.host == "cli":
            return self.wine("dadez.exe", "unpack", "--format", "kx" if mode else "zip", "--quiet",
                             windows_path(archive), windows_path(destination))
        return self.wine("dadez_testhost.exe", "unpack", str(mode), windows_path(archive), windows_path(destination))

    # ----- the parts and their inputs -------------------------------------
    def part_folder(self, part):
        tree = self.manifest["tree"]
        return tree if part == "all" else os.path.join(tree, "smallfiles")

    def out(self, *names):
        return os.path.join(self.work, "-".join(names))

    def untimed(self, argv, name, cwd=None, wine=False):
        sample = measure.run(argv, self.logs, "prepare-" + name, cwd=cwd, env=self.session.env,
                             session=self.session if wine else None)
        return sample.code == 0

    def standard_input(self, part):
        """Info-ZIP's mode-0 archive of the part: every unpacker reads the same file."""
        archive = self.out("input0", part + ".zip")
        if not os.path.isfile(archive):
            folder = self.part_folder(part)
            if not self.untimed(["zip", "-r", "-6", "-q", archive, os.path.basename(folder)], "zip-" + part,
                                cwd=os.path.dirname(folder)):
                raise SystemExit("bench: zip failed to make the mode-0 input")
        return archive

    def kx_input(self, part):
        """A KX archive of the part: ours when our writer works, else the Python peer's."""
        ours = self.out("pack1", part, "ours.kx")
        if os.path.isfile(ours) and self.kx_input_note.get(part) == "ours":
            return ours
        folder = self.part_folder(part)
        if self.untimed(self.ours_pack(1, folder, ours), "ours-kx-" + part, wine=True) and \
                not checks.kx_archive(ours, folder):
            self.kx_input_note[part] = "ours"
            return ours
        remove(ours)
        peer = self.out("input1", part, "python.kx")
        if not os.path.isfile(peer):
            self.untimed([PYTHON, os.path.join(BENCH, "peer_lzma.py"), folder, peer], "python-kx-" + part)
        self.kx_input_note[part] = "python"
        return peer

    def sevenzip_input(self, part):
        archive = self.out("pack1", part, "7zz.7z")
        if not os.path.isfile(archive):
            folder = self.part_folder(part)
            self.untimed(["7zz", "a", "-t7z", "-m0=lzma2:d16m", "-mx5", "-mmt2", "-ms=off", archive,
                          os.path.basename(folder)], "7z-" + part, cwd=os.path.dirname(folder))
        return archive

    # ----- rows ---------------------------------------------------------
    def tools_for(self, row, part):
        folder = self.part_folder(part)
        parent, name = os.path.dirname(folder), os.path.basename(folder)
        if row == "startup":
            return [Tool("Wine start-up (bench_wincopy --noop)", self.wine("bench_wincopy.exe", "--noop"),
                         ours=True, wine=True)]
        if row == "copy":
            ours_out, cp_out = self.out("copy", part, "wine"), self.out("copy", part, "cp")
            return [
                Tool("bench_wincopy under Wine", self.wine("bench_wincopy.exe", windows_path(folder),
                                                           windows_path(os.path.join(ours_out, name))),
                     ours=True, wine=True, folder=ours_out, make_folder=True, sides=True,
                     check=lambda: checks.same_tree(folder, os.path.join(ours_out, name))),
                Tool("cp -r", ["cp", "-r", folder, os.path.join(cp_out, name)], folder=cp_out, make_folder=True,
                     check=lambda: checks.same_tree(folder, os.path.join(cp_out, name))),
            ]
        if row == "pack0":
            ours, zip6, szip, szipn, bare, wzip, w7z = (self.out("pack0", part, t + ".zip") for t in (
                "ours", "zip", "7zz", "7zzn", "bare", "zipexe", "7zaexe"))
            return [
                Tool("dadez mode 0", self.ours_pack(0, folder, ours), ours=True, wine=True, archive=ours,
                     produced_at=folder + ".zip", check=lambda: checks.standard_archive(ours, folder)),
                Tool("zip -r -6 -q", ["zip", "-r", "-6", "-q", zip6, name], cwd=parent, archive=zip6,
                     check=lambda: checks.standard_archive(zip6, folder)),
                Tool("7zz a -tzip -mx5 -mmt1", ["7zz", "a", "-tzip", "-mx5", "-mmt1", szip, name], cwd=parent,
                     archive=szip, check=lambda: checks.standard_archive(szip, folder)),
            ] + ([
                # 7-Zip's ZIP writer deflates several files at once with more threads.
                Tool("7zz a -tzip -mx5 -mmt%d" % self.peer_threads,
                     ["7zz", "a", "-tzip", "-mx5", "-mmt%d" % self.peer_threads, szipn, name], cwd=parent,
                     archive=szipn, check=lambda: checks.standard_archive(szipn, folder)),
            ] if self.peer_threads > 1 else []) + self.present([
                Tool(BARE_HOST, self.bare_pack(0, folder, bare), wine=True, archive=bare,
                     produced_at=folder + ".zip", check=lambda: checks.standard_archive(bare, folder)),
                self.windows_tool("zip.exe -r -6 -q (under Wine)", "zip.exe", ["-r", "-6", "-q", windows_path(wzip),
                                                                            name], cwd=parent, archive=wzip,
                                  check=lambda: checks.standard_archive(wzip, folder)),
                self.windows_tool("7za.exe a -tzip -mx5 (under Wine)", "7za.exe", ["a", "-tzip", "-mx5",
                                                                                 windows_path(w7z), name],
                                  cwd=parent, archive=w7z, check=lambda: checks.standard_archive(w7z, folder)),
            ])
        if row == "unpack0":
            archive = self.standard_input(part)
            outs = [self.out("unpack0", part, t) for t in ("ours", "unzip", "7zz", "bare", "unzipexe", "7zaexe")]
            return [
                Tool("dadez mode 0", self.ours_unpack(0, archive, outs[0]), ours=True, wine=True, folder=outs[0],
                     check=lambda: checks.same_tree(folder, os.path.join(outs[0], name))),
                Tool("unzip -q", ["unzip", "-q", archive, "-d", outs[1]], folder=outs[1],
                     check=lambda: checks.same_tree(folder, os.path.join(outs[1], name))),
                Tool("7zz x", ["7zz", "x", archive, "-o" + outs[2], "-y"], folder=outs[2],
                     check=lambda: checks.same_tree(folder, os.path.join(outs[2], name))),
            ] + self.present([
                Tool(BARE_HOST, self.bare_unpack(0, archive, outs[3]), wine=True, folder=outs[3],
                     check=lambda: checks.same_tree(folder, os.path.join(outs[3], name))),
                self.windows_tool("unzip.exe -q (under Wine)", "unzip.exe", ["-q", windows_path(archive), "-d",
                                                                           windows_path(outs[4])], folder=outs[4],
                                  check=lambda: checks.same_tree(folder, os.path.join(outs[4], name))),
                self.windows_tool("7za.exe x (under Wine)", "7za.exe", ["x", windows_path(archive),
                                                                       "-o" + windows_path(outs[5]), "-y"],
                                  folder=outs[5], check=lambda: checks.same_tree(folder, os.path.join(outs[5], name))),
            ])
        if row == "pack1":
            ours, sz, py = self.out("pack1", part, "ours.kx"), self.out("pack1", part, "7zz.7z"), \
                self.out("pack1", part, "python.kx")
            bare, w7z = self.out("pack1", part, "bare.kx"), self.out("pack1", part, "7zaexe.7z")
            threads = "-mmt%d" % self.peer_threads
            return [
                Tool("dadez mode 1", self.ours_pack(1, folder, ours), ours=True, wine=True, archive=ours,
                     check=lambda: checks.kx_archive(ours, folder)),
                Tool("7zz a -t7z -m0=lzma2:d16m -mx5 -mmt%d -ms=off" % self.peer_threads,
                     ["7zz", "a", "-t7z", "-m0=lzma2:d16m", "-mx5", "-mmt%d" % self.peer_threads, "-ms=off", sz,
                      name], cwd=parent,
                     archive=sz, check=lambda: sevenzip_test(sz)),
            ] + ([] if not self.args.python_peer else [
                Tool("Python lzma raw LZMA2 preset 5, per file", [PYTHON, os.path.join(BENCH, "peer_lzma.py"),
                                                                   folder, py],
                     archive=py, check=lambda: checks.kx_archive(py, folder)),
            ]) + self.present([
                Tool(BARE_HOST, self.bare_pack(1, folder, bare), wine=True, archive=bare,
                     check=lambda: checks.kx_archive(bare, folder)),
                self.windows_tool("7za.exe a -t7z -m0=lzma2:d16m -mx5 -ms=off %s (under Wine)" % threads, "7za.exe",
                                  ["a", "-t7z", "-m0=lzma2:d16m", "-mx5", "-ms=off", threads, windows_path(w7z), name],
                                  cwd=parent, archive=w7z, check=lambda: sevenzip_test(w7z)),
            ])
        if row == "unpack1":
            kx, sz = self.kx_input(part), self.sevenzip_input(part)
            ours_out, sz_out = self.out("unpack1", part, "ours"), self.out("unpack1", part, "7zz")
            one_out, bare_out, w7z_out = (self.out("unpack1", part, t) for t in ("ours1", "bare", "7zaexe"))
            return [
                Tool("dadez mode 1", self.ours_unpack(1, kx, ours_out), ours=True, wine=True, folder=ours_out,
                     check=lambda: checks.same_tree(folder, ours_out)),
                Tool("7zz x (the 7z archive)", ["7zz", "x", sz, "-o" + sz_out, "-y"], folder=sz_out,
                     check=lambda: checks.same_tree(folder, os.path.join(sz_out, name))),
            ] + self.present([
                Tool(BARE_HOST, self.bare_unpack(1, kx, bare_out), wine=True, folder=bare_out,
                     check=lambda: checks.same_tree(folder, bare_out)),
                self.windows_tool("7za.exe x (the 7z archive, under Wine)", "7za.exe",
                                  ["x", windows_path(sz), "-o" + windows_path(w7z_out), "-y"], folder=w7z_out,
                                  check=lambda: checks.same_tree(folder, os.path.join(w7z_out, name))),
                # Our own unpack on the calling thread alone: what the extractor's workers gain.
                Tool(ONE_THREAD, self.ours_unpack(1, kx, one_out), wine=True, folder=one_out,
                     check=lambda: checks.same_tree(folder, one_out), env={"DADEZ_THREADS": "1"}),
            ])
        if row == "scale":
            tools = []
            for mode in (1, 0):
                for threads in SCALE_THREADS:
                    archive = self.out("scale", part, "mode%d-%d.%s" % (mode, threads, "kx" if mode else "zip"))
                    tools.append(Tool("dadez mode %d, %d thread%s" % (mode, threads, "s" if threads > 1 else ""),
                                      self.ours_pack(mode, folder, archive), ours=True, wine=True,
                                      archive=archive, produced_at=folder + ".zip" if mode == 0 else None,
                                      check=(lambda a=archive: checks.kx_archive(a, folder)) if mode else
                                      (lambda a=archive: checks.standard_archive(a, folder)),
                                      env={"DADEZ_THREADS": str(threads)}))
            return tools
        raise ValueError(row)

    def windows_tool(self, title, program, arguments, **options):
        """A peer's Windows build as a tool of a row; None when it did not build."""
        argv = self.windows_peer(program, *arguments)
        return Tool(title, argv, wine=True, **options) if argv else None

    @staticmethod
    def present(tools):
        return [tool for tool in tools if tool is not None]

    def measure_row(self, row, part):
        tools = self.tools_for(row, part)
        runs = self.args.runs
        for index in range(runs):
            for number, tool in enumerate(tools):
                if tool.samples and tool.samples[-1].code != 0:
                    continue  # a tool that failed once is not run again
                tool.clear()
                # The tool's place in the row keeps apart the logs of one program run two ways.
                program = tool.argv[1] if tool.wine and len(tool.argv) > 1 else tool.argv[0]
                label = "c%d-%s-%s-%d-t%d-%s" % (self.cores, row, part, index, number,
                                                 "ours" if tool.ours else os.path.basename(program))
                if tool.env:
                    label += "-" + "-".join(tool.env.values())
                sample = measure.run(tool.argv, self.logs, label, cwd=tool.cwd,
                                     env=dict(self.session.env, **tool.env),
                                     pin=self.scale_pin if row == "scale" else self.pin,
                                     session=self.session if tool.wine else None)
                if sample.code == 0 and tool.produced_at and os.path.exists(tool.produced_at):
                    os.replace(tool.produced_at, tool.archive)
                tool.samples.append(sample)
                if sample.code == 0:
                    if tool.sides is not None:
                        tool.sides += copy_sides(os.path.join(self.logs, label + ".out"))
                    if tool.archive:
                        tool.size = os.path.getsize(tool.archive) if os.path.isfile(tool.archive) else None
                    if tool.verdict is None and tool.check and self.args.verify:
                        tool.verdict = tool.check() or "ok"
                        if tool.verdict != "ok":
                            sample.code, sample.note = -1, "output check failed: " + tool.verdict
                elif tool.ours and row in HANDLER_SOURCES:
                    sample.note = self.explain_failure(row, sample)
                if tool.folder:
                    remove(tool.folder)
                print("  %-8s %-5s run %d/%d  %-45s %s" % (row, part, index + 1, runs, tool.name[:45],
                                                          "%.2f s" % sample.wall if sample.code == 0
                                                          else "FAILED " + sample.note[:60]), flush=True)
        if row == "pack1" and tools[0].samples and tools[0].samples[-1].code == 0:
            self.kx_input_note[part] = "ours"
        entry = {"row": row, "part": part if row != "startup" else "-", "cores": self.cores,
                 "tools": [t.as_dict() for t in tools]}
        if row == "unpack1":
            entry["input"] = "our KX archive" if self.kx_input_note.get(part) == "ours" else \
                "the Python peer's KX archive (our writer did not produce one)"
        if row == "unpack0":
            entry["input"] = "Info-ZIP's zip -6 archive"
        return entry

    def explain_failure(self, row, sample):
        source = os.path.join(ROOT, HANDLER_SOURCES[row])
        try:
            with open(source, encoding="utf-8", errors="replace") as f:
                placeholder = "Placeholder" in f.read()
        except OSError:
            placeholder = False
        why = "exit %d" % sample.code
        if placeholder:
            why += ": handler not landed yet (%s is a placeholder)" % HANDLER_SOURCES[row]
        elif sample.note:
            why += ": " + sample.note
        return why

    # ----- the codecs alone on the large file ----------------------------
    LZMA_C_FILES = ("Lzma2Enc.c", "LzmaEnc.c", "LzFind.c", "LzFindMt.c", "LzFindOpt.c", "MtCoder.c", "MtDec.c",
                    "Threads.c", "Alloc.c", "CpuArch.c", "7zStream.c", "Lzma2Dec.c", "LzmaDec.c")

    def native_codec_probe(self):
        """bench/codec_probe.c built for this machine (x86-64) with the same
        optimisation as the target build; None when no compiler or zlib is here."""
        lzma = os.path.join(ROOT, "third_party", "lzma")
        folder = os.path.join(self.build, "bench-native")
        program = os.path.join(folder, "codec_probe")
        os.makedirs(folder, exist_ok=True)
        compiler = shutil.which("cc") or shutil.which("gcc")
        if not compiler:
            return None
        built = subprocess.run([compiler, "-O3", "-pthread", "-I", lzma, os.path.join(BENCH, "codec_probe.c")] +
                               [os.path.join(lzma, f) for f in self.LZMA_C_FILES] + ["-lz", "-o", program],
                               capture_output=True, text=True)
        return program if built.returncode == 0 else None

    def codec_results(self, column, argv, label):
        """Runs the codec probe (under Wine for the "wine" column); its (step, ms) lines."""
        sample = measure.run(argv, self.logs, label, env=self.session.env, pin=self.pin,
                             session=self.session if column == "wine" else None)
        if sample.code != 0:
            return []
        found = []
        with open(os.path.join(self.logs, label + ".out")) as f:
            for line in f:
                fields = line.split()
                if len(fields) == 7 and fields[0] == "result":
                    found.append((fields[1], float(fields[2])))
        return found

    def codec_speeds(self):
        """The LZMA2 and deflate codecs in memory on the corpus's largest file:
        our build for the target under Wine, the same C code built natively, and
        each peer's program on that one file (native, its own build)."""
        large = largest_file(self.manifest["tree"])
        folder, name = os.path.dirname(large), os.path.basename(large)
        native = self.native_codec_probe()
        sz, zp = self.out("codec", "7zz.7z"), self.out("codec", "zip.zip")
        sz_out, zp_out = self.out("codec", "7zz-x"), self.out("codec", "unzip")
        peers = (("lzma2-encode", "7zz a -t7z -m0=lzma2:d16m -mx5 -mmt2 -ms=off (the one file)",
                  ["7zz", "a", "-t7z", "-m0=lzma2:d16m", "-mx5", "-mmt2", "-ms=off", sz, name], [sz]),
                 ("lzma2-decode", "7zz x (that archive)", ["7zz", "x", sz, "-o" + sz_out, "-y"], [sz_out]),
                 ("deflate-6", "zip -6 -q (the one file)", ["zip", "-6", "-q", zp, name], [zp]),
                 ("inflate", "unzip -q (that archive)", ["unzip", "-q", zp, "-d", zp_out], [zp_out]))
        times = {}  # (column, step) -> [ms]

        def probe(column, argv, label):
            for step, ms in self.codec_results(column, argv, label):
                times.setdefault((column, step), []).append(ms)

        for index in range(max(1, min(self.args.runs, 3))):
            probe("wine", self.wine("bench_codec_probe.exe", windows_path(large), "1"), "codec-wine-%d" % index)
            if native:
                probe("native", [native, large, "1"], "codec-native-%d" % index)
            for step, _, argv, outputs in peers:
                for path in outputs:
                    remove(path)
                sample = measure.run(argv, self.logs, "codec-%s-%d" % (step, index), cwd=folder,
                                     env=self.session.env, pin=self.pin)
                if sample.code == 0:
                    times.setdefault(("peer", step), []).append(sample.wall * 1000.0)
        for path in (sz, zp, sz_out, zp_out):
            remove(path)

        def median(key):
            values = sorted(times.get(key, []))
            return {"ms": values[len(values) // 2], "range": [values[0], values[-1]], "runs": len(values)} \
                if values else None

        return {"file": os.path.relpath(large, self.manifest["tree"]), "bytes": os.path.getsize(large),
                "native_built": bool(native), "parts": self.codec_parts(native),
                "steps": [{"step": step, "peer": title, "wine": median(("wine", step)),
                           "native": median(("native", step)), "peer_figure": median(("peer", step))}
                          for step, title, _, _ in peers]}

    def codec_parts(self, native):
        """The codecs in memory over every file of each part, one stream per
        file as the writers make them: the target build under Wine against the
        same code built natively. The whole full corpus is coded once."""
        found = {}
        for part in PARTS:
            folder = self.part_folder(part)
            paths = sorted(os.path.join(d, n) for d, _, names in os.walk(folder) for n in names)
            listed = {}
            for column, names in (("wine", [windows_path(p) for p in paths]), ("native", paths)):
                listed[column] = self.out("codec", part, column + ".list")
                with open(listed[column], "w") as f:
                    f.write("\n".join(names) + "\n")
            times = {}
            runs = 1 if part == "all" and self.args.profile == "full" else max(1, min(self.args.runs, 3))
            for index in range(runs):
                commands = [("wine", self.wine("bench_codec_probe.exe", "--files", windows_path(listed["wine"]),
                                               "1"))]
                if native:
                    commands.append(("native", [native, "--files", listed["native"], "1"]))
                for column, argv in commands:
                    label = "codec-%s-%s-%d" % (part, column, index)
                    for step, ms in self.codec_results(column, argv, label):
                        times.setdefault((column, step), []).append(ms)
            found[part] = {"files": len(paths), "runs": runs, "steps": {
                "%s:%s" % key: sorted(values)[len(values) // 2] for key, values in times.items()}}
        return found

    # ----- the whole run ------------------------------------------------
    def selected(self):
        wanted = [w for item in (self.args.only or []) for w in item.split(",") if w]
        plan = []
        # "probes" is the codecs row's earlier name.
        wanted = ["codecs" if w == "probes" else w for w in wanted]
        for row in ROWS + ("codecs",):
            parts = ("-",) if row in ("startup", "codecs") else ("small",) if row == "scale" else PARTS
            for part in parts:
                if not wanted or any(w in (row, "%s:%s" % (row, part)) for w in wanted):
                    plan.append((row, part))
        if not plan:
            raise SystemExit("bench: --only matches nothing; rows are %s, codecs (optionally ROW:all or ROW:small)"
                             % ", ".join(ROWS))
        return plan

    def build_tools(self):
        subprocess.check_call(["cmake", "--build", self.build, "--target", "bench_tools"],
                              stdout=subprocess.DEVNULL)
        for exe in ("dadez.dll", "dadez_testhost.exe", "bench_wincopy.exe", "bench_codec_probe.exe",
                    "bench_barehost.exe"):
            if not os.path.isfile(os.path.join(self.bin, exe)):
                raise SystemExit("bench: %s is missing from %s" % (exe, self.bin))

    def run(self):
        plan = self.selected()
        self.build_tools()
        print("bench: corpus %s" % self.args.profile, flush=True)
        self.manifest = corpus.ensure(self.data, self.args.profile)
        remove(self.work)
        os.makedirs(self.logs)
        if any(row in WINDOWS_PEER_ROWS for row, _ in plan):
            self.windows_peers = peers.ensure(self.logs)
        warm_cache(self.manifest["tree"])
        results = {"meta": None, "rows": [], "cores_runs": []}
        # One pinned session per core count, each with its wineserver pinned with it.
        for cores in self.args.cores or [0]:
            self.pin_to(cores)
            if len(self.args.cores or []) > 1:
                print("bench: %d cores (%s)" % (cores, " ".join(self.pin)), flush=True)
            self.session = WineSession(self.build, self.logs, self.pin)
            self.session.start()
            self.host = self.choose_host()
            if results["meta"] is None:
                results["meta"] = self.meta()
            pinned = self.pinned_meta()
            try:
                for row, part in plan:
                    if row == "codecs":
                        print("  codecs", flush=True)
                        results["codecs"] = self.codec_speeds()
                    else:
                        results["rows"].append(self.measure_row(row, part))
            finally:
                self.session.stop()
            pinned["finished"] = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
            pinned["load_end"] = os.getloadavg()[0]
            results["cores_runs"].append(pinned)
        # A run of one core count reads as before: its pin in the run's description.
        if len(results["cores_runs"]) == 1:
            results["meta"].update(results["cores_runs"][0])
        results["meta"]["finished"] = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
        results["meta"]["load_end"] = os.getloadavg()[0]
        with open(os.path.join(self.data, "results-%s.json" % self.args.profile), "w") as f:
            json.dump(results, f, indent=1)
        out = self.args.out or (os.path.join(BENCH, "RESULTS.md") if not self.args.only
                                else os.path.join(self.data, "RESULTS-partial.md"))
        # The charts beside the report, which shows them above its tables; the other sections stay.
        report.write(results, out)
        print("bench: results in %s" % out)

    def meta(self):
        def version(argv, pick=0):
            try:
                text = subprocess.run(argv, capture_output=True, text=True).stdout.strip().splitlines()
                return text[pick].strip() if text else "?"
            except OSError:
                return "?"
        commit = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%h %s"], capture_output=True,
                                text=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True).stdout.strip()
        lzma_version = subprocess.run([PYTHON, "-c", "import lzma,ctypes.util;print(ctypes.util.find_library('lzma'))"],
                                      capture_output=True, text=True).stdout.strip()
        return dict(self.pinned_meta(), **{
            "date": datetime.datetime.now().strftime("%Y-%m-%d %H:%M"),
            "cpu": measure.cpu_model(),
            "cores_online": os.cpu_count(),
            "runs": self.args.runs,
            "only": self.args.only,
            "corpus": self.manifest,
            "host": "dadez.exe (tools/)" if self.host == "cli" else "dadez_testhost.exe (tests/tools/)",
            "commit": commit + (" (with local changes)" if dirty else ""),
            "wine": self.session.version(),
            "zip": version(["zip", "-v"], 1),
            "unzip": version(["unzip", "-v"], 0),
            "7zz": version(["7zz"], 0),
            "python": version([PYTHON, "--version"]),
            "liblzma": lzma_version,
            "verify": self.args.verify,
            "build": self.build,
            "data": self.data,
            "windows_peers": self.windows_peers,
        })

    def pinned_meta(self):
        """What describes the current core count's part of the run."""
        return {
            "cores": self.cores,
            "date": datetime.datetime.now().strftime("%Y-%m-%d %H:%M"),
            "load_start": os.getloadavg()[0],
            "cores_used": self.cores or os.cpu_count(),
            "peer_threads": self.peer_threads,
            "scale_pinned": " ".join(self.scale_pin),
            "pinned": " ".join(self.pin),
        }


def sevenzip_test(archive):
    test = subprocess.run(["7zz", "t", archive], capture_output=True, text=True)
    return "" if test.returncode == 0 else "7zz t failed: " + test.stdout.strip()[-200:]


def largest_file(tree):
    best, best_size = None, -1
    for folder, _, files in os.walk(tree):
        for name in files:
            path = os.path.join(folder, name)
            size = os.path.getsize(path)
            if size > best_size:
                best, best_size = path, size
    return best


def copy_sides(path):
    """The reference copy's "sides <read ms> <write ms>" line as [(read, write)],
    or [] when the run printed none."""
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) == 3 and fields[0] == "sides":
                return [(float(fields[1]), float(fields[2]))]
    return []


def median_of(values):
    return sorted(values)[len(values) // 2]


def warm_cache(tree):
    """Reads the corpus once, so no tool pays for bringing it into the page cache."""
    for folder, _, files in os.walk(tree):
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                while f.read(1 << 20):
                    pass


def core_counts(text):
    """--cores N or N,M,...: the core counts, each at least 1."""
    try:
        counts = [int(item) for item in text.split(",") if item.strip()]
    except ValueError:
        raise argparse.ArgumentTypeError("--cores takes N or N,M,...")
    if not counts or min(counts) < 1:
        raise argparse.ArgumentTypeError("--cores takes counts of at least 1")
    return counts


def main():
    parser = argparse.ArgumentParser(description="DADEZ benchmark runner (use bench/run.sh)")
    parser.add_argument("--build", default=os.environ.get("DADEZ_BUILD_DIR", os.path.join(ROOT, "build")))
    parser.add_argument("--data", help="corpus and work folder (default BUILD/bench-data)")
    parser.add_argument("--small", dest="profile", action="store_const", const="small", default="full",
                        help="the corpus of about 30 MB instead of the full one")
    parser.add_argument("--runs", type=int, default=5, help="alternating runs per tool (default 5)")
    parser.add_argument("--only", action="append", metavar="NAME",
                        help="run only this row: %s, codecs; ROW:all or ROW:small for one part" % ", ".join(ROWS))
    parser.add_argument("--cores", type=core_counts, default=[],
                        help="pin every program to N cores (taskset); N,M,... measures each count in turn, "
                             "each with its own pinned wineserver")
    parser.add_argument("--first-core", type=int, default=0,
                        help="with --cores, pin to N cores from this one (another session may hold the first)")
    parser.add_argument("--host", choices=("auto", "cli", "testhost"), default="auto",
                        help="our program: dadez.exe when built (auto), or dadez_testhost.exe")
    parser.add_argument("--no-verify", dest="verify", action="store_false",
                        help="skip the checks of each tool's first output")
    parser.add_argument("--without-python", dest="python_peer", action="store_false",
                        help="leave out the Python lzma peer of mode 1 packing (minutes on the full corpus)")
    parser.add_argument("--out", help="the report file (default bench/RESULTS.md; partial runs go to the data folder)")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    online = os.cpu_count() or 1
    requested = bool(args.cores)
    for cores in [c for c in args.cores if c > online]:
        # The rows for more cores than the machine has are skipped, not faked.
        print("bench: --cores %d skipped: this machine has only %d cores; nothing was measured for it"
              % (cores, online))
    args.cores = [c for c in args.cores if c <= online]
    for cores in args.cores:
        if args.first_core + cores > online:
            parser.error("--first-core %d leaves fewer than %d cores" % (args.first_core, cores))
    if requested and not args.cores:
        return
    Bench(args).run()


if __name__ == "__main__":
    main()
