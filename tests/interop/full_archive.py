"""Packing more items than an archive without ZIP64 can list (65,535 entries).

The writer must stop adding at 65,535 entries, finish a valid archive of
those, log one level-50 record that says the archive is full and fail the
call. Info-ZIP's `unzip -t`, `7zz t` and Python's zipfile then check the
archive. Mode 0 packs files (folders get no entries), mode 1 folders (each
gets a directory entry, and no file needs compressing). The two formats are
separate test scripts so that CTest runs them side by side.
"""

import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from dadez_interop import pack, read_tree, unpack

MOST_ENTRIES = 65535
PER_FOLDER = 256  # Wine looks up every new name in its folder: keep folders small


def standard_tree(root):
    """65,540 small files in folders of 256; the folders get no entries."""
    for i in range(MOST_ENTRIES + 5):
        folder = os.path.join(root, "d%03d" % (i // PER_FOLDER))
        if i % PER_FOLDER == 0:
            os.makedirs(folder)
        with open(os.path.join(folder, "f%05d" % i), "wb") as f:
            f.write(b"%d" % i)


def kx_tree(root):
    """256 folders of 256 empty folders: 65,792 directory entries."""
    for i in range(PER_FOLDER):
        for j in range(PER_FOLDER):
            os.makedirs(os.path.join(root, "d%03d" % i, "s%03d" % j))


def tool(arguments):
    return subprocess.run(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=300)


class FullArchive(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="dadez-limits-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def pack_full(self, mode):
        source = os.path.join(self.work, "src%d" % mode)
        os.makedirs(source)
        (standard_tree if mode == 0 else kx_tree)(source)
        archive = source + (".zip" if mode == 0 else ".kx")
        return source, archive, pack(source, archive, mode)

    def check_archive(self, mode, archive, run):
        self.assertEqual(run.result, 1, run.output)
        failures = run.failures()
        self.assertEqual(len(failures), 1, [f.text for f in failures])
        record = failures[0]
        self.assertEqual((record.module, record.tag),
                         ("ReziZodar", "ZipHandler") if mode == 0 else ("DADEZ", "DAdezHandler"))
        self.assertTrue(record.text.startswith("Archive full: '"), record.text)
        self.assertIn("65535 entries", record.text)
        # The record names the first item left out, and nothing after it was begun.
        first_left_out = record.text.split("'")[1]
        reported = [p.path for p in run.progress if p.stage == 1]
        self.assertNotIn(first_left_out, reported)
        if mode == 0:
            self.assertEqual(len(reported), MOST_ENTRIES)
            self.assertEqual(len([p for p in run.progress if p.stage == 3]), MOST_ENTRIES)

        with zipfile.ZipFile(archive) as z:
            names = z.namelist()
            self.assertEqual(len(names), MOST_ENTRIES)
            self.assertEqual(len(set(names)), MOST_ENTRIES)
            self.assertIsNone(z.testzip())
        unzip = tool(["unzip", "-tq", archive])
        self.assertEqual(unzip.returncode, 0, unzip.stdout.decode(errors="replace"))
        seven = tool(["7zz", "t", archive])
        self.assertEqual(seven.returncode, 0, seven.stdout.decode(errors="replace"))
        self.assertIn(b"Everything is Ok", seven.stdout)
        return names

