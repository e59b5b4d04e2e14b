"""Paths and entry names of any length the system and the format hold.

A table over both formats: trees whose deepest path is 300, 1,000 and 5,000
characters, and entry names of 270 bytes (CJK), 1,000 and 30,000 bytes, each
packed through the DLL, checked by independent readers (Python's zipfile,
Info-ZIP's unzip -t, 7zz t) and unpacked byte for byte with times and
attributes. Archives that Info-ZIP zip, 7zz and Python make with such names
read exactly. What only the system refuses is refused with its own reason,
in a record, with nothing written: a component over 255 characters, a path
over 32,767, a name the file system cannot hold.

Under Wine on Linux each component is at most 255 bytes of UTF-8 (NAME_MAX)
and a whole path at most 4,095 bytes (PATH_MAX, as Wine passes the whole
path to each call). Rows past that limit cannot exist on this system's disk:
there the table checks that the refusal is a record naming the path and the
system's reason, never a silent loss, and that nothing lands outside.
"""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest
import zipfile

import dadez_interop as dz
from test_kx_format import decode_entry, text

STANDARD, KX = 0, 1
WHEN = 1623745844  # 2021-06-15 08:30:44 UTC, even seconds for the DOS time
LINUX_PATH_BYTES = 4095  # the longest path one Linux call takes, terminator excluded
CJK = "\u6f22\u5b57\u4eee\u540d\u6587\u5b57\u5217"  # three bytes each in UTF-8


def components_for(length, unit="d", width=200):
    """Components of `width` characters (the last one shorter) making `length` characters
    with their separators."""
    parts, used = [], 0
    while used < length:
        room = length - used - (1 if parts else 0)
        if room <= 0:
            break
        piece = min(width, room)
        parts.append((unit * piece)[:piece])
        used += piece + (1 if len(parts) > 1 else 0)
    return parts


def path_row(total, scratch_root):
    """A tree whose deepest file's full Windows path is `total` characters long."""
    root_length = len(dz.windows_path(os.path.join(scratch_root, "s"))) + 1
    name = "f.txt"
    folders = components_for(total - root_length - len(name) - 1)
    return "/".join(folders + [name])


def name_row(utf8_bytes, cjk=False):
    """A relative name of `utf8_bytes` bytes of UTF-8, in components of at most 200 bytes."""
    if cjk:
        # 90 characters, 270 bytes: components of 30, 30 and 28 characters, then ".txt".
        return "/".join([(CJK * 5)[:30]] * 2 + [(CJK * 5)[:28] + ".txt"])
    parts = components_for(utf8_bytes - len(".txt"), unit="n")
    return "/".join(parts) + ".txt"


def unix_fits(path):
    return len(os.fsencode(path)) <= LINUX_PATH_BYTES


