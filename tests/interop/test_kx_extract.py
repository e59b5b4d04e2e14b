"""Our KX extractor on archives that other writers made: Python's raw LZMA2
encoder with zipfile or with headers written byte by byte, hostile names, bad
payloads and the failure records of each step."""

import lzma
import os
import shutil
import struct
import tempfile
import time
import unittest
import zipfile

import dadez_interop as dz

KX = 1
FILTERS = [{"id": lzma.FILTER_LZMA2, "dict_size": 16 << 20}]


def lzma2(data):
    return lzma.compress(data, format=lzma.FORMAT_RAW, filters=FILTERS)


def kx_data(data):
    """Entry data as a KX writer makes it: property byte 24, then the stream."""
    return b"\x18" + lzma2(data)


def size_text(length):
    return str(length).encode("ascii") + b"\0"


def kx_entry(name, data, **fields):
    fields.setdefault("local_extra", size_text(len(data)))
    return dz.RawEntry(name.encode("utf-8"), kx_data(data), **fields)


def no_entries():
    """An end record counting no entries. Bytes come before it because the
    container refuses an end record at offset 0 before anything is counted."""
    return b"preamble.." + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 0, 10, 0)


def unreadable_first_entry():
    """A central directory of one entry whose header is all zeros, then the end record."""
    return bytes(46) + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, 46, 0, 0)


def sample(size, seed=1):
    words = [b"lzma ", b"entry ", b"folder ", b"stream\n", b"name "]
    out, x = bytearray(), seed
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out += words[(x >> 16) % len(words)]
        if x % 7 == 0:
            out += x.to_bytes(4, "little")
    return bytes(out[:size])


class Scratch(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="dadez-kx-extract-")

    def tearDown(self):
        for current, folders, files in os.walk(self.scratch):
            for name in folders + files:
                os.chmod(os.path.join(current, name), 0o755)
        shutil.rmtree(self.scratch, ignore_errors=True)

    def extract(self, archive_bytes, name="a.kx", destination=None, answers=None):
        archive = os.path.join(self.scratch, name)
        with open(archive, "wb") as f:
            f.write(archive_bytes)
        destination = destination or os.path.join(self.scratch, "out")
        return dz.unpack(archive, destination, KX, answers), destination

    def assert_one_failure(self, run, starts_with):
        failures = run.failures()
        self.assertEqual(len(failures), 1, failures)
        self.assertEqual((failures[0].module, failures[0].tag), ("DADEZ", "KXUnzipHandler"))
        self.assertTrue(failures[0].text.startswith(starts_with), failures[0].text)


class IndependentWriters(Scratch):
    FILES = {
        "top.txt": sample(5000, 1),
        "empty.bin": b"",
        "d/inner.txt": sample(300000, 2),
        "d/Юникод/文字.txt": sample(777, 3),
    }
    WHEN = (2019, 12, 31, 23, 59, 58)

    def check_tree(self, destination, with_times=True):
        files, folders = dz.read_tree(destination)
        self.assertEqual(files, {os.path.normpath(k): v for k, v in self.FILES.items()})
        self.assertIn("d", folders)
        if with_times:
            expected = time.mktime(self.WHEN + (0, 0, -1))
            for relative in self.FILES:
                self.assertEqual(os.stat(os.path.join(destination, relative)).st_mtime, expected, relative)

    def test_archive_written_by_zipfile(self):
        archive = os.path.join(self.scratch, "zipfile.kx")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            z.writestr(zipfile.ZipInfo("d/", self.WHEN), b"")  # forward slashes, as zipfile writes
            for relative, data in self.FILES.items():
                info = zipfile.ZipInfo(relative, self.WHEN)
                info.extra = size_text(len(data))  # written into the local header too
                info.compress_type = zipfile.ZIP_STORED
                z.writestr(info, kx_data(data))
        run = dz.unpack(archive, os.path.join(self.scratch, "out"), KX)
        self.assertEqual(run.result, 0, run.logs)
        self.check_tree(os.path.join(self.scratch, "out"))

    def test_archive_written_byte_by_byte_with_the_extra_field_in_the_local_header_only(self):
        entries = [dz.RawEntry(b"d\\", external_attributes=0x10, date_time=self.WHEN)]
        for relative, data in self.FILES.items():
            entries.append(kx_entry(relative.replace("/", "\\"), data, date_time=self.WHEN))
        entries.append(kx_entry("read-only.txt", b"locked", date_time=self.WHEN,
                                external_attributes=0x21))
        run, out = self.extract(dz.build_zip(entries))
        self.assertEqual(run.result, 0, run.logs)
        locked = os.path.join(out, "read-only.txt")
        with open(locked, "rb") as f:
            self.assertEqual(f.read(), b"locked")
        self.assertEqual(os.stat(locked).st_mode & 0o222, 0)  # Wine keeps read-only as no write bits
        self.assertEqual(os.stat(locked).st_mtime, time.mktime(self.WHEN + (0, 0, -1)))
        os.remove(locked)
        self.check_tree(out)

    def test_attribute_words_never_become_creation_flags(self):
        words = [0xFFFFFFFF, 0, 0x40000020, 0x04000020, 0x20000020, 0x80000020, 0x81A40020, 0x10000]
        entries = [kx_entry("attr-%08x.bin" % w, b"content %d" % i, external_attributes=w)
                   for i, w in enumerate(words)]
        run, out = self.extract(dz.build_zip(entries))
        self.assertEqual(run.result, 0, run.logs)
        files, _ = dz.read_tree(out)
        self.assertEqual(files, {"attr-%08x.bin" % w: b"content %d" % i for i, w in enumerate(words)})


