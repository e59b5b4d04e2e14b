"""Which tools read what: the README's table, cell by cell, against the tools.

One tree (nested folders, an empty folder, names beyond ASCII) is packed
through dadez.dll into a standard archive and a KX archive; Info-ZIP's unzip,
Python's zipfile, 7-Zip (7zz) and bsdtar each list, test and extract both. What
each tool did is put into the words of the README's table ("### Which tools read
what") and compared with the cell there, so the table says what the tools do
on this system, no more. bsdtar's refusal of KX archives is quoted exactly in
the README and in docs/kx-format.md, and compared with its messages.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from dadez_interop import pack, write_tree

SOURCE_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOLS = ("Info-ZIP unzip", "Python zipfile", "7zz", "bsdtar")
NESTED = os.path.join("sub", "deeper", "n.txt")
UMLAUT_FOLDER = "\u00dcberblick"
TREE = {
    "top.txt": b"hello\n",
    NESTED: b"nested\n",
    os.path.join(UMLAUT_FOLDER, "Notizen f\u00fcr J\u00f6rg.txt"): "Gr\u00fc\u00dfe\n".encode(),
    "\u30e1\u30e2.txt": b"memo\n",
}
FOLDERS = ("emptydir",)
# The tools' words for a KX archive's size text taken as a tagged extra field.
BSDTAR_SHORT = "Too-small extra data"
BSDTAR_LONG = "Extra data overflow"


def run(arguments, cwd=None):
    """(exit code, output) of a native tool, in a UTF-8 locale."""
    completed = subprocess.run(arguments, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, env=dict(os.environ, LC_ALL="C.UTF-8"), timeout=300)
    return completed.returncode, completed.stdout.decode("utf-8", errors="replace")


def python_list_and_test(archive):
    with zipfile.ZipFile(archive) as z:
        return len(z.namelist()), z.testzip() is None


def python_extract(archive, destination):
    with zipfile.ZipFile(archive) as z:
        z.extractall(destination)
    return 0, ""


# Per tool: list (exit code, output), test (exit code, output), extract (exit code, output).
def lister(tool, archive):
    return {"Info-ZIP unzip": lambda: run(["unzip", "-l", archive]),
            "7zz": lambda: run(["7zz", "l", archive]),
            "bsdtar": lambda: run(["bsdtar", "-tf", archive])}[tool]()


def tester(tool, archive):
    return {"Info-ZIP unzip": lambda: run(["unzip", "-t", archive]),
            "7zz": lambda: run(["7zz", "t", archive]),
            "bsdtar": lambda: run(["bsdtar", "-tf", archive])}[tool]()


def extractor(tool, archive, destination):
    os.makedirs(destination)
    return {"Info-ZIP unzip": lambda: run(["unzip", "-q", archive, "-d", destination]),
            "Python zipfile": lambda: python_extract(archive, destination),
            "7zz": lambda: run(["7zz", "x", "-o" + destination, archive]),
            "bsdtar": lambda: run(["bsdtar", "-xf", archive, "-C", destination])}[tool]()


def names_below(root):
    """Every file and folder name below root, as text (bytes that are not UTF-8 escaped)."""
    found = set()
    for _, folders, files in os.walk(root):
        found.update(folders)
        found.update(files)
    return found


def documented_table():
    """The README's table of tools: row label -> {tool: cell}."""
    text = open(os.path.join(SOURCE_ROOT, "README.md"), encoding="utf-8").read()
    section = text[text.index("### Which tools read what"):].split("\n")
    start = next(at for at, line in enumerate(section) if line.startswith("|"))
    end = next(at for at in range(start, len(section)) if not section[at].startswith("|"))
    lines = section[start:end]
    cells = lambda line: [cell.strip() for cell in line.strip().strip("|").split("|")]
    header = cells(lines[0])
    table = {}
    for line in lines[2:]:
        row = cells(line)
        table[row[0]] = dict(zip(header[1:], row[1:]))
    return header[1:], table


