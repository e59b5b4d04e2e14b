"""The KX writer at 65,535 entries: a valid archive of directory entries, one
record, result 1."""

import unittest

from full_archive import FullArchive


class KxArchiveFull(FullArchive):
    def test_stops_at_65535_entries_with_a_valid_archive_and_fails(self):
        source, archive, run = self.pack_full(1)
        names = self.check_archive(1, archive, run)
        self.assertTrue(all(name.endswith("\\") for name in names))


if __name__ == "__main__":
    unittest.main()
