"""Standard archives (mode 0) against independent ZIP tools, both ways.

Archives we write must pass Info-ZIP's `unzip -t`, `7zz t` and Python's
zipfile with the names and contents of the packed tree; archives that those
tools (and Info-ZIP's zip) write must extract through dadez.dll to exactly the
tree they were made from.
"""

import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from dadez_interop import UnseekableSink, pack, read_tree, unpack, windows_path, write_tree


def noise(size, seed=7):
    out, x = bytearray(size), seed
    for i in range(size):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out[i] = x & 0xFF
    return bytes(out)


TREE_FILES = {
    "a.txt": b"alpha\n" * 10,
    "empty.txt": b"",
    "big.bin": noise(100000),
    "nested/deeper/b.txt": b"folder entry " * 5000,
    "\u0444\u043e\u0442\u043e/\u6570\u636e \u00e9t\u00e9.txt": "non-ASCII names".encode(),
}
TREE_FOLDERS = ["nested/emptydir"]


def run(arguments, cwd=None):
    return subprocess.run(arguments, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)


def raw_name(info):
    """The entry name's bytes as stored, read as UTF-8 (zipfile decodes cp437 without bit 11)."""
    if info.flag_bits & 0x800:
        return info.filename
    return info.filename.encode("cp437").decode("utf-8")


class OurArchivesPassOtherReaders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="dadez-std-")
        cls.source = os.path.join(cls.scratch, "photos.2020")
        write_tree(cls.source, dict(TREE_FILES, **{".git/config": b"[core]", ".gitignore": b"*.o",
                                                     "nested/.cache/x": b"x"}), TREE_FOLDERS)
        cls.packed = pack(cls.source, os.path.join(cls.scratch, "unused.zip"), 0)
        cls.archive = os.path.join(cls.scratch, "photos.zip")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def test_archive_lies_beside_the_folder_named_without_its_extension(self):
        self.assertEqual(self.packed.result, 0, self.packed.output)
        self.assertTrue(os.path.isfile(self.archive))
        self.assertFalse(os.path.exists(os.path.join(self.scratch, "unused.zip")))
        self.assertEqual(self.packed.logs, [])

    def test_info_zip_and_7zip_find_no_fault(self):
        tested = run(["unzip", "-t", self.archive])
        self.assertEqual(tested.returncode, 0, tested.stdout.decode(errors="replace"))
        tested = run(["7zz", "t", self.archive])
        self.assertEqual(tested.returncode, 0, tested.stdout.decode(errors="replace"))

    def test_python_reads_the_tree_under_the_folders_name(self):
        with zipfile.ZipFile(self.archive) as archive:
            self.assertIsNone(archive.testzip())
            contents = {}
            for info in archive.infolist():
                name = raw_name(info)
                self.assertEqual(info.flag_bits & 0x800, 0, name)
                self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED, name)
                self.assertNotIn("/", name)  # backslash separators only
                self.assertTrue(name.startswith("photos.2020\\"), name)
                contents[name[len("photos.2020\\"):].replace("\\", "/")] = archive.read(info)
        # No folder entries, nothing whose name begins with a dot.
        self.assertEqual(contents, TREE_FILES)

    def test_progress_of_a_100000_byte_file(self):
        reports = [(p.stage, p.byte_count) for p in self.packed.progress
                   if p.stage == 2 or p.name.endswith("big.bin")]
        start = reports.index((1, 0))
        self.assertEqual(reports[start:start + 4], [(1, 0), (2, 65536), (2, 34464), (3, 0)])


def python_zip(target, root, seekable):
    """Deflated and stored entries, an explicit 0-byte folder entry, Unix modes in
    the high 16 bits; through a stream without seek when not seekable, which
    makes zipfile write data descriptors."""
    with open(target, "wb") as sink:
        stream = sink if seekable else UnseekableSink(sink)
        with zipfile.ZipFile(stream, "w") as archive:
            folder = zipfile.ZipInfo("tree/nested/emptydir/")
            folder.external_attr = (0o40755 << 16) | 0x10
            archive.writestr(folder, b"")
            for index, (relative, data) in enumerate(sorted(TREE_FILES.items())):
                info = zipfile.ZipInfo("tree/" + relative, date_time=(2021, 3, 4, 5, 6, 8))
                info.external_attr = 0o100644 << 16
                info.compress_type = zipfile.ZIP_STORED if index % 2 else zipfile.ZIP_DEFLATED
                archive.writestr(info, data)


