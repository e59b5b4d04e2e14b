"""Files of gigabytes through the DLL and through dadez.exe, in both formats:
every file the writers accept, the extractors restore. DADEZ_LARGE_BYTES sets
the file's size; the content is compressible, so a run takes seconds of
compression per gigabyte, but it is stamped every 64 KiB with its offset, so
pieces written out of order or twice cannot pass. The KX extractor's peak
memory is measured against the same host's idle size."""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "interop"))
import dadez_interop as dz  # noqa: E402

MIB = 1 << 20
SIZE = int(os.environ.get("DADEZ_LARGE_BYTES", str(1536 * MIB)))
MEMORY_SIZES = [10 * 10 ** 6, 400 * 10 ** 6]
MEMORY_LIMIT = 32 * MIB  # above the host's idle size
FIGURES = os.environ.get("DADEZ_FIGURES_DIR")


def template():
    """One MiB: a line of text, then zeros, which both codecs pass through at
    their fastest."""
    return (b"a large file for the round trip\n" + bytes(65536 - 32)) * 16


def write_large(path, size):
    """Writes `size` bytes and returns their SHA-256."""
    block = bytearray(template())
    digest = hashlib.sha256()
    with open(path, "wb") as f:
        offset = 0
        while offset < size:
            piece = bytearray(block)
            for at in range(0, len(piece), 65536):
                piece[at:at + 16] = b"@%014x\n" % (offset + at)
            piece = bytes(piece[:min(len(piece), size - offset)])
            f.write(piece)
            digest.update(piece)
            offset += len(piece)
    return digest.hexdigest()


def digest_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            piece = f.read(16 * MIB)
            if not piece:
                return digest.hexdigest()
            digest.update(piece)


def peak_of(arguments):
    """Runs a Windows program; (exit code, peak resident set in bytes). GNU
    time forks the program from a small process of its own, so the peak is the
    program's alone (a fork of this Python process would carry its size)."""
    with tempfile.TemporaryDirectory(prefix="dadez-peak-") as scratch:
        usage = os.path.join(scratch, "usage")
        with open(os.path.join(scratch, "output"), "wb") as sink:
            code = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", usage] + arguments,
                                   stdin=subprocess.DEVNULL, stdout=sink, stderr=subprocess.STDOUT)
        with open(usage) as f:
            peak_kib = int(f.read().split()[-1])
    return code, peak_kib * 1024


def host_call(command, mode, first, second):
    """One export through dadez_testhost on Linux paths: (result, failure
    records, peak resident set in bytes)."""
    host = os.path.join(dz.bin_folder(), "dadez_testhost.exe")
    with tempfile.TemporaryDirectory(prefix="dadez-events-") as scratch:
        events = os.path.join(scratch, "events.txt")
        code, peak = peak_of([dz.wine_script(), host, command, str(mode), dz.windows_path(first),
                              dz.windows_path(second), dz.windows_path(events)])
        with open(events, "rb") as f:
            _, logs, result = dz.parse_events(f.read().decode("utf-8", errors="replace"))
    failures = [e for e in logs if e.level >= 40]
    return (result if result is not None else code), failures, peak


def record(line):
    print(line)
    if FIGURES:
        os.makedirs(FIGURES, exist_ok=True)
        with open(os.path.join(FIGURES, "large-files.txt"), "a") as f:
            f.write(line + "\n")


class LargeFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="dadez-large-")
        free = shutil.disk_usage(cls.scratch).free
        # The source, one restored copy and room for the archives.
        needed = 2 * SIZE + 512 * MIB
        if free < needed:
            shutil.rmtree(cls.scratch, ignore_errors=True)
            raise unittest.SkipTest("needs %.1f GiB free in %s, has %.1f GiB"
                                    % (needed / 2 ** 30, tempfile.gettempdir(), free / 2 ** 30))
        cls.source = os.path.join(cls.scratch, "big")
        os.makedirs(cls.source)
        cls.digest = write_large(os.path.join(cls.source, "large.bin"), SIZE)
        # Two small files after the large one: the walk reaches them too.
        dz.write_tree(cls.source, {"small-a.txt": b"after the large file\n", "z/small-b.txt": b"b"})

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def check_restored(self, folder, what):
        self.assertEqual(os.path.getsize(os.path.join(folder, "large.bin")), SIZE, what)
        self.assertEqual(digest_of(os.path.join(folder, "large.bin")), self.digest, what)
        with open(os.path.join(folder, "small-a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"after the large file\n", what)
        self.assertTrue(os.path.exists(os.path.join(folder, "z", "small-b.txt")), what)

    def test_round_trips_through_the_dll(self):
        peaks = {}
        for mode, archive in ((1, os.path.join(self.scratch, "big.kx")),
                              (0, os.path.join(self.scratch, "big.zip"))):
            with self.subTest(mode=mode):
                result, failures, _ = host_call("pack", mode, self.source, archive)
                self.assertEqual((result, failures), (0, []))
                destination = os.path.join(self.scratch, "out%d" % mode)
                result, failures, peaks[mode] = host_call("unpack", mode, archive, destination)
                self.assertEqual((result, failures), (0, []))
                # Mode 0 names start with the packed folder's name.
                restored = destination if mode == 1 else os.path.join(destination, "big")
                self.check_restored(restored, "mode %d" % mode)
                shutil.rmtree(destination)
                os.remove(archive)
        self.check_memory(peaks[1])

    def check_memory(self, large_peak):
        """The KX extractor's peak at 10 MB, 400 MB and the large file, above
        the same host unpacking a one-byte file."""
        peaks = {}
        cases = [("idle", 1)] + [("%d MB" % (n // 10 ** 6), n) for n in MEMORY_SIZES]
        for label, size in cases:
            folder = os.path.join(self.scratch, "m%d" % size)
            os.makedirs(folder)
            write_large(os.path.join(folder, "f.bin"), size)
            archive = folder + ".kx"
            result, failures, _ = host_call("pack", 1, folder, archive)
            self.assertEqual((result, failures), (0, []), label)
            result, failures, peaks[label] = host_call("unpack", 1, archive, folder + "-out")
            self.assertEqual((result, failures), (0, []), label)
            self.assertEqual(os.path.getsize(os.path.join(folder + "-out", "f.bin")), size, label)
            for path in (folder, folder + "-out"):
                shutil.rmtree(path)
            os.remove(archive)
        peaks["%.2f GB" % (SIZE / 1e9)] = large_peak
        idle = peaks.pop("idle")
        record("KX unpack peak above the host's idle size (%.1f MiB): %s" % (
            idle / MIB, ", ".join("%s +%.1f MiB" % (k, (v - idle) / MIB) for k, v in peaks.items())))
        for label, peak in peaks.items():
            self.assertLessEqual(peak - idle, MEMORY_LIMIT, label)

    def test_round_trips_through_the_command_line(self):
        exe = os.path.join(dz.bin_folder(), "dadez.exe")
        for form in ("kx", "zip"):
            with self.subTest(format=form):
                # A zip archive goes beside the folder, named after it.
                archive = os.path.join(self.scratch, "cli-big.kx" if form == "kx" else "big.zip")
                destination = os.path.join(self.scratch, "cli-" + form)
                for arguments in (["pack", "--quiet", "--format", form, dz.windows_path(self.source),
                                   dz.windows_path(archive)],
                                  ["unpack", "--quiet", dz.windows_path(archive),
                                   dz.windows_path(destination)]):
                    code, _ = peak_of([dz.wine_script(), exe] + arguments)
                    self.assertEqual(code, 0, arguments)
                restored = destination if form == "kx" else os.path.join(destination, "big")
                self.check_restored(restored, form)
                shutil.rmtree(destination)
                os.remove(archive)


class ExecutableFlags(unittest.TestCase):
    """dadez.exe and the test hosts may use 4 GiB of address space on a 64-bit
    Windows; the DLL works in hosts without that flag too (the example host)."""

    @staticmethod
    def header(path):
        """The image's machine and characteristics."""
        with open(path, "rb") as f:
            header = f.read(4096)
        pe = int.from_bytes(header[0x3C:0x40], "little")
        return int.from_bytes(header[pe + 4:pe + 6], "little"), int.from_bytes(header[pe + 22:pe + 24], "little")

    def characteristics(self, path):
        return self.header(path)[1]

    def test_hosts_are_large_address_aware(self):
        for name in ("dadez.exe", "dadez_testhost.exe", "api_test.exe"):
            with self.subTest(name):
                self.assertTrue(self.characteristics(os.path.join(dz.bin_folder(), name)) & 0x20)
        machine, flags = self.header(os.path.join(dz.bin_folder(), "dadez_example.exe"))
        if machine == 0x8664:
            # Every x64 image has the whole address space; its linker sets the flag by default.
            self.assertTrue(flags & 0x20)
        else:
            self.assertEqual(machine, 0x14C)
            self.assertFalse(flags & 0x20)


if __name__ == "__main__":
    unittest.main()
