"""Our KX archives as independent readers see them: the headers read with
struct and zipfile, every entry decoded with Python's raw LZMA2 decoder, and
the listings of 7zz and unzip."""

import lzma
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile
import zlib

import dadez_interop as dz

KX = 1
FILTERS = [{"id": lzma.FILTER_LZMA2, "dict_size": 16 << 20}]


def noise(size, seed):
    out, x = bytearray(), seed or 1
    while len(out) < size:
        x = (x * 6364136223846793005 + 1442695040888963407) & (2 ** 64 - 1)
        out += (x >> 24).to_bytes(5, "little")
    return bytes(out[:size])


def text(size, seed):
    words = [b"archive ", b"folder ", b"entry ", b"stream ", b"dictionary ", b"chunk\n"]
    out, x = bytearray(), seed
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out += words[(x >> 16) % len(words)]
    return bytes(out[:size])


def decode_entry(data):
    """The source bytes of a KX entry's data, with nothing left over."""
    decoder = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=FILTERS)
    decoded = decoder.decompress(data[1:])
    return decoded, decoder.eof, decoder.unused_data


class PackedTree(unittest.TestCase):
    """One tree packed once; each test reads another aspect of the archive."""

    FILES = {
        "plain.txt": text(120000, 1),
        "empty.txt": b"",
        "noise.bin": noise(150000, 2),
        "sub/inner.txt": text(3000, 3),
        "sub/deeper/leaf.bin": noise(70000, 4),
        "Папка/файл.txt": text(2000, 5),
        "文件夹/数据.txt": text(2500, 6),
        ".starts-with-dot": b"dot",
    }
    FOLDERS = ["sub/only folders/empty", "empty folder"]

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="dadez-kx-format-")
        cls.source = os.path.join(cls.scratch, "source")
        dz.write_tree(cls.source, cls.FILES, cls.FOLDERS)
        cls.archive_path = os.path.join(cls.scratch, "tree.kx")
        cls.packing = dz.pack(cls.source, cls.archive_path, KX)
        with open(cls.archive_path, "rb") as f:
            cls.archive = f.read()
        cls.entries, cls.central_names, cls.end = dz.parse_zip(cls.archive)
        cls.by_name = {e.name.decode("utf-8"): e for e in cls.entries}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @staticmethod
    def entry_name(relative):
        return relative.replace("/", "\\")

    def test_pack_succeeds_without_failure_records(self):
        self.assertEqual(self.packing.result, 0, self.packing.output)
        self.assertEqual(self.packing.failures(), [])

    def test_every_file_and_subfolder_has_exactly_one_entry(self):
        expected_files = {self.entry_name(p) for p in self.FILES}
        expected_folders = set()
        for relative in list(self.FILES) + self.FOLDERS:
            parts = relative.split("/")
            for i in range(1, len(parts) if relative in self.FILES else len(parts) + 1):
                expected_folders.add("\\".join(parts[:i]) + "\\")
        self.assertEqual(set(self.by_name), expected_files | expected_folders)
        self.assertEqual(len(self.entries), len(self.by_name))
        self.assertEqual(self.central_names, [e.name for e in self.entries])
        self.assertEqual(self.end["total"], len(self.entries))
        self.assertEqual(self.end["comment_length"], 0)

    def test_folders_come_before_their_contents_in_pre_order(self):
        names = [e.name.decode("utf-8") for e in self.entries]
        for position, name in enumerate(names):
            parent = name.rstrip("\\").rpartition("\\")[0]
            if parent:
                self.assertLess(names.index(parent + "\\"), position, name)
        # A folder's subtree is contiguous: nothing outside it interrupts it.
        for start, name in enumerate(names):
            if not name.endswith("\\"):
                continue
            inside = [i for i, other in enumerate(names) if other.startswith(name)]
            self.assertEqual(inside, list(range(start, start + len(inside))), name)

    def test_file_entries_are_stored_with_the_size_text_as_local_extra_field(self):
        for relative, data in self.FILES.items():
            entry = self.by_name[self.entry_name(relative)]
            with self.subTest(relative):
                self.assertEqual(entry.local_extra, str(len(data)).encode("ascii") + b"\0")
                self.assertEqual(entry.central_extra, b"")
                self.assertEqual(entry.method, 0)
                self.assertEqual(entry.flags, 0)  # bit 11 clear although names are UTF-8
                self.assertEqual(entry.version_needed, 20)
                self.assertEqual(entry.version_made_by, 0)
                self.assertEqual(entry.compressed_size, entry.uncompressed_size)
                self.assertEqual(entry.compressed_size, len(entry.data))
                self.assertEqual(entry.crc, zlib.crc32(entry.data))
                self.assertEqual(entry.data[0], 0x18)
                self.assertEqual(entry.central_fields["crc"], entry.crc)
                self.assertEqual(entry.central_fields["compressed_size"], entry.compressed_size)
                self.assertEqual(entry.central_fields["comment_length"], 0)
                self.assertEqual(entry.central_fields["internal"], 0)
                self.assertFalse(entry.external_attributes & 0x10)

    def test_directory_entries_are_empty_with_a_trailing_backslash(self):
        folders = [e for e in self.entries if e.name.endswith(b"\\")]
        self.assertEqual(len(folders), 7)
        for entry in folders:
            with self.subTest(entry.name):
                self.assertEqual((entry.local_extra, entry.central_extra, entry.data), (b"", b"", b""))
                self.assertEqual((entry.crc, entry.compressed_size, entry.uncompressed_size), (0, 0, 0))
                self.assertTrue(entry.external_attributes & 0x10)

    def test_each_entry_decodes_with_python_lzma_to_its_source(self):
        for relative, data in self.FILES.items():
            entry = self.by_name[self.entry_name(relative)]
            with self.subTest(relative):
                decoded, ended, left = decode_entry(entry.data)
                self.assertTrue(ended)
                self.assertEqual(left, b"")
                self.assertEqual(decoded, data)

    def test_empty_file_is_the_property_byte_and_the_end_byte(self):
        entry = self.by_name["empty.txt"]
        self.assertEqual(entry.data, b"\x18\x00")
        self.assertEqual(entry.local_extra, b"0\x00")
        self.assertEqual(entry.crc, zlib.crc32(b"\x18\x00"))

    def test_streams_carry_lc3_lp0_pb2_and_reset_the_dictionary_once(self):
        for relative, data in self.FILES.items():
            if not data:
                continue
            entry = self.by_name[self.entry_name(relative)]
            chunks, complete = dz.lzma2_chunks(entry.data[1:])
            with self.subTest(relative):
                self.assertTrue(complete)
                self.assertTrue(dz.resets_dictionary(chunks[0][0]))
                self.assertFalse(any(dz.resets_dictionary(c[0]) for c in chunks[1:]))
                self.assertEqual(sum(c[1] for c in chunks), len(data))
                first_lzma = next((i for i, c in enumerate(chunks) if c[0] >= 0x80), None)
                if first_lzma == 0:
                    self.assertEqual(entry.data[1 + 5], 0x5D)

    def test_incompressible_data_is_stored_in_copy_chunks(self):
        entry = self.by_name["noise.bin"]
        chunks, _ = dz.lzma2_chunks(entry.data[1:])
        self.assertTrue(all(c[0] in (1, 2) for c in chunks))
        self.assertGreater(len(entry.data), len(self.FILES["noise.bin"]))

    def test_stage_two_reports_add_up_to_each_entry_data(self):
        totals, current = {}, None
        for event in self.packing.progress:
            if event.stage == 1:
                current = event.name
                totals[current] = 0
            elif event.stage == 2:
                totals[current] += event.byte_count
        for relative in self.FILES:
            name = dz.windows_path(os.path.join(self.source, relative))
            entry = self.by_name[self.entry_name(relative)]
            self.assertEqual(totals[name], entry.compressed_size, relative)

    def test_zipfile_reads_the_stored_bytes(self):
        with zipfile.ZipFile(self.archive_path) as z:
            for info in z.infolist():
                # Bit 11 is clear, so zipfile takes the UTF-8 bytes for code page 437.
                entry = self.by_name[info.orig_filename.encode("cp437").decode("utf-8")]
                self.assertEqual(info.compress_type, zipfile.ZIP_STORED)
                self.assertEqual(z.read(info), entry.data)

    def test_other_tools_list_it(self):
        seven = subprocess.run(["7zz", "l", self.archive_path], capture_output=True, text=True)
        self.assertEqual(seven.returncode, 0, seven.stdout + seven.stderr)
        self.assertIn("plain.txt", seven.stdout)
        tested = subprocess.run(["7zz", "t", self.archive_path], capture_output=True, text=True)
        self.assertEqual(tested.returncode, 0, tested.stdout + tested.stderr)
        listing = subprocess.run(["unzip", "-l", self.archive_path], capture_output=True)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertIn(b"%d files" % len(self.entries), listing.stdout)