class OtherToolsArchivesExtract(unittest.TestCase):
    """Each maker packs the same tree (in a folder named tree); we extract it."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="dadez-std-")
        self.made = os.path.join(self.scratch, "made")
        write_tree(os.path.join(self.made, "tree"), TREE_FILES, TREE_FOLDERS)
        self.archive = os.path.join(self.scratch, "other.zip")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def extract_and_compare(self):
        destination = os.path.join(self.scratch, "out")
        result = unpack(self.archive, destination, 0)
        self.assertEqual(result.result, 0, result.output + repr(result.logs))
        self.assertEqual(result.logs, [])
        self.assertEqual(read_tree(destination), read_tree(self.made))
        return result

    def entries(self):
        with zipfile.ZipFile(self.archive) as archive:
            return archive.infolist()

    def test_info_zip_recursive(self):
        made = run(["zip", "-r", "-q", self.archive, "tree"], cwd=self.made)
        self.assertEqual(made.returncode, 0, made.stdout)
        infos = self.entries()
        self.assertTrue(any(i.is_dir() for i in infos))
        self.assertTrue(all(i.external_attr >> 16 for i in infos))  # Unix modes
        self.assertEqual({i.compress_type for i in infos}, {zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED})
        self.extract_and_compare()

    def test_info_zip_streaming_with_data_descriptors(self):
        with open(self.archive, "wb") as sink:
            zipper = subprocess.Popen(["zip", "-r", "-q", "-", "tree"], cwd=self.made,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
            shutil.copyfileobj(zipper.stdout, sink)
            zipper.stdout.close()
            self.assertEqual(zipper.wait(), 0)
        self.assertTrue(any(i.flag_bits & 0x8 for i in self.entries()))
        self.extract_and_compare()

    def test_7zip(self):
        made = run(["7zz", "a", "-tzip", self.archive, "tree"], cwd=self.made)
        self.assertEqual(made.returncode, 0, made.stdout)
        self.extract_and_compare()

    def test_python_zipfile_seekable(self):
        python_zip(self.archive, self.made, seekable=True)
        self.extract_and_compare()

    def test_python_zipfile_streamed_with_data_descriptors(self):
        python_zip(self.archive, self.made, seekable=False)
        self.assertTrue(all(i.flag_bits & 0x8 for i in self.entries() if not i.is_dir()))
        result = self.extract_and_compare()
        folder = [p for p in result.progress if p.is_folder]
        self.assertEqual([(p.stage, p.name) for p in folder], [(3, "tree\\nested\\emptydir\\")])


class DamagedArchives(unittest.TestCase):
    def test_a_crc_mismatch_unzip_reports_fails_our_extraction_too(self):
        with tempfile.TemporaryDirectory(prefix="dadez-std-") as scratch:
            archive = os.path.join(scratch, "bad.zip")
            with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
                z.writestr("first.txt", b"fine")
                z.writestr("bad.txt", b"checked by its CRC " * 100)
                z.writestr("after.txt", b"never reached")
            with zipfile.ZipFile(archive) as z:
                crc = z.getinfo("bad.txt").CRC.to_bytes(4, "little")
            with open(archive, "rb") as f:
                data = f.read()
            self.assertEqual(data.count(crc), 2)  # local and central header
            with open(archive, "wb") as f:
                f.write(data.replace(crc, bytes(b ^ 0x55 for b in crc)))
            self.assertNotEqual(run(["unzip", "-t", archive]).returncode, 0)

            destination = os.path.join(scratch, "out")
            result = unpack(archive, destination, 0)
            self.assertEqual(result.result, 1)
            self.assertEqual([(r.module, r.tag, r.text) for r in result.failures()],
                             [("ReziZodar", "UnzipHandler",
                               "Corrupt data in file '%s\\bad.txt': the CRC-32 does not match"
                               % windows_path(destination))])
            files, _ = read_tree(destination)
            self.assertEqual(sorted(files), ["first.txt"])  # the failed entry leaves no file


if __name__ == "__main__":
    unittest.main()
