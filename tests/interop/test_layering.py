"""The library's folders include only folders below them: core (the logger's
routes, the progress record, the system error text) at the bottom, then util,
then the two format folders side by side (neither includes the other), then
api, the boundary with the exports."""

import os
import re
import unittest

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")
LEVEL = {"core": 0, "util": 1, "kx": 2, "standard": 2, "api": 3}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/[^"]+"', re.M)


class Layering(unittest.TestCase):
    def test_every_folder_includes_only_folders_below_it(self):
        found = []
        for folder in sorted(os.listdir(SRC)):
            path = os.path.join(SRC, folder)
            if not os.path.isdir(path):
                continue
            self.assertIn(folder, LEVEL, "a folder the layering does not place: " + folder)
            for name in sorted(os.listdir(path)):
                with open(os.path.join(path, name), encoding="utf-8") as f:
                    for target in INCLUDE.findall(f.read()):
                        if target not in LEVEL or target == folder:
                            continue
                        if LEVEL[target] >= LEVEL[folder]:
                            found.append("%s/%s includes %s/" % (folder, name, target))
        self.assertEqual(found, [])


if __name__ == "__main__":
    unittest.main()