class FailureRecords(Scratch):
    def test_each_step_that_fails_logs_its_own_record(self):
        good = kx_entry("x.txt", b"x")
        cases = [
            ("no entries", no_entries(), "Failed to get file count."),
            ("first entry unreadable", unreadable_first_entry(), "Failed to go to First File."),
            ("parent is a file an earlier entry wrote", dz.build_zip([good, kx_entry("x.txt\\y.txt", b"y")]),
             "Refused entry 'x.txt\\y.txt': it needs the folder 'x.txt' where the earlier entry 'x.txt' wrote"),
            ("parent is a file already there", dz.build_zip([kx_entry("x.txt\\y.txt", b"y")]),
             "Failed to CreateFilePath: ", {"x.txt": b"in the way"}),
            ("output is a folder an earlier entry made",
             dz.build_zip([dz.RawEntry(b"d\\", external_attributes=0x10), kx_entry("d", b"d")]),
             "Refused entry 'd': its output file would take the place of the folder 'd'"),
            ("output is a folder already there", dz.build_zip([kx_entry("d", b"d")]), "Cannot open file '",
             {"d/keep": b"a folder"}),
            ("method other than stored", dz.build_zip([dz.RawEntry(b"m.bin", kx_data(b"m"), method=77,
                                                                   local_extra=size_text(1))]),
             "Refused entry 'm.bin': its compression method 77 is not that of a KX entry"),
            ("no local extra field", dz.build_zip([dz.RawEntry(b"n.bin", kx_data(b"n"))]),
             "Failed to get extra local size for file "),
            ("name with ..", dz.build_zip([kx_entry("..\\up.txt", b"u")]), "Refused entry "),
        ]
        for what, archive, record, *there in cases:
            with self.subTest(what):
                destination = os.path.join(self.scratch, "out-" + what)
                if there:
                    dz.write_tree(destination, there[0])
                run, out = self.extract(archive, name=what + ".kx", destination=destination)
                self.assertEqual(run.result, 1)
                self.assert_one_failure(run, record)

    def test_a_destination_that_cannot_be_created(self):
        blocker = os.path.join(self.scratch, "file")
        with open(blocker, "wb") as f:
            f.write(b"in the way")
        run, _ = self.extract(dz.build_zip([kx_entry("x.txt", b"x")]), destination=blocker)
        self.assertEqual(run.result, 1)
        self.assert_one_failure(run, "Folder creation failed: " + dz.windows_path(blocker))


class HostileNames(Scratch):
    def test_nothing_is_written_outside_the_destination(self):
        token = "kx-escape-%d" % os.getpid()
        drive_c = os.path.join(os.path.dirname(dz.wine_script()), "wine", "drive_c")
        refused = ["../" + token, "a/../../" + token, "..\\" + token, "a\\..\\..\\" + token,
                   "C:\\" + token, "C:" + token, "a:b", "CON", "nul.txt", "sub\\lpt1",
                   "...\\" + token, ".. \\" + token, "\\\\?\\C:\\" + token,
                   "Z:\\tmp\\" + token, "x" * 256]
        # Past MAX_PATH below the destination, within the system's limits: inside.
        inside = {"\\" + token: token, "./" + token: token, "\\\\server\\share\\" + token:
                  os.path.join("server", "share", token), "d\\" + "y" * 250: os.path.join("d", "y" * 250)}
        watched = [os.path.join(drive_c, token), os.path.join("/", token),
                   os.path.join("/tmp", token)]
        for number, name in enumerate(refused + list(inside)):
            with self.subTest(name):
                sandbox = os.path.join(self.scratch, "sandbox%d" % number)
                destination = os.path.join(sandbox, "dest")
                os.makedirs(destination)
                run, _ = self.extract(dz.build_zip([kx_entry(name, b"escape")]),
                                      name="hostile%d.kx" % number, destination=destination)
                self.assertEqual(os.listdir(sandbox), ["dest"])
                for path in watched:
                    self.assertFalse(os.path.exists(path), path)
                files, _ = dz.read_tree(destination)
                if name in inside:
                    self.assertEqual(run.result, 0, run.logs)
                    self.assertEqual(files, {inside[name]: b"escape"})
                else:
                    self.assertEqual(run.result, 1)
                    self.assert_one_failure(run, "Refused entry ")
                    self.assertEqual(files, {})
                    self.assertEqual(run.progress, [])