class ToolReaders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [tool for tool in ("unzip", "7zz", "bsdtar") if not shutil.which(tool)]
        if missing:
            raise AssertionError("missing %s: scripts/setup.sh installs them" % ", ".join(missing))
        cls.work = tempfile.mkdtemp(prefix="dadez-readers-")
        source = os.path.join(cls.work, "tree")
        write_tree(source, TREE, FOLDERS)
        cls.zip = os.path.join(cls.work, "tree.zip")
        cls.kx = os.path.join(cls.work, "tree.kx")
        packed = [pack(source, os.path.join(cls.work, "unused"), 0), pack(source, cls.kx, 1)]
        # A KX archive whose first file has a size text of more than two digits.
        long_source = os.path.join(cls.work, "long")
        write_tree(long_source, {"a.txt": b"x" * 1234})
        cls.long_kx = os.path.join(cls.work, "long.kx")
        packed.append(pack(long_source, cls.long_kx, 1))
        cls.packed = all(run_.result == 0 for run_ in packed)
        cls.observed = cls.observe() if cls.packed else {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def observe(cls):
        """Row label -> {tool: what the tool did, in the table's words}."""
        rows = {name: {} for name in ("mode 0: list and test", "mode 0: names with backslashes",
                                      "mode 0: non-ASCII names", "KX: list and test", "KX: directory entries",
                                      "KX: a file entry extracted")}
        with zipfile.ZipFile(cls.kx) as z:
            stored_top = z.read("top.txt")
            kx_entries = len(z.namelist())
        for tool in TOOLS:
            for label, archive, entries in (("mode 0", cls.zip, len(TREE)), ("KX", cls.kx, kx_entries)):
                if tool == "Python zipfile":
                    count, tested = python_list_and_test(archive)
                    listed = count == entries and tested
                else:
                    (list_code, listing), (test_code, _) = lister(tool, archive), tester(tool, archive)
                    listed = list_code == 0 and test_code == 0 and "top.txt" in listing
                rows[label + ": list and test"][tool] = "yes" if listed else cls.refusal(tool, archive)
            out = os.path.join(cls.work, "zip-" + tool.replace(" ", "-"))
            code, output = extractor(tool, cls.zip, out)
            if os.path.isfile(os.path.join(out, "tree", NESTED)):
                cell = "folders"
                if code != 0 and "backslashes as path separators" in output:
                    cell += ", with a warning (exit %d)" % code
            elif os.path.isfile(os.path.join(out, "tree\\" + NESTED.replace(os.sep, "\\"))):
                cell = "one file named `tree\\sub\\deeper\\n.txt`"
            else:
                cell = "not extracted"
            rows["mode 0: names with backslashes"][tool] = cell
            names = "".join(names_below(out))
            cp437 = UMLAUT_FOLDER.encode("utf-8").decode("cp437")
            rows["mode 0: non-ASCII names"][tool] = ("right" if UMLAUT_FOLDER in names
                                                     else "garbled (read as code page 437)" if cp437 in names
                                                     else "garbled")
            out = os.path.join(cls.work, "kx-" + tool.replace(" ", "-"))
            code, output = extractor(tool, cls.kx, out)
            if os.path.isdir(os.path.join(out, "sub", "deeper")):
                cell = "folders"
            elif os.path.isdir(os.path.join(out, "sub\\")):
                cell = "folders named `sub\\`"
            elif os.path.isfile(os.path.join(out, "sub\\")) and os.path.getsize(os.path.join(out, "sub\\")) == 0:
                cell = "empty files named `sub\\`"
            else:
                cell = "none"
            top = os.path.join(out, "top.txt")
            if cell != "none" and not os.path.exists(top):
                cell += ", up to the first file entry"
            rows["KX: directory entries"][tool] = cell
            if not os.path.isfile(top):
                cell = "no"
            else:
                with open(top, "rb") as f:
                    data = f.read()
                cell = ("its stored data (property byte and LZMA2 stream)" if data == stored_top
                        else "the file" if data == TREE["top.txt"] else "other bytes")
            rows["KX: a file entry extracted"][tool] = cell
        return rows

    @classmethod
    def refusal(cls, tool, archive):
        """How a tool that does not list an archive stops, in the table's words."""
        code, output = lister(tool, archive)
        listed = [line for line in output.split("\n") if line and not line.startswith(tool)]
        folders_first = all(line.endswith("/") or ":" in line for line in listed)
        if code != 0 and folders_first:
            return "no: stops at the first file entry (exit %d)" % code
        return "no (exit %d)" % code

    def setUp(self):
        self.assertTrue(self.packed, "packing the sample tree through dadez.dll failed")

    def test_the_table_says_what_each_tool_did(self):
        tools, table = documented_table()
        self.assertEqual(tuple(tools), TOOLS)
        rows = {re.sub(r" \(.*", "", label): cells for label, cells in table.items()}
        self.assertEqual(sorted(rows), sorted(self.observed))
        for row, cells in self.observed.items():
            for tool, cell in cells.items():
                with self.subTest(row=row, tool=tool):
                    self.assertEqual(rows[row][tool], cell)

    def test_bsdtar_refuses_kx_archives_as_the_documents_quote_it(self):
        readme = open(os.path.join(SOURCE_ROOT, "README.md"), encoding="utf-8").read()
        format_page = open(os.path.join(SOURCE_ROOT, "docs", "kx-format.md"), encoding="utf-8").read()
        for archive, message in ((self.kx, BSDTAR_SHORT), (self.long_kx, BSDTAR_LONG)):
            with self.subTest(message=message):
                code, output = run(["bsdtar", "-tf", archive])
                self.assertNotEqual(code, 0)
                self.assertIn("bsdtar: %s:" % message, output)
                for name, text in (("README.md", readme), ("docs/kx-format.md", format_page)):
                    self.assertIn('"%s"' % message, text, name)

    def test_python_reads_the_names_right_when_told_they_are_utf8(self):
        # The README's remedy for Python: metadata_encoding="utf-8".
        with zipfile.ZipFile(self.zip, metadata_encoding="utf-8") as z:
            self.assertIn("tree\\%s\\Notizen f\u00fcr J\u00f6rg.txt" % UMLAUT_FOLDER, z.namelist())
        readme = open(os.path.join(SOURCE_ROOT, "README.md"), encoding="utf-8").read()
        self.assertIn('metadata_encoding="utf-8"', readme)


if __name__ == "__main__":
    unittest.main()