def make_file(root, relative, data, read_only=False):
    """Writes root/relative at any depth: folder by folder through directory handles,
    as one Linux call takes no path over PATH_MAX."""
    parts = relative.split("/")
    os.makedirs(root, exist_ok=True)
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for part in parts[:-1]:
            try:
                os.mkdir(part, dir_fd=fd)
            except FileExistsError:
                pass
            inner = os.open(part, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
        handle = os.open(parts[-1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=fd)
        with os.fdopen(handle, "wb") as f:
            f.write(data)
        os.utime(parts[-1], (WHEN, WHEN), dir_fd=fd)
        if read_only:
            os.chmod(parts[-1], 0o444, dir_fd=fd)
    finally:
        os.close(fd)


def read_file(root, relative):
    """(bytes, mtime, read-only) of root/relative at any depth; None when it is not there."""
    parts = relative.split("/")
    try:
        fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return None
    try:
        for part in parts[:-1]:
            inner = os.open(part, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
        info = os.stat(parts[-1], dir_fd=fd)
        handle = os.open(parts[-1], os.O_RDONLY, dir_fd=fd)
        with os.fdopen(handle, "rb") as f:
            return f.read(), int(info.st_mtime), not (info.st_mode & stat.S_IWUSR)
    except OSError:
        return None
    finally:
        os.close(fd)


def remove_tree(root):
    """Removes a tree at any depth (shutil.rmtree works through directory handles)."""
    for current, folders, files in os.walk(root):
        for name in files:
            try:
                os.chmod(os.path.join(current, name), 0o644)
            except OSError:
                pass
    shutil.rmtree(root, ignore_errors=True)


def python_name(info):
    """An entry's name as its maker meant it: unflagged names that are UTF-8 are
    UTF-8 (Python reads them as code page 437), backslashes are separators."""
    name = info.filename
    if not info.flag_bits & 0x800:
        try:
            name = name.encode("cp437").decode("utf-8")
        except (UnicodeEncodeError, UnicodeDecodeError):
            pass
    return name.replace("\\", "/")


def readers_agree(test, archive, mode, expected):
    """Python's zipfile reads every entry whole, under the expected names, with the
    expected bytes (for KX, each stored LZMA2 stream decoded by Python's lzma);
    for mode 0 Info-ZIP's unzip -t and 7zz t accept the archive too."""
    with zipfile.ZipFile(archive) as z:
        test.assertIsNone(z.testzip())
        names = {python_name(i): i for i in z.infolist()}
        for name, data in expected.items():
            test.assertIn(name, names, name[:80])
            if mode == STANDARD:
                test.assertEqual(z.read(names[name]), data, name[:80])
    if mode == KX:
        with open(archive, "rb") as f:
            entries, _, _ = dz.parse_zip(f.read())
        by_name = {e.name.decode("utf-8").replace("\\", "/"): e for e in entries}
        for name, data in expected.items():
            decoded, ended, left = decode_entry(by_name[name].data)
            test.assertEqual((decoded, ended, left), (data, True, b""), name[:80])
        return
    if shutil.which("unzip"):
        completed = subprocess.run(["unzip", "-tqq", archive], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        test.assertEqual(completed.returncode, 0, completed.stdout[-2000:])
    if shutil.which("7zz"):
        completed = subprocess.run(["7zz", "t", archive], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        test.assertEqual(completed.returncode, 0, completed.stdout[-2000:])


class LongTrees(unittest.TestCase):
    """Trees with long paths and names, both formats, packed and unpacked whole."""

    ROWS = [("path of 300 characters", "path", 300), ("path of 1,000 characters", "path", 1000),
            ("path of 5,000 characters", "path", 5000), ("name of 270 bytes (CJK)", "cjk", 270),
            ("name of 1,000 bytes", "name", 1000), ("name of 30,000 bytes", "name", 30000)]

    def test_table(self):
        for label, kind, size in self.ROWS:
            for mode in (STANDARD, KX):
                with self.subTest(row=label, mode=mode):
                    scratch = tempfile.mkdtemp(prefix="dadez-long-")
                    try:
                        self.check_row(scratch, kind, size, mode)
                    finally:
                        remove_tree(scratch)

    def check_row(self, scratch, kind, size, mode):
        source = os.path.join(scratch, "s")
        if kind == "path":
            long_name = path_row(size, scratch)
            self.assertEqual(len(dz.windows_path(os.path.join(source, long_name))), size)
        else:
            long_name = name_row(size, cjk=kind == "cjk")
            self.assertEqual(len(long_name.encode("utf-8")), size)
        files = {"top.txt": (text(3000, 1), False), long_name: (text(5000, 2), True),
                 os.path.dirname(long_name) + "/beside.bin": (bytes(range(256)) * 8, False)}
        for relative, (data, read_only) in files.items():
            make_file(source, relative, data, read_only)
        archive = os.path.join(scratch, "s.zip" if mode == STANDARD else "a.kx")
        stored_prefix = "s/" if mode == STANDARD else ""
        out = os.path.join(scratch, "o")
        fits = unix_fits(os.path.join(out, stored_prefix, long_name))

        run = dz.pack(source, archive, mode)
        if not unix_fits(os.path.join(source, long_name)):
            # Wine reaches no deeper than Linux's PATH_MAX: the folders past it
            # are named in a record each, never left out in silence.
            self.assertEqual(run.result, 1, run.output)
            self.assertTrue(run.failures(), run.logs)
            for record in run.failures():
                self.assertIn("folder", record.text)
            readers_agree(self, archive, mode, {stored_prefix + "top.txt": files["top.txt"][0]})
            # An archive that holds the name, made here, is refused at that entry
            # with the file system's limit as its reason, nothing of it written.
            made = os.path.join(scratch, "made.zip")
            entries = [("top.txt", files["top.txt"][0]), (long_name, files[long_name][0])]
            if mode == KX:
                from test_kx_extract import kx_entry
                with open(made, "wb") as f:
                    f.write(dz.build_zip([kx_entry(n.replace("/", "\\"), d) for n, d in entries]))
            else:
                with zipfile.ZipFile(made, "w", zipfile.ZIP_DEFLATED) as z:
                    for n, d in entries:
                        z.writestr(n, d)
            unpacked = dz.unpack(made, out, mode)
            self.assertEqual(unpacked.result, 1)
            failures = unpacked.failures()
            self.assertEqual(len(failures), 1, [r.text[-300:] for r in failures])
            self.assertIn("longer than the file system holds", failures[0].text)
            self.assertEqual(read_file(out, "top.txt")[0], files["top.txt"][0])
            self.assertEqual(os.listdir(out), ["top.txt"])
            return
        self.assertEqual(run.result, 0, [r.text[-300:] for r in run.failures()])
        readers_agree(self, archive, mode, {stored_prefix + name: data for name, (data, _) in files.items()})

        unpacked = dz.unpack(archive, out, mode)
        if not fits:
            self.assertEqual(unpacked.result, 1)
            self.assertEqual(len(unpacked.failures()), 1, unpacked.logs)
            self.assertIsNone(read_file(out, stored_prefix + long_name))
            return
        self.assertEqual(unpacked.result, 0, [r.text[-300:] for r in unpacked.failures()])
        for relative, (data, read_only) in files.items():
            got = read_file(out, stored_prefix + relative)
            self.assertIsNotNone(got, relative[:80])
            self.assertEqual(got[0], data)
            self.assertEqual(got[1], WHEN)
            self.assertEqual(got[2], read_only)
        # The item path a host sees is the ordinary full path, whole.
        reported = [event.path for event in unpacked.progress if event.path]
        expected = dz.windows_path(os.path.join(out, stored_prefix, long_name)).replace("/", "\\")
        self.assertIn(expected.lower(), [p.lower() for p in reported])


class PrefixedPaths(unittest.TestCase):
    """A host may give its paths in the \\\\?\\ form, long or short: both formats pack
    and unpack through it, and the item paths it sees keep the form it gave."""

    def test_both_formats(self):
        for mode in (STANDARD, KX):
            with self.subTest(mode=mode):
                scratch = tempfile.mkdtemp(prefix="dadez-prefix-")
                try:
                    name = path_row(600, scratch)
                    source = os.path.join(scratch, "s")
                    make_file(source, name, b"deep")
                    make_file(source, "top.txt", b"top")
                    archive = os.path.join(scratch, "s.zip" if mode == STANDARD else "a.kx")
                    prefixed = lambda path: "\\\\?\\" + dz.windows_path(path)
                    run = dz.run_testhost("pack", mode, prefixed(source), prefixed(archive))
                    self.assertEqual(run.result, 0, [r.text[-300:] for r in run.failures()])
                    out = os.path.join(scratch, "o")
                    run = dz.run_testhost("unpack", mode, prefixed(archive), prefixed(out))
                    self.assertEqual(run.result, 0, [r.text[-300:] for r in run.failures()])
                    stored_prefix = "s/" if mode == STANDARD else ""
                    self.assertEqual(read_file(out, stored_prefix + name)[0], b"deep")
                    self.assertEqual(read_file(out, stored_prefix + "top.txt")[0], b"top")
                    paths = [event.path for event in run.progress if event.path]
                    self.assertTrue(paths)
                    self.assertTrue(all(path.startswith(prefixed(out)) for path in paths), paths[0][:80])
                finally:
                    remove_tree(scratch)


class ForeignArchivesWithLongNames(unittest.TestCase):
    """Archives made here by Info-ZIP zip, 7zz and Python from a tree with long
    names: Python's view of each is what the DLL writes, byte for byte."""

    def test_each_maker(self):
        makers = {
            "Info-ZIP zip": lambda tree, archive: subprocess.run(["zip", "-qr", archive, "."], cwd=tree, check=True),
            "7zz": lambda tree, archive: subprocess.run(["7zz", "a", "-tzip", "-bd", archive, "."], cwd=tree,
                                                        check=True, stdout=subprocess.DEVNULL),
            "Python": self.python_zip,
        }
        names = [name_row(270, cjk=True), name_row(1000), path_row(1000, "/tmp/dadez-foreign-xxxxxxxx")]
        for maker, make in makers.items():
            if maker != "Python" and not shutil.which("zip" if maker == "Info-ZIP zip" else "7zz"):
                continue
            with self.subTest(maker=maker):
                scratch = tempfile.mkdtemp(prefix="dadez-foreign-")
                try:
                    tree = os.path.join(scratch, "t")
                    for number, name in enumerate(names):
                        make_file(tree, name, text(4000 + number, number + 3))
                    archive = os.path.join(scratch, "a.zip")
                    make(tree, archive)
                    out = os.path.join(scratch, "o")
                    run = dz.unpack(archive, out, STANDARD)
                    self.assertEqual(run.result, 0, [r.text[-300:] for r in run.failures()])
                    with zipfile.ZipFile(archive) as z:
                        entries = [i for i in z.infolist() if not i.is_dir()]
                        self.assertEqual(len(entries), len(names))
                        for info in entries:
                            got = read_file(out, python_name(info))
                            self.assertIsNotNone(got, python_name(info)[:80])
                            self.assertEqual(got[0], z.read(info))
                finally:
                    remove_tree(scratch)

    @staticmethod
    def python_zip(tree, archive):
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            for current, _, files in os.walk(tree):
                for name in files:
                    path = os.path.join(current, name)
                    z.write(path, os.path.relpath(path, tree))


class RefusedWithTheirOwnReason(unittest.TestCase):
    """Only the system's limits refuse: each with its reason, in a record, before
    anything of the entry is written."""

    CASES = [
        ("a component over 255 characters", "a/" + "c" * 256 + "/f.txt",
         "a component of the output path is longer than 255 characters"),
        ("a path over 32,767 characters", "a/" * 16400 + "f.txt",
         "the output path is longer than 32767 characters"),
        # 100 characters, 300 bytes of UTF-8: Linux holds no component over 255 bytes.
        ("a name the file system refuses", "a/" + (CJK * 15)[:100] + ".txt", None),
    ]

    def test_each_refusal(self):
        for label, name, reason in self.CASES:
            for mode in (STANDARD, KX):
                with self.subTest(case=label, mode=mode):
                    scratch = tempfile.mkdtemp(prefix="dadez-refused-")
                    try:
                        archive = os.path.join(scratch, "a.zip")
                        entry = name.replace("/", "\\") if mode == KX else name
                        if mode == KX:
                            from test_kx_extract import kx_entry
                            with open(archive, "wb") as f:
                                f.write(dz.build_zip([kx_entry(entry, b"payload")]))
                        else:
                            with zipfile.ZipFile(archive, "w") as z:
                                z.writestr(entry, b"payload")
                        sandbox = os.path.join(scratch, "sandbox")
                        out = os.path.join(sandbox, "dest")
                        os.makedirs(out)
                        run = dz.unpack(archive, out, mode)
                        self.assertEqual(run.result, 1)
                        failures = run.failures()
                        self.assertEqual(len(failures), 1, [r.text[-300:] for r in failures])
                        if reason:
                            self.assertIn(reason, failures[0].text)
                            self.assertIn("Refused entry", failures[0].text)
                        else:
                            # The system's own reason, after the path it refused.
                            self.assertRegex(failures[0].text[-300:], r"': \S")
                        self.assertEqual(os.listdir(sandbox), ["dest"])
                        if reason:
                            self.assertEqual(os.listdir(out), [])
                        self.assertEqual([e for e in run.progress if e.stage in (1, 2)], [])
                    finally:
                        remove_tree(scratch)


if __name__ == "__main__":
    unittest.main()