class BadPayloads(Scratch):
    def test_each_payload_succeeds_or_fails_as_it_should(self):
        big = sample(100000, 5)
        small = sample(1000, 6)
        twelve = b"twelve bytes"
        stream = lzma2(big)
        # Longer than the 16 MiB decoding window: written a window at a time.
        huge = big * 200
        huge_stream = lzma2(huge)
        first_half = lzma2(big[:50000])
        second_reset = b"\x18" + first_half[:-1] + lzma2(big[50000:])
        # (what, source, entry data, size text, CRC-32 or None, result,
        #  stage 3 reported, record beginning or None, bytes left in the file: none
        #  of a failed entry)
        rows = [
            ("whole stream", big, kx_data(big), size_text(len(big)), None, 0, True, None, big),
            ("truncated stream", big, b"\x18" + stream[:len(stream) // 2], size_text(len(big)),
             None, 1, True, "Compressed data of file", b""),
            ("no end byte", big, b"\x18" + stream[:-1], size_text(len(big)), None, 1, True,
             "Compressed data of file", b""),
            ("property byte only", b"", b"\x18", size_text(0), None, 1, True,
             "Compressed data of file", b""),
            ("property byte and end byte", b"", b"\x18\x00", size_text(0), None, 0, True, None, b""),
            ("no data at all", b"", b"", size_text(0), None, 1, False, "Compressed data of file", b""),
            ("property byte 41", big, b"\x29" + stream, size_text(len(big)), None, 1, True,
             "Invalid dictionary property 41", b""),
            # Size texts far beyond the data cost no allocation of their size.
            ("declared 4294967295", big, kx_data(big), b"4294967295\0", None, 0, True, None, big),
            ("declared -1", big, kx_data(big), b"-1\0", None, 0, True, None, big),
            ("declared 4294836224", big, kx_data(big), b"4294836224\0", None, 0, True, None, big),
            ("CRC-32 mismatch", big, kx_data(big), size_text(len(big)), 0x12345678, 1, True,
             "CRC-32 mismatch", b""),
            ("bytes after the end byte in the same read", small, kx_data(small) + b"z" * 100,
             size_text(len(small)), None, 0, True, None, small),
            ("bytes after the end byte in a later read", small, kx_data(small) + b"z" * 70000,
             size_text(len(small)), None, 1, True, "Compressed data of file", b""),
            ("declared short by less than 65536", big, kx_data(big), size_text(len(big) - 60000),
             None, 0, True, None, big),
            ("declared short by more than 65536", big, kx_data(big), b"10\0", None, 1, True,
             "File ", b""),
            ("declared larger", big, kx_data(big), size_text(len(big) + 12345), None, 0, True, None, big),
            ("size text without digits", small, kx_data(small), b"abc\0", None, 0, True, None, small),
            ("size text 12 then a letter", twelve, kx_data(twelve), b"12x\0", None, 0, True, None, twelve),
            ("size text without its NUL", small, kx_data(small), b"1000", None, 0, True, None, small),
            ("a later dictionary reset", big, second_reset, size_text(len(big)), None, 1, True,
             "Compressed data of file", b""),
            ("longer than the window", huge, b"\x18" + huge_stream, size_text(len(huge)), None, 0,
             True, None, huge),
            ("CRC-32 mismatch after the window wrapped", huge, b"\x18" + huge_stream,
             size_text(len(huge)), 0x12345678, 1, True, "CRC-32 mismatch", b""),
            ("no end byte after the window wrapped", huge, b"\x18" + huge_stream[:-1],
             size_text(len(huge)), None, 1, True, "Compressed data of file", b""),
            ("past the size text's room after the window wrapped", huge, b"\x18" + huge_stream,
             size_text(len(huge) - 70000), None, 1, True, "File ", b""),
        ]
        for number, (what, source, data, extra, crc, result, stage3, record, left) in enumerate(rows):
            with self.subTest(what):
                entry = dz.RawEntry(b"payload.bin", data, local_extra=extra, crc=crc)
                destination = os.path.join(self.scratch, "out%d" % number)
                run, _ = self.extract(dz.build_zip([entry]), name="payload%d.kx" % number,
                                      destination=destination)
                self.assertEqual(run.result, result, run.logs)
                stages = [e.stage for e in run.progress]
                self.assertEqual(stages[0], 1)
                self.assertEqual(stages[-1] == 3, stage3, stages)
                if record:
                    self.assert_one_failure(run, record)
                else:
                    self.assertEqual(run.failures(), [])
                output = os.path.join(destination, "payload.bin")
                if result != 0:
                    self.assertFalse(os.path.exists(output), "a failed entry leaves no file")
                    continue
                with open(output, "rb") as f:
                    self.assertEqual(f.read(), left)


if __name__ == "__main__":
    unittest.main()