class LargeEntry(unittest.TestCase):
    def test_a_40_mib_entry_resets_its_dictionary_only_in_its_first_chunk(self):
        with tempfile.TemporaryDirectory(prefix="dadez-kx-large-") as scratch:
            pieces = [text(3 << 20, i) if i % 2 == 0 else noise(2 << 20, i) for i in range(16)]
            data = b"".join(pieces)
            self.assertGreaterEqual(len(data), 40 << 20)
            dz.write_tree(os.path.join(scratch, "source"), {"large.bin": data})
            archive = os.path.join(scratch, "large.kx")
            run = dz.pack(os.path.join(scratch, "source"), archive, KX)
            self.assertEqual(run.result, 0, run.output)
            with open(archive, "rb") as f:
                entries, _, _ = dz.parse_zip(f.read())
            self.assertEqual(len(entries), 1)
            stream = entries[0].data[1:]
            chunks, complete = dz.lzma2_chunks(stream)
            self.assertTrue(complete)
            self.assertGreater(len(chunks), 100)
            self.assertTrue(dz.resets_dictionary(chunks[0][0]))
            later_resets = [i for i, c in enumerate(chunks) if i > 0 and dz.resets_dictionary(c[0])]
            self.assertEqual(later_resets, [])
            self.assertTrue(any(c[0] in (1, 2) for c in chunks))       # noise: copy chunks
            self.assertTrue(any(c[0] >= 0x80 for c in chunks))         # text: LZMA chunks
            self.assertEqual(sum(c[1] for c in chunks), len(data))
            self.assertTrue(all(c[1] <= 2 << 20 and c[2] <= 1 << 16 for c in chunks))
            decoded, ended, left = decode_entry(entries[0].data)
            self.assertTrue(ended and left == b"" and decoded == data)


