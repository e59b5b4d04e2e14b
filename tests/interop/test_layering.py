"""The library's folders include only folders below them. From the bottom:
core (the logger's routes, the progress record, the system error text);
platform (small helpers over the system's calls); container (the ZIP
container's binding and its file layer) beside workers (the worker threads and
the ordered pipeline); entries (what an entry's name and header say) beside
destination (what keeps output inside the destination); pack and extract, the
two directions both formats share, side by side, so neither includes the
other; kx and standard, the formats, side by side; api, the boundary with the
exports. Folders on one level never include each other."""

import os
import re
import tempfile
import unittest

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")
LEVEL = {
    "core": 0,
    "platform": 1,
    "container": 2, "workers": 2,
    "entries": 3, "destination": 3,
    "pack": 4, "extract": 4,
    "kx": 5, "standard": 5,
    "api": 6,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/[^"]+"', re.M)


def upward_includes(src):
    """Every include of a folder on the same level or above, and every folder
    the levels do not place, as "folder/file includes target/" lines."""
    found = []
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        if folder not in LEVEL:
            found.append("a folder the layering does not place: " + folder)
            continue
        for name in sorted(os.listdir(path)):
            with open(os.path.join(path, name), encoding="utf-8") as f:
                for target in INCLUDE.findall(f.read()):
                    if target not in LEVEL or target == folder:
                        continue
                    if LEVEL[target] >= LEVEL[folder]:
                        found.append("%s/%s includes %s/" % (folder, name, target))
    return found


class Layering(unittest.TestCase):
    def test_every_folder_includes_only_folders_below_it(self):
        self.assertEqual(upward_includes(SRC), [])

    def test_an_include_upward_or_sideways_is_found(self):
        with tempfile.TemporaryDirectory() as src:
            files = {
                "platform/Low.h": '#include "core/Log.h"\n',            # downward: fine
                "container/Up.cpp": '#include "extract/EntryExtraction.h"\n',
                "pack/Side.cpp": '#include "extract/DecodeAhead.h"\n',
                "extract/Side.cpp": '#include "pack/FolderPlan.h"\n',
                "kx/Format.cpp": '#include "standard/StandardWriter.h"\n',
                "misc/Other.cpp": "",
            }
            for name, text in files.items():
                os.makedirs(os.path.join(src, os.path.dirname(name)), exist_ok=True)
                with open(os.path.join(src, name), "w", encoding="utf-8") as f:
                    f.write(text)
            self.assertEqual(sorted(upward_includes(src)), sorted([
                "container/Up.cpp includes extract/",
                "pack/Side.cpp includes extract/",
                "extract/Side.cpp includes pack/",
                "kx/Format.cpp includes standard/",
                "a folder the layering does not place: misc",
            ]))


if __name__ == "__main__":
    unittest.main()
