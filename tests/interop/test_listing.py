"""The DLL's listing (dadezListArchive) of our own archives of both formats,
held against Python's zipfile: the same entries in the same order, with the
same stored names, sizes (a KX file's size is its size text, the length Python's
lzma decodes), packed sizes, DOS times, CRC-32s and methods; a ZIP64 entry's
size in full; and testing (dadezTestArchive) of the same archives, which writes
nothing.
"""

import os
import shutil
import struct
import tempfile
import unittest
import zipfile
import zlib

from dadez_interop import (RawEntry, build_zip, dll_test_archive, list_entries, pack, unpack, windows_path,
                           write_tree)
from test_foreign_archives import kx_decoded
from test_kx_format import text

STANDARD, KX = 0, 1


def dos_of(date_time):
    y, mo, d, h, mi, sec = date_time
    return (y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5 | sec // 2


class Listing(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="dadez-listing-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def packed(self, mode):
        source = os.path.join(self.work, "photos")
        write_tree(source, {"a.txt": text(30000, 1), "sub/b.bin": os.urandom(5000), "sub/deeper/c.txt": b"",
                            "\u00e9t\u00e9.txt": text(900, 2)}, folders=["sub/empty"])
        archive = os.path.join(self.work, "photos.kx" if mode == KX else "photos.zip")
        run = pack(source, archive, mode)
        self.assertEqual(run.result, 0, run.logs)
        return archive

    def test_our_archives_list_as_python_reads_them(self):
        for mode in (STANDARD, KX):
            with self.subTest(mode=mode):
                archive = self.packed(mode)
                listing = list_entries(archive, mode)
                self.assertEqual(listing.result, 0, listing.logs)
                self.assertEqual(listing.logs, [])
                with zipfile.ZipFile(archive) as opened:
                    infos = opened.infolist()
                    self.assertEqual(len(listing.entries), len(infos))
                    for index, (entry, info) in enumerate(zip(listing.entries, infos)):
                        self.assertEqual(entry.index, index)
                        self.assertEqual(entry.name.encode("utf-8"), info.filename.encode("cp437")
                                         if not info.flag_bits & 0x800 else info.filename.encode("utf-8"))
                        folder = info.filename.endswith(("/", "\\"))
                        self.assertEqual(entry.folder, folder, info.filename)
                        self.assertIsNone(entry.refusal)
                        self.assertEqual(entry.packed, info.compress_size)
                        self.assertEqual(entry.crc32, info.CRC)
                        self.assertEqual(entry.method, info.compress_type)
                        self.assertEqual(entry.dos_date_time, dos_of(info.date_time))
                        self.assertEqual(entry.external, info.external_attr)
                        if folder:
                            self.assertEqual(entry.size, 0)
                        elif mode == KX:
                            self.assertEqual(entry.size, len(kx_decoded(opened.read(info))), info.filename)
                        else:
                            self.assertEqual(entry.size, info.file_size)

    def test_a_zip64_size_is_listed_in_full(self):
        data = zlib.compressobj(9, zlib.DEFLATED, -15)
        deflated = data.compress(b"\0" * 100000) + data.flush()
        huge = 5 << 30
        zip64 = struct.pack("<HHQ", 1, 8, huge)
        archive = os.path.join(self.work, "big.zip")
        with open(archive, "wb") as f:
            # Made by version 4.5, as writers mark ZIP64 entries.
            f.write(build_zip([RawEntry(b"big.bin", deflated, method=8, uncompressed_size=0xFFFFFFFF,
                                        central_extra=zip64, crc=0, version_made_by=45)]))
        with zipfile.ZipFile(archive) as opened:
            self.assertEqual(opened.infolist()[0].file_size, huge)
        listing = list_entries(archive, STANDARD)
        self.assertEqual(listing.result, 0, listing.logs)
        self.assertEqual([(e.name, e.size, e.packed) for e in listing.entries], [("big.bin", huge, len(deflated))])

    def test_testing_writes_nothing_and_agrees_with_unpacking(self):
        for mode in (STANDARD, KX):
            with self.subTest(mode=mode):
                archive = self.packed(mode)
                before = sorted(os.listdir(self.work))
                destination = os.path.join(self.work, "out")
                tested = dll_test_archive(archive, destination, mode)
                self.assertEqual(sorted(os.listdir(self.work)), before)
                unpacked = unpack(archive, destination, mode)
                self.assertEqual((tested.result, tested.progress, tested.logs),
                                 (unpacked.result, unpacked.progress, unpacked.logs))
                self.assertEqual(tested.result, 0)
                shutil.rmtree(destination)
                os.remove(archive)


if __name__ == "__main__":
    unittest.main()
