"""The standard writer at 65,535 entries: a valid archive, one record, result 1,
and every entry it holds unpacks again through dadez.dll."""

import os
import unittest

from dadez_interop import read_tree, unpack
from full_archive import MOST_ENTRIES, FullArchive


class StandardArchiveFull(FullArchive):
    def test_stops_at_65535_entries_with_a_valid_archive_and_fails(self):
        source, archive, run = self.pack_full(0)
        self.check_archive(0, archive, run)

        destination = os.path.join(self.work, "out")
        run = unpack(archive, destination, 0)
        self.assertEqual(run.result, 0, [f.text for f in run.failures()])
        self.assertEqual(run.failures(), [])
        files, _ = read_tree(os.path.join(destination, "src0"))
        self.assertEqual(len(files), MOST_ENTRIES)
        for relative, data in files.items():
            self.assertEqual(data, b"%d" % int(os.path.basename(relative)[1:]), relative)


if __name__ == "__main__":
    unittest.main()