class SmallFilesWithAReducedDictionary(unittest.TestCase):
    """The writer shrinks its dictionary and its thread count for files below
    16 MiB; what readers see stays the same: property byte 24, lc 3 lp 0 pb 2,
    one dictionary reset, a stream that a 16 MiB decoder and our extractor
    turn back into the file."""

    @staticmethod
    def repeating(size, distance, seed):
        """Text whose repeats reach `distance` bytes back, so a dictionary too
        small for the file would show."""
        block = text(distance, seed) + noise(distance // 4, seed + 1)
        return (block * (size // len(block) + 1))[:size]

    def test_each_size_keeps_the_declared_dictionary_and_decodes(self):
        sizes = [1, 4095, 4097, 70000, 131071, 131073, 300000, (1 << 20) + 3, (5 << 20) + 1]
        files = {"f%07d.bin" % size: self.repeating(size, size // 3 + 1, i + 1) for i, size in enumerate(sizes)}
        with tempfile.TemporaryDirectory(prefix="dadez-kx-reduced-") as scratch:
            source = os.path.join(scratch, "source")
            dz.write_tree(source, files)
            archive = os.path.join(scratch, "reduced.kx")
            run = dz.pack(source, archive, KX)
            self.assertEqual(run.result, 0, run.output)
            with open(archive, "rb") as f:
                entries, _, _ = dz.parse_zip(f.read())
            by_name = {e.name.decode("utf-8"): e for e in entries}
            self.assertEqual(set(by_name), set(files))
            for name, data in files.items():
                entry = by_name[name]
                with self.subTest(name):
                    self.assertEqual(entry.data[0], 0x18)
                    chunks, complete = dz.lzma2_chunks(entry.data[1:])
                    self.assertTrue(complete)
                    self.assertTrue(dz.resets_dictionary(chunks[0][0]))
                    self.assertFalse(any(dz.resets_dictionary(c[0]) for c in chunks[1:]))
                    if chunks[0][0] >= 0xE0:
                        self.assertEqual(entry.data[1 + 5], 0x5D)
                    decoded, ended, left = decode_entry(entry.data)
                    self.assertTrue(ended)
                    self.assertEqual(left, b"")
                    self.assertEqual(decoded, data)
                    # As compact as liblzma's own level 5 with the whole 16 MiB
                    # dictionary: nothing was lost to the smaller window.
                    reference = lzma.compress(data, format=lzma.FORMAT_RAW,
                                              filters=[{"id": lzma.FILTER_LZMA2, "preset": 5,
                                                        "dict_size": 16 << 20}])
                    self.assertLess(len(entry.data), len(reference) * 1.03 + 16)
            destination = os.path.join(scratch, "out")
            unpacked = dz.unpack(archive, destination, KX)
            self.assertEqual(unpacked.result, 0, unpacked.output)
            self.assertEqual(dz.read_tree(destination)[0], files)


class LongNamesAndPaths(unittest.TestCase):
    """Names of more UTF-8 bytes than characters and paths past MAX_PATH are
    stored whole and come back whole."""

    def test_long_names_and_paths_are_packed_whole_and_round_trip(self):
        with tempfile.TemporaryDirectory(prefix="dadez-kx-long-") as scratch:
            source = os.path.join(scratch, "s")
            # 141 UTF-16 units, 281 UTF-8 bytes.
            wide_name = "Ж" * 100 + "/" + "Ж" * 40
            room = 259 - len(dz.windows_path(source)) - 1
            deep = "/".join(["d" * 50] * (room // 51 + 1)) + "/x.txt"  # path beyond 259 units
            files = {"kept.txt": b"kept", wide_name: b"wide", deep: b"deep"}
            dz.write_tree(source, files)
            archive = os.path.join(scratch, "a.kx")
            run = dz.pack(source, archive, KX)
            self.assertEqual(run.result, 0, run.output)
            self.assertEqual(run.failures(), [])
            with open(archive, "rb") as f:
                entries, _, _ = dz.parse_zip(f.read())
            names = [e.name.decode("utf-8") for e in entries]
            self.assertIn("kept.txt", names)
            self.assertIn(wide_name.replace("/", "\\"), names)
            self.assertIn(deep.replace("/", "\\"), names)

            out = os.path.join(scratch, "out")
            unpacked = dz.unpack(archive, out, KX)
            self.assertEqual(unpacked.result, 0, unpacked.logs)
            files_out, _ = dz.read_tree(out)
            self.assertEqual(files_out, files)


if __name__ == "__main__":
    unittest.main()
