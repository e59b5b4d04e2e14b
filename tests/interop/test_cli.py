"""dadez.exe, the command-line host, driven from Linux as a user drives it.

Archives it writes are read back with independent tools (unzip, 7zz, Python's
zipfile and its raw LZMA2 decoder); archives other tools wrote are unpacked by
it, with the format guessed from the archive.
"""

import json
import locale
import lzma
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import zipfile

from dadez_interop import bin_folder, read_tree, windows_path, wine_script, write_tree

KX_PROPERTY_BYTE = 0x18  # 16 MiB dictionary

SAMPLE = {
    "README.txt": b"A small sample tree.\n",
    "empty.txt": b"",
    "docs/\u00dcberblick/Notizen f\u00fcr J\u00f6rg.txt":
        "Gr\u00fc\u00dfe aus K\u00f6ln\n".encode("utf-8"),
    "docs/\u65e5\u672c\u8a9e/\u30e1\u30e2.txt": "\u3053\u3093\u306b\u3061\u306f\n".encode("utf-8"),
    "data/2024/service.log": b"".join(b"%06d the quick brown fox jumps over the lazy dog\n" % i
                                      for i in range(20000)),
    "data/noise.bin": os.urandom(70000),
}


def wine_environment():
    """Wine turns non-ASCII Unix file names into Windows ones only in a UTF-8 locale."""
    environment = dict(os.environ)
    if "utf" not in (locale.nl_langinfo(locale.CODESET) or "").lower():
        environment["LC_ALL"] = "C.UTF-8"
    return environment


def run_cli(*arguments, timeout=600, cwd=None):
    """Runs dadez.exe with Windows-path arguments; (exit code, stdout, stderr) as text."""
    exe = os.path.join(bin_folder(), "dadez.exe")
    with tempfile.TemporaryDirectory(prefix="dadez-cli-out-") as scratch:
        out_path, err_path = os.path.join(scratch, "out"), os.path.join(scratch, "err")
        # Output through files: a pipe could be inherited by the Wine server.
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            completed = subprocess.run([wine_script(), exe, *arguments], stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=err, timeout=timeout, cwd=cwd,
                                       env=wine_environment())
        with open(out_path, "rb") as f:
            stdout = f.read().decode("utf-8")
        with open(err_path, "rb") as f:
            stderr = f.read().decode("utf-8")
    return completed.returncode, stdout, stderr


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def local_extra_field(archive_path, info):
    with open(archive_path, "rb") as f:
        f.seek(info.header_offset)
        header = f.read(30)
        name_length, extra_length = struct.unpack("<HH", header[26:30])
        f.seek(info.header_offset + 30 + name_length)
        return f.read(extra_length)


def declared_dictionary(prop):
    return (2 | (prop & 1)) << (prop // 2 + 11) if prop < 40 else 0xFFFFFFFF


def decode_kx(archive_path):
    """Every file of a KX archive, decoded with Python's own LZMA2 decoder:
    {relative path with os.sep: bytes}, and the set of folder entries."""
    files, folders = {}, set()
    with zipfile.ZipFile(archive_path, metadata_encoding="utf-8") as archive:
        for info in archive.infolist():
            name = info.filename.replace("\\", os.sep)
            if info.filename.endswith("\\"):
                folders.add(name.rstrip(os.sep))
                continue
            assert info.compress_type == zipfile.ZIP_STORED, info.filename
            size_text = local_extra_field(archive_path, info)
            assert size_text.endswith(b"\0") and size_text[:-1].isdigit(), size_text
            data = archive.read(info)
            decoder = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=[
                {"id": lzma.FILTER_LZMA2, "dict_size": declared_dictionary(data[0])}])
            decoded = decoder.decompress(data[1:])
            assert decoder.eof, info.filename
            assert len(decoded) == int(size_text[:-1]), info.filename
            files[name] = decoded
    return files, folders


def write_python_kx(archive_path, files):
    """A KX archive made without dadez: stored entries, property byte, raw LZMA2
    from liblzma, and the size text as the local extra field."""
    with zipfile.ZipFile(archive_path, "w") as archive:
        for name, data in files.items():
            stream = lzma.compress(data, format=lzma.FORMAT_RAW,
                                   filters=[{"id": lzma.FILTER_LZMA2, "dict_size": 1 << 24}])
            info = zipfile.ZipInfo(name.replace(os.sep, "\\"), date_time=(2021, 6, 1, 12, 0, 0))
            info.compress_type = zipfile.ZIP_STORED
            info.extra = str(len(data)).encode("ascii") + b"\0"
            archive.writestr(info, bytes([KX_PROPERTY_BYTE]) + stream)


def linux_path_of(windows):
    """Where a Windows path of the build's Wine prefix lies on Linux (C: is the
    prefix's drive_c, Z: the root), matching each component as Wine does,
    whatever its case."""
    prefix = os.environ.get("DADEZ_WINEPREFIX") or os.path.join(os.path.dirname(bin_folder()), "wine")
    drive, rest = windows[0].upper(), windows[3:]
    path = os.path.join(prefix, "drive_c") if drive == "C" else "/"
    for part in [p for p in rest.split("\\") if p]:
        names = os.listdir(path) if os.path.isdir(path) else []
        path = os.path.join(path, next((n for n in names if n.lower() == part.lower()), part))
    return path


def wrapper_run(work, *arguments, **variables):
    """Runs ./dadez (the Linux wrapper) in `work`, with more environment
    variables if given: (exit code, stdout, stderr)."""
    wrapper = os.path.join(os.path.dirname(__file__), "..", "..", "dadez")
    environment = dict(os.environ, DADEZ_BUILD_DIR=os.path.dirname(bin_folder()), DADEZ_NO_SETUP="1", **variables)
    with tempfile.TemporaryDirectory(prefix="dadez-wrapper-out-") as scratch:
        out_path, err_path = os.path.join(scratch, "out"), os.path.join(scratch, "err")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            code = subprocess.run(["bash", wrapper, *arguments], cwd=work, env=environment,
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=600).returncode
        return code, read_text(out_path), read_text(err_path)


def central_sizes(archive_path):
    """{entry name: compressed size} read from the central directory by hand
    (Python's reader refuses the KX size text as an extra field)."""
    with open(archive_path, "rb") as f:
        data = f.read()
    end = data.rfind(b"PK\x05\x06")
    count, _, offset = struct.unpack("<HII", data[end + 10:end + 20])
    sizes = {}
    for _ in range(count):
        compressed, _, name_length, extra_length, comment_length = struct.unpack("<IIHHH", data[offset + 20:offset + 34])
        sizes[data[offset + 46:offset + 46 + name_length].decode("utf-8")] = compressed
        offset += 46 + name_length + extra_length + comment_length
    return sizes


def damage_crc(archive_path, name):
    """Flips a bit of an entry's CRC-32 in both its headers."""
    with zipfile.ZipFile(archive_path) as z:
        info = z.getinfo(name)
    with open(archive_path, "r+b") as f:
        data = bytearray(f.read())
        data[info.header_offset + 14] ^= 1
        # The central header of the entry: the one whose local header offset it is.
        at = data.find(b"PK\x01\x02")
        while at >= 0:
            if struct.unpack("<I", data[at + 42:at + 46])[0] == info.header_offset:
                data[at + 16] ^= 1
                break
            at = data.find(b"PK\x01\x02", at + 4)
        f.seek(0)
        f.write(data)


SUMMARY = re.compile(r"^(stopped: )?(packed|unpacked|tested) (\d+) files?(, (\d+) folders?)?( \(.*\))?: "
                     r".+ in, .+ out, ratio .+, .+ s(?: -> (.+))?$", re.M)


class CliTestCase(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="dadez-cli-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def sample(self, files=SAMPLE, name="sample"):
        write_tree(self.path(name), files)
        return self.path(name)

    def assertRun(self, expected_code, *arguments):
        code, stdout, stderr = run_cli(*arguments)
        self.assertEqual(code, expected_code, f"dadez {' '.join(arguments)}\n{stdout}\n{stderr}")
        return stdout, stderr


class RoundTrips(CliTestCase):
    def test_standard_archive_beside_the_folder_read_by_other_tools_and_unpacked(self):
        source = self.sample()
        stdout, stderr = self.assertRun(0, "pack", "--format", "zip", windows_path(source))
        archive = self.path("sample.zip")
        self.assertEqual(SUMMARY.search(stdout).group(7), windows_path(archive))
        self.assertEqual(subprocess.run(["unzip", "-tqq", archive], capture_output=True).returncode, 0)
        with zipfile.ZipFile(archive, metadata_encoding="utf-8") as z:
            names = {info.filename for info in z.infolist()}
        self.assertIn("sample\\docs\\\u00dcberblick\\Notizen f\u00fcr J\u00f6rg.txt", names)

        # Every entry lies in sample\, which goes beside the archive: there
        # it meets the source folder itself, and is refused.
        _, stderr = self.assertRun(2, "unpack", windows_path(archive))
        # Said as the default place taken, with the way to choose another.
        self.assertIn("the default destination " + windows_path(source) + " is taken by a folder of that name", stderr)
        self.assertIn("give FOLDER to unpack elsewhere (dadez unpack " + windows_path(archive) + " FOLDER)", stderr)
        os.rename(source, self.path("original"))
        stdout, stderr = self.assertRun(0, "unpack", windows_path(archive))  # format and folder guessed
        self.assertIn("(zip, detected", stderr)
        self.assertEqual(SUMMARY.search(stdout).group(7), windows_path(source))
        self.assertEqual(read_tree(source)[0], SAMPLE)  # sample\..., not sample\sample\...

    def test_kx_archive_decoded_by_python_and_unpacked(self):
        source = self.sample()
        archive = self.path("out", "sample.kx")
        os.makedirs(self.path("out"))
        stdout, _ = self.assertRun(0, "pack", windows_path(source), windows_path(archive))  # .kx means kx
        match = SUMMARY.search(stdout)
        self.assertEqual((match.group(2), match.group(3)), ("packed", str(len(SAMPLE))))
        self.assertEqual(subprocess.run(["7zz", "t", archive], capture_output=True).returncode, 0)
        files, folders = decode_kx(archive)
        self.assertEqual(files, SAMPLE)
        self.assertIn(os.path.join("docs", "\u65e5\u672c\u8a9e"), folders)

        destination = self.path("restored")
        stdout, stderr = self.assertRun(0, "unpack", windows_path(archive), windows_path(destination))
        self.assertIn("(kx, detected", stderr)
        self.assertEqual(read_tree(destination)[0], SAMPLE)
        match = SUMMARY.search(stdout)
        self.assertEqual((match.group(2), match.group(3)), ("unpacked", str(len(SAMPLE))))

    def test_default_kx_archive_and_relative_paths_through_the_wrapper(self):
        self.sample(name="tree.v2")
        wrapper = os.path.join(os.path.dirname(__file__), "..", "..", "dadez")
        environment = dict(os.environ, DADEZ_BUILD_DIR=os.path.dirname(bin_folder()), DADEZ_NO_SETUP="1")
        with open(self.path("log"), "wb") as log:
            for arguments in (["pack", "--format", "kx", "tree.v2/"], ["unpack", "tree.v2.kx", "back"]):
                code = subprocess.run(["bash", wrapper, *arguments], cwd=self.work, env=environment,
                                      stdin=subprocess.DEVNULL, stdout=log, stderr=log, timeout=600).returncode
                self.assertEqual(code, 0, read_text(self.path("log")))
        self.assertTrue(os.path.isfile(self.path("tree.v2.kx")))  # FOLDER.kx beside the folder
        self.assertEqual(read_tree(self.path("back"))[0], SAMPLE)


class FormatGuessing(CliTestCase):
    FILES = {"a.txt": b"alpha\n" * 100, "sub/b.txt": b"beta\n" * 50}

    def unpacked_as(self, archive, name):
        destination = self.path(name)
        stdout, stderr = self.assertRun(0, "unpack", windows_path(archive), windows_path(destination))
        self.assertEqual(read_tree(destination)[0], self.FILES)
        return re.search(r"\((zip|kx), detected", stderr).group(1)

    def test_archives_of_other_tools(self):
        source = self.sample(self.FILES, "src")
        # Info-ZIP, deflated and stored (stored entries carry tagged extra fields, not size texts).
        for flags, name in ((["-r"], "deflated.zip"), (["-r", "-0"], "stored.zip")):
            subprocess.run(["zip", "-q", *flags, self.path(name), "."], cwd=source, check=True)
            self.assertEqual(self.unpacked_as(self.path(name), name + ".out"), "zip", name)
        # Python's zipfile, stored without any extra field.
        plain = self.path("plain.zip")
        with zipfile.ZipFile(plain, "w") as z:
            for name, data in self.FILES.items():
                z.writestr(name, data)
        self.assertEqual(self.unpacked_as(plain, "plain.out"), "zip")
        # A KX archive written by Python alone, with liblzma's LZMA2.
        foreign_kx = self.path("python.kx")
        write_python_kx(foreign_kx, self.FILES)
        self.assertEqual(self.unpacked_as(foreign_kx, "python.out"), "kx")

    def test_our_own_archives_of_both_formats(self):
        source = self.sample(self.FILES, "src")
        self.assertRun(0, "pack", "--format", "kx", windows_path(source), windows_path(self.path("own.zip")))
        self.assertEqual(self.unpacked_as(self.path("own.zip"), "kx.out"), "kx")  # the name does not decide
        self.assertRun(0, "pack", windows_path(source))
        destination = self.path("zip.out")
        _, stderr = self.assertRun(0, "unpack", windows_path(self.path("src.zip")), windows_path(destination))
        self.assertIn("(zip, detected", stderr)
        self.assertEqual(read_tree(os.path.join(destination, "src"))[0], self.FILES)

    def test_a_format_that_contradicts_the_archive_is_warned_about(self):
        foreign_kx = self.path("python.kx")
        write_python_kx(foreign_kx, self.FILES)
        # As a standard archive, the entries come out as their stored LZMA2 data.
        _, stderr = self.assertRun(0, "unpack", "--format", "zip", windows_path(foreign_kx),
                                   windows_path(self.path("raw")))
        self.assertIn("warning: the archive looks like a KX archive", stderr)
        self.assertEqual(read_tree(self.path("raw"))[0]["a.txt"][0], KX_PROPERTY_BYTE)

    def test_files_that_are_not_archives_fail(self):
        with open(self.path("notes.txt"), "wb") as f:
            f.write(b"not an archive\n" * 10)
        _, stderr = self.assertRun(1, "unpack", windows_path(self.path("notes.txt")))
        self.assertIn("not a ZIP archive", stderr)
        self.assertFalse(os.path.exists(self.path("notes")))


class Skipping(CliTestCase):
    FILES = {
        "keep.txt": b"keep\n",
        "scratch.tmp": b"temporary\n",
        os.path.join("deep", "more", "x.TMP"): b"temporary too\n",
        os.path.join("cache", "blob.bin"): b"cached\n",
        os.path.join("src", "cache", "inner.txt"): b"cached deeper\n",
        os.path.join("src", "main.c"): b"int main(void) { return 0; }\n",
    }
    KEPT = {"keep.txt", os.path.join("src", "main.c")}

    def test_skip_when_packing_both_formats(self):
        source = self.sample(self.FILES, "tree")
        archive = self.path("tree.kx")
        stdout, stderr = self.assertRun(0, "pack", "--skip", "*.tmp", "--skip=cache",
                                        windows_path(source), windows_path(archive))
        self.assertEqual(set(decode_kx(archive)[0]), self.KEPT)
        self.assertIn("(4 skipped)", stdout)
        self.assertIn("  skipping scratch.tmp", stderr)
        self.assertIn("  skipping " + "deep\\more\\x.TMP", stderr)

        self.assertRun(0, "pack", "--format", "zip", "--skip", "*.tmp", "--skip", "cache", windows_path(source))
        with zipfile.ZipFile(self.path("tree.zip")) as z:
            self.assertEqual({n.replace("\\", os.sep) for n in z.namelist()},
                             {os.path.join("tree", k) for k in self.KEPT})

    def test_skip_when_unpacking(self):
        source = self.sample(self.FILES, "tree")
        archive = self.path("tree.kx")
        self.assertRun(0, "pack", windows_path(source), windows_path(archive))
        destination = self.path("out")
        stdout, _ = self.assertRun(0, "unpack", "--skip", "*.tmp", "--skip", "src\\cache",
                                   windows_path(archive), windows_path(destination))
        files = set(read_tree(destination)[0])
        self.assertEqual(files, set(self.FILES) - {"scratch.tmp", os.path.join("deep", "more", "x.TMP"),
                                                   os.path.join("src", "cache", "inner.txt")})
        self.assertRegex(stdout, r"\(\d+ skipped\)")


class ExitCodesAndOutput(CliTestCase):
    def test_bad_usage_gives_2_with_a_reason(self):
        source = self.sample({"a.txt": b"a"}, "tree")
        with open(self.path("tree.kx"), "wb") as f:
            f.write(b"existing")
        with open(self.path("tree.zip"), "wb") as f:
            f.write(b"in the way")
        os.makedirs(self.path("full"))
        with open(self.path("full", "x"), "wb") as f:
            f.write(b"x")
        cases = [
            ([], "no command given"),
            (["pack"], "pack needs a FOLDER"),
            (["pack", "--colour", windows_path(source)], "unknown option"),
            (["pack", "--format", "rar", windows_path(source)], "unknown format"),
            (["pack", windows_path(self.path("missing"))], "no such folder"),
            (["pack", "--format", "kx", windows_path(source)], "exists; use --force"),
            (["pack", "--format", "kx", windows_path(source), windows_path(self.path("tree", "in.kx"))],
             "inside the folder"),
            (["unpack", windows_path(self.path("missing.kx"))], "no such archive"),
            (["unpack", windows_path(self.path("tree.kx")), windows_path(self.path("full"))], "not empty"),
            # A file where a folder belongs, and the other way round, said as such.
            (["pack", windows_path(self.path("tree.kx"))],
             windows_path(self.path("tree.kx")) + " is a file, not a folder: pack takes a FOLDER"),
            (["unpack", windows_path(source)], windows_path(source) + " is a folder, not an archive"),
            (["list", windows_path(source)], "is a folder, not an archive"),
            # Without --format, an ARCHIVE says its format by .zip or .kx.
            (["pack", windows_path(source), windows_path(self.path("tree.tar"))],
             "an archive's name ends in .zip (the standard format) or .kx (the KX format); add --format kx"),
            (["pack", windows_path(source), windows_path(self.path("tree.v2"))], "add --format kx"),
            # An ARCHIVE ending in a separator names a folder, which must exist.
            (["pack", windows_path(source), windows_path(self.path("nowhere")) + "\\"], "no such folder"),
            (["pack", "--only", "a", windows_path(source)], "--only belongs to 'unpack' and 'list'"),
            # The archive's folder is looked at before the walk: one line, no per-file lines.
            (["pack", windows_path(source), windows_path(self.path("no-such-folder", "tree.kx"))],
             "cannot write the archive " + windows_path(self.path("no-such-folder", "tree.kx")) +
             ": its folder " + windows_path(self.path("no-such-folder")) + " does not exist"),
        ]
        for arguments, reason in cases:
            code, stdout, stderr = run_cli(*arguments)
            self.assertEqual(code, 2, f"{arguments}: {stderr}")
            self.assertIn(reason, stderr, arguments)
        with open(self.path("tree.kx"), "rb") as f:
            self.assertEqual(f.read(), b"existing")  # nothing was overwritten
        self.assertEqual(os.listdir(self.path("full")), ["x"])
        self.assertEqual(sorted(os.listdir(self.work)), ["full", "tree", "tree.kx", "tree.zip"])

    def test_an_archive_named_by_its_folder_goes_in_it_named_after_the_folder(self):
        source = self.sample({"a.txt": b"alpha"}, "tree.v2")
        os.makedirs(self.path("out"))
        self.assertRun(0, "pack", windows_path(source), windows_path(self.path("out")) + "\\")
        self.assertEqual(decode_kx(self.path("out", "tree.v2.kx"))[0], {"a.txt": b"alpha"})  # a folder means kx
        _, stderr = self.assertRun(2, "pack", windows_path(source), windows_path(self.path("out")))  # no separator
        self.assertIn(windows_path(self.path("out", "tree.v2.kx")) + " exists; use --force", stderr)
        # A zip archive may name the folder it is written in anyway: the one beside FOLDER.
        self.assertRun(0, "pack", "--format", "zip", windows_path(source), windows_path(self.work) + "\\")
        with zipfile.ZipFile(self.path("tree.zip")) as z:
            self.assertEqual(z.namelist(), ["tree.v2\\a.txt"])
        # With --format, any name is the user's choice.
        self.assertRun(0, "pack", "--format", "kx", windows_path(source), windows_path(self.path("tree.tar")))
        self.assertEqual(decode_kx(self.path("tree.tar"))[0], {"a.txt": b"alpha"})

    def test_force_replaces_an_archive(self):
        source = self.sample({"a.txt": b"alpha"}, "tree")
        with open(self.path("tree.kx"), "wb") as f:
            f.write(b"old")
        self.assertRun(0, "pack", "--force", "--format", "kx", windows_path(source))
        self.assertEqual(decode_kx(self.path("tree.kx"))[0], {"a.txt": b"alpha"})

    def test_help_and_version(self):
        stdout, _ = self.assertRun(0, "--help")
        self.assertIn("usage: dadez pack", stdout)
        self.assertIn("beside the folder", stdout)
        stdout, _ = self.assertRun(0, "--version")
        self.assertRegex(stdout, r"^dadez \d+\.\d+\.\d+\n")
        # Both files' VERSIONINFO resources, read back through the version API.
        self.assertRegex(stdout, r"\ndadez\.exe \d+\.\d+\.\d+\.\d+ \(")
        self.assertRegex(stdout, r"\ndadez\.dll \d+\.\d+\.\d+\.\d+ \(")

    def test_library_failures_give_1_and_are_shown_with_their_level(self):
        # A stored entry without a size text, unpacked as KX: the extractor refuses it.
        archive = self.path("broken.kx")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("\u00e4rger.txt", b"no size text")
        destination = self.path("out")
        code, stdout, stderr = run_cli("unpack", "--format", "kx", windows_path(archive), windows_path(destination))
        self.assertEqual(code, 1, stderr)
        # The record's wide %s argument, formatted: the output path with its non-ASCII name.
        self.assertIn("error[50] KXUnzipHandler: Failed to get extra local size for file "
                      + windows_path(os.path.join(destination, "\u00e4rger.txt")), stderr)
        # The command line's own word on what the record means.
        self.assertIn(f"dadez: {windows_path(archive)} is not a KX archive (its file entries are not all stored "
                      f"with a size text); --format zip reads it", stderr)
        self.assertIn("unpacking failed", stderr)

    def test_plain_output_when_not_a_terminal_and_quiet_and_verbose(self):
        source = self.sample({"a.txt": b"a" * 1000, os.path.join("d", "b.txt"): b"b"}, "tree")
        stdout, stderr = self.assertRun(0, "pack", "--format", "kx", windows_path(source))
        self.assertNotIn("\r", stderr)  # no bar: one line per item
        self.assertEqual(sorted(line for line in stderr.splitlines() if line.startswith("  adding ")),
                         ["  adding a.txt", "  adding d\\b.txt"])
        self.assertEqual(len(SUMMARY.findall(stdout)), 1)
        # Names as the archive holds them: a standard archive's begin with the folder's.
        _, stderr = self.assertRun(0, "pack", windows_path(source))
        self.assertEqual(sorted(line for line in stderr.splitlines() if line.startswith("  adding ")),
                         ["  adding tree\\a.txt", "  adding tree\\d\\b.txt"])

        stdout, stderr = self.assertRun(0, "pack", "-q", "--force", "--format", "kx", windows_path(source))
        self.assertEqual((stdout, stderr), ("", ""))

        _, stderr = self.assertRun(0, "pack", "--verbose", "--force", "--format", "kx", windows_path(source))
        self.assertRegex(stderr, r"trace\[30\] DAdezHandler: Found file a\.txt inside directory ")
        # Under one heading that says whose trace it is, above the first record.
        lines = stderr.splitlines()
        first = next(i for i, line in enumerate(lines) if line.startswith("trace["))
        self.assertEqual(lines[first - 1],
                         "dadez: the trace of dadez.dll follows (its level-30 records, for --verbose):")
        self.assertEqual(stderr.count("the trace of dadez.dll follows"), 1)


class ListAndTest(CliTestCase):
    FILES = {"a.txt": b"alpha\n" * 300, os.path.join("sub", "b.bin"): os.urandom(5000),
             os.path.join("sub", "\u00e9t\u00e9.txt"): "\u00e9t\u00e9\n".encode("utf-8")}

    def archives(self):
        """The same tree as Info-ZIP, 7-Zip, Python and dadez (both formats) write it."""
        source = self.sample(self.FILES, "src")
        made = {}
        subprocess.run(["zip", "-qr", self.path("infozip.zip"), "."], cwd=source, check=True)
        made["infozip.zip"] = "zip"
        subprocess.run(["7zz", "a", "-tzip", "-bso0", "-bsp0", self.path("7zip.zip"), "."], cwd=source, check=True)
        made["7zip.zip"] = "zip"
        with zipfile.ZipFile(self.path("python.zip"), "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in self.FILES.items():
                z.writestr(name.replace(os.sep, "/"), data)
        made["python.zip"] = "zip"
        write_python_kx(self.path("python.kx"), self.FILES)
        made["python.kx"] = "kx"
        self.assertRun(0, "pack", "--format", "kx", windows_path(source), windows_path(self.path("ours.kx")))
        made["ours.kx"] = "kx"
        self.assertRun(0, "pack", "--format", "zip", windows_path(source))
        made["src.zip"] = "zip"
        return made

    @staticmethod
    def wanted(name):
        # A standard archive of ours names its entries after the folder.
        return name.replace("\\", "/").split("/", 1)[1] if name.startswith("src\\") else name.replace("\\", "/")

    def test_list_shows_every_entry_with_its_sizes_and_the_format_found(self):
        for archive, format_found in self.archives().items():
            with self.subTest(archive=archive):
                stdout, _ = self.assertRun(0, "list", windows_path(self.path(archive)))
                lines = stdout.splitlines()
                self.assertIn("KX archive (detected)" if format_found == "kx" else "standard archive (detected)",
                              lines[0])
                self.assertTrue(lines[1].startswith("date       time      attr"))
                listed = {}
                for line in lines[2:-1]:
                    match = re.match(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  ([D.][R.][H.][S.][A.]) +(\d+) +(\d+)  "
                                     r"(?:stored|deflate|lzma2|-) +(?:[0-9a-f]{8}|-) +(.+)$", line)
                    self.assertIsNotNone(match, line)
                    if not match.group(1).startswith("D"):
                        listed[self.wanted(match.group(4))] = int(match.group(2))
                self.assertEqual(listed, {n.replace(os.sep, "/"): len(d) for n, d in self.FILES.items()})
                self.assertIn("3 files", lines[-1])
                self.assertIn(str(sum(len(d) for d in self.FILES.values())), lines[-1])

                stdout, _ = self.assertRun(0, "list", "--json", windows_path(self.path(archive)))
                objects = [json.loads(line) for line in stdout.splitlines()]
                self.assertEqual(objects[0]["format"], format_found)
                self.assertEqual(objects[0]["files"], 3)
                entries = {self.wanted(o["name"]): o for o in objects[1:-1] if not o["folder"]}
                self.assertEqual({n: o["size"] for n, o in entries.items()},
                                 {n.replace(os.sep, "/"): len(d) for n, d in self.FILES.items()})
                packed = {self.wanted(name): size for name, size in central_sizes(self.path(archive)).items()
                          if not name.endswith(("/", "\\"))}
                self.assertEqual({n: o["packed"] for n, o in entries.items()}, packed)
                self.assertEqual(objects[-1]["totals"]["files"], 3)

    def test_test_checks_every_archive_and_leaves_nothing_behind(self):
        for archive in self.archives():
            with self.subTest(archive=archive):
                before = sorted(os.listdir(self.work))
                stdout, stderr = self.assertRun(0, "test", windows_path(self.path(archive)))
                match = SUMMARY.search(stdout)
                self.assertEqual((match.group(2), match.group(3)), ("tested", "3"), stdout)
                # Through the testing export: no folder anywhere, nothing beside the archive.
                self.assertNotIn("dadez-test-", stderr)
                self.assertEqual(sorted(os.listdir(self.work)), before)
                # The trial extraction, asked for, unpacks into a temporary folder and removes it.
                stdout, stderr = self.assertRun(0, "test", "--extract", windows_path(self.path(archive)))
                match = SUMMARY.search(stdout)
                self.assertEqual((match.group(2), match.group(3)), ("tested", "3"), stdout)
                folder = re.search(r" in (C:\\.+dadez-test-[0-9-]+)$", stderr, re.M).group(1)
                self.assertFalse(os.path.exists(linux_path_of(folder)), folder)

    def test_test_names_the_failing_entry_with_the_librarys_record(self):
        archive = self.path("damaged.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("first.txt", b"one\n" * 1000)
            z.writestr("second.txt", b"two\n" * 1000)
            z.writestr("third.txt", b"three\n" * 1000)
        damage_crc(archive, "second.txt")
        code, stdout, stderr = run_cli("test", windows_path(archive))
        self.assertEqual(code, 1, stderr)
        self.assertRegex(stderr, r"error\[50\] UnzipHandler: Corrupt data in file '[^']*second\.txt'")
        self.assertIn("test failed", stderr)
        # The summary counts the one entry that came through, and the one that did not.
        self.assertRegex(stdout, r"^tested 1 file, 0 folders \(1 failed, 1 never reached\): .* s$")
        self.assertFalse(os.path.exists(self.path("damaged")))
        # The trial extraction finds the same entry, and leaves no folder behind.
        code, stdout, stderr = run_cli("test", "--extract", windows_path(archive))
        self.assertEqual(code, 1, stderr)
        self.assertRegex(stderr, r"error\[50\] UnzipHandler: Corrupt data in file '[^']*second\.txt'")
        self.assertRegex(stdout, r"^tested 1 file, 0 folders \(1 failed, 1 never reached\): .* s$")
        folder = re.search(r" in (C:\\.+dadez-test-[0-9-]+)$", stderr, re.M).group(1)
        self.assertFalse(os.path.exists(linux_path_of(folder)))

    def test_ctrl_c_during_a_test_removes_its_folder(self):
        files = {f"f{i:03}.txt": os.urandom(30000).hex().encode() for i in range(200)}
        source = self.sample(files, "many")
        archive = self.path("many.kx")
        self.assertRun(0, "pack", windows_path(source), windows_path(archive))
        exe = os.path.join(bin_folder(), "dadez.exe")
        with open(self.path("out"), "wb") as out, open(self.path("err"), "wb") as err:
            process = subprocess.Popen([wine_script(), exe, "test", "--extract", windows_path(archive)],
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=wine_environment())
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline and process.poll() is None:
                with open(self.path("err"), "rb") as f:
                    if f.read().count(b"  testing ") >= 3:
                        break
                time.sleep(0.05)
            for _ in range(3):  # more presses than a pack takes: test still cleans up
                process.send_signal(signal.SIGINT)
                time.sleep(0.2)
            code = process.wait(timeout=300)
        stderr = read_text(self.path("err"))
        self.assertEqual(code, 130, stderr)
        folder = re.search(r" in (C:\\.+dadez-test-[0-9-]+)$", stderr, re.M).group(1)
        self.assertFalse(os.path.exists(linux_path_of(folder)), folder)


class EmptyArchives(CliTestCase):
    def test_a_valid_archive_without_entries_has_nothing_to_unpack(self):
        # The library refuses such an archive with "Failed to get file count."
        # (tests/host/empty_archive_test); the command line reads it through
        # the listing, which tells a whole empty archive from a damaged one.
        python_empty = self.path("empty.zip")
        zipfile.ZipFile(python_empty, "w").close()
        os.makedirs(self.path("nothing"))
        self.assertRun(0, "pack", "--format", "kx", windows_path(self.path("nothing")),
                       windows_path(self.path("ours.kx")))
        self.assertRun(0, "pack", windows_path(self.path("nothing")))
        for archive in (python_empty, self.path("ours.kx"), self.path("nothing.zip")):
            self.assertEqual(os.path.getsize(archive), 22)
            for format_name in ("zip", "kx"):
                with self.subTest(archive=archive, format=format_name):
                    destination = self.path("out-" + format_name)
                    for command in (["unpack", "--format", format_name, windows_path(archive),
                                     windows_path(destination)],
                                    ["test", "--format", format_name, windows_path(archive)]):
                        code, stdout, stderr = run_cli(*command)
                        self.assertEqual(code, 0, stderr)
                        self.assertIn("empty archive: nothing to unpack", stdout)
                        self.assertEqual(stderr, "")
                    self.assertFalse(os.path.exists(destination))
            stdout, _ = self.assertRun(0, "list", windows_path(archive))
            self.assertIn("0 files, 0 folders", stdout)

    def test_a_damaged_end_record_is_no_empty_archive(self):
        # The container opens it through a ZIP64 locator and counts no
        # entries, but its own end record is cut short: listing, testing and
        # unpacking all refuse it.
        zip64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 0, 0, 0, 0)
        locator = struct.pack("<IIQI", 0x07064B50, 0, 0, 1)
        with open(self.path("cut.zip"), "wb") as f:
            f.write(zip64 + locator + b"PK\x05\x06\0\0")
        for command in (["list"], ["test"], ["unpack"]):
            with self.subTest(command=command[0]):
                code, stdout, stderr = run_cli(*command, windows_path(self.path("cut.zip")))
                self.assertEqual(code, 1, stdout + stderr)
                self.assertIn("Failed to get file count.", stderr)
                self.assertNotIn("nothing to unpack", stdout)
        self.assertFalse(os.path.exists(self.path("cut")))

    def test_a_cut_download_is_said_to_be_cut_short(self):
        with zipfile.ZipFile(self.path("whole.zip"), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("a.txt", os.urandom(20000))
            z.writestr("b.txt", b"b" * 1000)
        with open(self.path("whole.zip"), "rb") as f:
            data = f.read()
        with open(self.path("cut.zip"), "wb") as f:
            f.write(data[:len(data) // 2])
        for command in ("list", "test", "unpack"):
            with self.subTest(command=command):
                code, _, stderr = run_cli(command, windows_path(self.path("cut.zip")))
                self.assertEqual(code, 1, stderr)
                self.assertIn("seems cut short", stderr)
                self.assertNotIn("not a ZIP archive", stderr)

    def test_22_bytes_that_are_no_end_record_are_no_archive(self):
        with open(self.path("fake.zip"), "wb") as f:
            f.write(b"PK\x05\x06" + b"\x01" * 18)
        _, stderr = self.assertRun(1, "unpack", windows_path(self.path("fake.zip")), windows_path(self.path("o")))
        # The reason in the archive's own terms, as the extractors give it.
        self.assertIn("its end record names disk 257", stderr)
        self.assertFalse(os.path.exists(self.path("o")))


class HonestResults(CliTestCase):
    def test_files_past_max_path_are_packed_listed_tested_and_unpacked(self):
        deep = os.path.join(*[f"folder-with-a-long-name-{i:02}" for i in range(12)])
        long_name = os.path.join("a", "n" * 240 + ".txt")  # its own path is past MAX_PATH
        files = {"top.txt": b"top\n", os.path.join("a", "mid.txt"): b"mid\n", long_name: b"long\n",
                 os.path.join(deep, "end.txt"): b"end\n", os.path.join(deep, "more", "end2.txt"): b"end2\n"}
        source = self.sample(files, "tree")
        for format_name in ("kx", "zip"):
            with self.subTest(format=format_name):
                archive = self.path("tree." + format_name)
                code, stdout, stderr = run_cli("pack", "--format", format_name, windows_path(source),
                                               *([windows_path(archive)] if format_name == "kx" else []))
                self.assertEqual(code, 0, stdout + stderr)
                self.assertNotIn("not packed", stderr)
                self.assertRegex(stdout, r"^packed 5 files")
                with zipfile.ZipFile(archive) as z:  # a sound archive, every name whole
                    self.assertIsNone(z.testzip())
                    stored = [n for n in (i.filename.replace("\\", "/") for i in z.infolist()) if not n.endswith("/")]
                self.assertEqual(len(stored), len(files), stored)
                for name in files:
                    self.assertTrue(any(s.endswith(name.replace(os.sep, "/")) for s in stored), name)
                code, stdout, stderr = run_cli("list", windows_path(archive))
                self.assertEqual(code, 0, stdout + stderr)
                for name in files:
                    self.assertIn(name.replace(os.sep, "\\"), stdout.replace("/", "\\"))
                code, stdout, stderr = run_cli("test", windows_path(archive))
                self.assertEqual(code, 0, stdout + stderr)
                out = self.path("out-" + format_name)
                code, stdout, stderr = run_cli("unpack", windows_path(archive), windows_path(out))
                self.assertEqual(code, 0, stdout + stderr)
                top = os.path.join(out, "tree") if os.path.isdir(os.path.join(out, "tree")) else out
                for name, data in files.items():
                    with open(os.path.join(top, name), "rb") as f:
                        self.assertEqual(f.read(), data, name)
                os.remove(archive)

    def test_links_that_fan_out_are_walked_once_by_the_survey_as_by_the_library(self):
        # Each level holds two links to the next: 2^10 ways down, ten folders.
        levels = 10
        tree = self.path("tree")
        os.makedirs(tree)
        for i in range(levels + 1):
            level = self.path("levels", f"d{i}")
            os.makedirs(level)
            with open(os.path.join(level, f"f{i}.txt"), "wb") as f:
                f.write(b"level %d\n" % i)
            if i < levels:
                for name in ("a", "b"):
                    os.symlink(f"../d{i + 1}", os.path.join(level, name))
        os.symlink("../levels/d0", os.path.join(tree, "top"))
        for format_name in ("kx", "zip"):
            with self.subTest(format=format_name):
                archive = self.path("tree." + format_name)
                code, stdout, stderr = run_cli("pack", "--format", format_name, windows_path(tree),
                                               *([windows_path(archive)] if format_name == "kx" else []))
                # Every folder once, the other links named as warnings: the
                # survey finds no file that the library did not pack.
                self.assertIn(code, (0, 1), stdout + stderr)
                self.assertNotIn("not packed", stderr)
                self.assertEqual(len(re.findall(r"it is a link to a folder already packed as", stderr)), levels)
                self.assertRegex(stdout, rf"^packed {levels + 1} files:")
                os.remove(archive)

    def test_an_entry_that_fails_is_not_counted_as_unpacked(self):
        archive = self.path("damaged.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("first.txt", b"one\n" * 1000)
            z.writestr("second.txt", b"two\n" * 1000)
            z.writestr("third.txt", b"three\n" * 1000)
        damage_crc(archive, "second.txt")
        # Two entries on one file: the second is refused before its first report.
        with zipfile.ZipFile(self.path("clash.zip"), "w") as z:
            z.writestr("first.txt", b"one")
            z.writestr("Readme.txt", b"two")
            z.writestr("README.TXT", b"three")
            z.writestr("last.txt", b"four")
        cases = [  # archive, the entry named as failed, the summary
            ("damaged.zip", "second.txt", r"^unpacked 1 file, 0 folders \(1 failed, 1 never reached\)"),
            ("clash.zip", "README.TXT", r"^unpacked 2 files, 0 folders \(1 failed, 1 never reached\)"),
        ]
        for name, failed, summary in cases:
            code, stdout, stderr = run_cli("unpack", windows_path(self.path(name)),
                                           windows_path(self.path("out-" + name)))
            self.assertEqual(code, 1, stderr)
            self.assertIn("not extracted: " + failed, stderr)
            self.assertRegex(stdout, summary)

    def test_an_archive_inside_the_folder_is_refused_through_a_link_or_a_long_prefix(self):
        source = self.sample({"a.txt": b"a"}, "tree")
        os.symlink(source, self.path("link"))
        cases = [
            [windows_path(source), "\\\\?\\" + windows_path(self.path("tree", "in.kx"))],
            [windows_path(source), windows_path(self.path("link", "in.kx"))],
            [windows_path(self.path("link")), windows_path(self.path("tree", "sub", "in.kx"))],
        ]
        for arguments in cases:
            with self.subTest(arguments=arguments):
                code, _, stderr = run_cli("pack", "--format", "kx", *arguments)
                self.assertEqual(code, 2, stderr)
                self.assertIn("would lie inside the folder it packs", stderr)
        self.assertEqual(sorted(os.listdir(source)), ["a.txt"])

    def test_force_puts_the_old_archive_back_when_the_pack_is_stopped(self):
        files = {f"f{i:03}.txt": os.urandom(45000).hex().encode() for i in range(250)}
        source = self.sample(files, "many")
        archive = self.path("many.kx")
        with open(archive, "wb") as f:
            f.write(b"the previous archive")
        exe = os.path.join(bin_folder(), "dadez.exe")
        with open(self.path("out"), "wb") as out, open(self.path("err"), "wb") as err:
            process = subprocess.Popen([wine_script(), exe, "pack", "--force", windows_path(source),
                                        windows_path(archive)],
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=wine_environment())
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline and process.poll() is None:
                with open(self.path("err"), "rb") as f:
                    if f.read().count(b"  adding ") >= 3:
                        break
                time.sleep(0.05)
            # While packing, the old archive waits beside its place.
            self.assertTrue(os.path.isfile(archive + ".dadez-old"))
            process.send_signal(signal.SIGINT)
            code = process.wait(timeout=300)
        stdout, stderr = read_text(self.path("out")), read_text(self.path("err"))
        self.assertEqual(code, 130, stderr)
        with open(archive, "rb") as f:
            self.assertEqual(f.read(), b"the previous archive")
        self.assertFalse(os.path.exists(archive + ".dadez-old"))
        self.assertIn("previous archive", stderr)
        self.assertTrue(stdout.startswith("stopped: not packed: "), stdout)

    def test_force_deletes_the_old_archive_once_the_new_one_is_complete(self):
        source = self.sample({"a.txt": b"alpha"}, "tree")
        with open(self.path("tree.kx"), "wb") as f:
            f.write(b"old")
        self.assertRun(0, "pack", "--force", windows_path(source), windows_path(self.path("tree.kx")))
        self.assertEqual(decode_kx(self.path("tree.kx"))[0], {"a.txt": b"alpha"})
        self.assertEqual(sorted(os.listdir(self.work)), ["tree", "tree.kx"])


class ConsoleBar(CliTestCase):
    def pack_in_a_terminal(self, source, archive, columns):
        """The rows a console of `columns` showed while dadez.exe packed `source` with one thread."""
        typescript = self.path("typescript")
        command = " ".join([f"stty cols {columns};", wine_script(), os.path.join(bin_folder(), "dadez.exe"), "pack",
                            "--threads", "1", "'" + windows_path(source) + "'", "'" + windows_path(archive) + "'"])
        # script(1) gives dadez.exe a terminal, which Wine makes its console.
        subprocess.run(["script", "-qfc", command, typescript], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600,
                       env=wine_environment(), check=True)
        with open(typescript, "rb") as f:
            return row_states(f.read().decode("utf-8", "replace"))

    @unittest.skipUnless(shutil.which("script"), "needs script(1) for a terminal")
    def test_the_bar_keeps_moving_while_one_large_file_is_compressed(self):
        # Text that compresses slowly enough for several redraws: the KX writer
        # sends no report while it compresses a file.
        words = [os.urandom(4).hex() for _ in range(3000)]
        rng = __import__("random").Random(5)
        text = "\n".join(" ".join(rng.choice(words) for _ in range(10)) for _ in range(60000)).encode()
        source = self.sample({"big.txt": text}, "big")
        typescript = self.path("typescript")
        command = " ".join([wine_script(), os.path.join(bin_folder(), "dadez.exe"), "pack",
                            "'" + windows_path(source) + "'", "'" + windows_path(self.path("big.kx")) + "'"])
        # script(1) gives dadez.exe a terminal, which Wine makes its console.
        subprocess.run(["script", "-qfc", command, typescript], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600,
                       env=wine_environment(), check=True)
        with open(typescript, "rb") as f:
            screen = f.read().decode("utf-8", "replace")
        # Said to be compressed, with its size and the time so far.
        times = re.findall(r"big\.txt \(compressing \d+\.\d MiB, (\d+\.\d+) s\)", screen)
        self.assertGreaterEqual(len(set(times)), 2, screen[-2000:])
        self.assertEqual([float(t) for t in times], sorted(float(t) for t in times))
        self.assertEqual(decode_kx(self.path("big.kx"))[0], {"big.txt": text})

    @unittest.skipUnless(shutil.which("script"), "needs script(1) for a terminal")
    def test_a_large_file_that_comes_first_gets_an_estimate_from_the_encoders_pace(self):
        # No file before it gives a pace: the estimate and the rate are the
        # encoder's own, measured while it compresses, and shown before the
        # file ends (it takes several seconds; the first estimate comes after
        # a second and a half).
        text = slow_text(20 << 20, seed=7)
        source = self.sample({"big.txt": text}, "big")
        rows = self.pack_in_a_terminal(source, self.path("big.kx"), 160)
        bars = [row.rstrip() for row in rows if row.startswith("[")]
        compressing = [bar for bar in bars if "(compressing 20.0 MiB, " in bar]
        estimates = [bar for bar in compressing if re.search(r"\(compressing 20\.0 MiB, \d+\.\d+ s, ~\d+ s left\)$", bar)]
        self.assertTrue(estimates, compressing[-10:])
        # While it is compressed the rate is the encoder's, not "0 B/s".
        for bar in estimates:
            self.assertRegex(bar, r"  0 B/20\.0 MiB  \d+\.\d [KM]iB/s  big\.txt ")
        # The data stored after it is the end of the file's work.
        stored = [i for i, bar in enumerate(bars) if re.search(r"  big\.txt \(20\.0 MiB, ", bar)]
        self.assertLess(bars.index(estimates[0]), stored[0] if stored else len(bars))
        self.assertEqual(decode_kx(self.path("big.kx"))[0], {"big.txt": text})


    @unittest.skipUnless(shutil.which("script"), "needs script(1) for a terminal")
    def test_each_redraw_covers_the_line_before_and_fits_the_console(self):
        long_name = os.path.join("a-folder-with-a-long-name", "and-a-file-whose-name-does-not-fit-either.txt")
        # Both files take a while, so that the shorter line of b.txt is drawn over the longer one.
        source = self.sample({long_name: slow_text(3 << 20), "b.txt": slow_text(2 << 20, seed=6)}, "tree")
        columns = 80
        rows = self.pack_in_a_terminal(source, self.path("tree.kx"), columns)
        bars = [row.rstrip() for row in rows if row.startswith("[")]
        self.assertGreater(len(bars), 2, rows[-20:])
        for bar in bars:
            self.assertLess(len(bar), columns, bar)
            # Nothing of a longer line before it stays behind ("0.25 s)7 s)s)").
            self.assertLessEqual(bar.count(")"), 1, bar)
        # The long name shortened in the middle, its size and time still in view.
        self.assertTrue(any(re.search(r"  a\S*\.\.\.\S*\.txt \((compressing )?3\.0 MiB, \d+\.\d+ s"
                                      r"(, ~\d+ s left)?\)$", bar) for bar in bars), bars)
        self.assertTrue(any(re.search(r"  b\.txt \((compressing )?2\.0 MiB, \d+\.\d+ s(, ~\d+ s left)?\)$", bar)
                            for bar in bars), bars)

    def test_a_narrow_console_gets_whole_fields(self):
        source = self.sample({"a-file-with-a-rather-long-name.txt": slow_text(3 << 20), "b.txt": slow_text(2 << 20, seed=6)},
                             "tree")
        columns = 40
        rows = self.pack_in_a_terminal(source, self.path("tree.kx"), columns)
        counts = re.compile(r"^(\[[#.]+\] )?\s*(\d+%|-)\s+\d+/\d+\+? files(  \d\S* \S+/\d\S* \S+?)?(  |$)")
        bars = [row.rstrip() for row in rows if re.match(r"^(\[|\s*(\d+%|-)\s)", row)]
        self.assertGreaterEqual(len(bars), 2, rows[-20:])
        for bar in bars:
            self.assertLess(len(bar), columns, bar)
            self.assertRegex(bar, counts)  # the counts whole, never cut inside a number
            self.assertNotRegex(bar, r"[\d/.]$")  # nor ended in one (every field here ends in a letter)


def row_states(screen):
    """The cursor's row, as a terminal shows it, each time a carriage return or
    a line feed leaves it: enough of a terminal for Wine's console output
    (text, erase to the end of the line, cursor moves within the line)."""
    states, row, column, at = [], [], 0, 0
    while at < len(screen):
        c = screen[at]
        if c == "\x1b" and screen[at + 1:at + 2] == "[":
            end = at + 2
            while end < len(screen) and not screen[end].isalpha():
                end += 1
            argument, final = screen[at + 2:end], screen[end:end + 1]
            count = int(argument) if argument.isdigit() else 1
            if final == "K":
                del row[column:]
            elif final == "C":
                column += count
            elif final == "D":
                column = max(0, column - count)
            elif final == "G":
                column = count - 1
            at = end + 1
            continue
        if c in "\r\n":
            states.append("".join(row))
            column = 0
            if c == "\n":
                row = []
        elif c >= " ":
            row.extend(" " * (column + 1 - len(row)))
            row[column] = c
            column += 1
        at += 1
    return states


def run_cli_bytes(*arguments):
    """Runs dadez.exe; (exit code, stdout as bytes, stderr as text)."""
    exe = os.path.join(bin_folder(), "dadez.exe")
    with tempfile.TemporaryDirectory(prefix="dadez-cli-out-") as scratch:
        out_path, err_path = os.path.join(scratch, "out"), os.path.join(scratch, "err")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            code = subprocess.run([wine_script(), exe, *arguments], stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                  timeout=600, env=wine_environment()).returncode
        with open(out_path, "rb") as f:
            stdout = f.read()
        return code, stdout, read_text(err_path)


class EverydayUse(CliTestCase):
    """What users of zip, 7z and bsdtar reach for first."""

    def test_the_zip_format_names_what_its_rules_left_out(self):
        source = self.sample({".env": b"secret=1", ".git/config": b"[core]", "a.txt": b"alpha",
                              "sub/b.txt": b"beta"}, "tree")
        os.makedirs(self.path("tree", "empty"))
        os.makedirs(self.path("tree", "sub", "hollow"))
        cases = [  # format, what the summary says of it
            ("zip", "; left out by the zip format: 2 names beginning with a dot, 2 empty folders; "
                    "--format kx keeps them"),
            ("kx", None),
        ]
        for format_name, said in cases:
            stdout, _ = self.assertRun(0, "pack", "--force", "--format", format_name, windows_path(source))
            if said:
                self.assertIn(said, stdout)
            else:
                self.assertNotIn("left out by", stdout)

    def test_pack_of_a_file_suggests_unpack_only_for_an_archive(self):
        with open(self.path("script.sh"), "w") as f:
            f.write("#!/bin/sh\necho hi\n")
        with zipfile.ZipFile(self.path("real.zip"), "w") as z:
            z.writestr("a.txt", b"a")
        with open(self.path("empty.zip"), "wb") as f:
            f.write(b"PK\x05\x06" + b"\0" * 18)
        cases = [("script.sh", False), ("real.zip", True), ("empty.zip", True)]
        for name, suggested in cases:
            code, _, stderr = run_cli("pack", windows_path(self.path(name)))
            self.assertEqual(code, 2, stderr)
            self.assertIn("is a file, not a folder: pack takes a FOLDER", stderr)
            self.assertEqual("dadez unpack " in stderr, suggested, f"{name}: {stderr}")

    def test_a_zip_archive_goes_where_it_is_asked_for(self):
        source = self.sample({"a.txt": b"alpha", "sub/b.txt": b"beta"}, "photos")
        os.makedirs(self.path("backup"))
        with open(self.path("photos.zip"), "wb") as f:  # beside the folder, where the library writes
            f.write(b"an older archive")
        target = self.path("backup", "photos-2027.zip")
        stdout, _ = self.assertRun(0, "pack", windows_path(source), windows_path(target))
        self.assertTrue(stdout.rstrip().endswith("-> " + windows_path(target)), stdout)
        with open(self.path("photos.zip"), "rb") as f:  # the file beside the folder is back, unchanged
            self.assertEqual(f.read(), b"an older archive")
        os.remove(self.path("photos.zip"))
        self.assertEqual(subprocess.run(["unzip", "-tqq", target], stdout=subprocess.DEVNULL).returncode, 0)
        with zipfile.ZipFile(target) as z:
            self.assertEqual(sorted(z.namelist()), ["photos\\a.txt", "photos\\sub\\b.txt"])
        # Again: refused without --force, replaced with it, the old one gone.
        _, stderr = self.assertRun(2, "pack", windows_path(source), windows_path(target))
        self.assertIn("exists; use --force", stderr)
        with open(self.path("photos", "c.txt"), "wb") as f:
            f.write(b"gamma")
        self.assertRun(0, "pack", "--force", windows_path(source), windows_path(target))
        with zipfile.ZipFile(target) as z:
            self.assertIn("photos\\c.txt", z.namelist())
        self.assertEqual(sorted(os.listdir(self.path("backup"))), ["photos-2027.zip"])
        self.assertFalse(os.path.exists(self.path("photos.zip")))
        # A folder as ARCHIVE (with --format zip: a folder alone means kx), and a folder that does not exist.
        self.assertRun(0, "pack", "--format", "zip", windows_path(source), windows_path(self.path("backup")) + "\\")
        self.assertTrue(zipfile.is_zipfile(self.path("backup", "photos.zip")))
        _, stderr = self.assertRun(2, "pack", windows_path(source), windows_path(self.path("nowhere", "p.zip")))
        self.assertIn("does not exist", stderr)

    def test_patterns_from_files(self):
        source = self.sample({"a.txt": b"a", "b.tmp": b"b", "cache/c.txt": b"c", "docs/d.txt": b"d"}, "tree")
        with open(self.path("skip.txt"), "w") as f:
            f.write("# what a build leaves\n*.tmp\r\n\ncache\n")
        with open(self.path("only.txt"), "w") as f:
            f.write("docs\n")
        archive = self.path("tree.kx")
        self.assertRun(0, "pack", "--skip-from", windows_path(self.path("skip.txt")), windows_path(source),
                       windows_path(archive))
        stdout, _ = self.assertRun(0, "list", "--json", windows_path(archive))
        names = sorted(json.loads(line)["name"] for line in stdout.splitlines() if '"name"' in line)
        self.assertEqual([n for n in names if not n.endswith("\\")], ["a.txt", "docs\\d.txt"])
        self.assertRun(0, "unpack", "--only-from=" + windows_path(self.path("only.txt")), windows_path(archive),
                       windows_path(self.path("out")))
        self.assertEqual(read_tree(self.path("out"))[0], {os.path.join("docs", "d.txt"): b"d"})
        _, stderr = self.assertRun(2, "pack", "--skip-from", windows_path(self.path("missing.txt")),
                                   windows_path(source), windows_path(self.path("other.kx")))
        self.assertRegex(stderr, re.escape("cannot read --skip-from " + windows_path(self.path("missing.txt")) + ": ") +
                         r"\S")  # the system's reason
        # Through the wrapper the FILE is a Unix path like the others.
        code, _, stderr = wrapper_run(self.work, "pack", "--skip-from", "skip.txt", "tree", "wrapped.kx")
        self.assertEqual(code, 0, stderr)

    def test_one_entry_to_standard_output_byte_for_byte(self):
        data = bytes(range(256)) * 300 + b"\r\n\n\r\x1a\x00"
        source = self.sample({"sub/data.bin": data, "data.bin": b"another", "text.txt": "été\n".encode()}, "tree")
        self.assertRun(0, "pack", "--format", "kx", windows_path(source), windows_path(self.path("tree.kx")))
        self.assertRun(0, "pack", windows_path(source))
        cases = [  # archive, NAME as given, its bytes
            ("tree.kx", "sub\\data.bin", data),
            ("tree.kx", "sub/data.bin", data),
            ("tree.kx", "data.bin", b"another"),
            ("tree.kx", "TEXT.TXT", "été\n".encode()),
            ("tree.zip", "tree\\sub\\data.bin", data),
        ]
        for archive, name, expected in cases:
            code, stdout, stderr = run_cli_bytes("unpack", "--stdout", windows_path(self.path(archive)), name)
            self.assertEqual(code, 0, f"{archive} {name}: {stderr}")
            self.assertEqual(stdout, expected, f"{archive} {name}")
        code, stdout, stderr = run_cli_bytes("x", "--stdout", windows_path(self.path("tree.kx")), "nothing.bin")
        self.assertEqual((code, stdout), (1, b""), stderr)
        self.assertIn("is named nothing.bin", stderr)
        # Nothing is left behind, and the wrapper keeps NAME as typed.
        self.assertEqual(sorted(os.listdir(self.work)), ["tree", "tree.kx", "tree.zip"])
        code, stdout, stderr = wrapper_run(self.work, "unpack", "--stdout", "tree.kx", "text.txt")
        self.assertEqual((code, stdout), (0, "été\n"), stderr)

    def test_symbolic_link_entries_are_counted_in_the_summary(self):
        archive = self.path("links.zip")
        with zipfile.ZipFile(archive, "w") as z:  # as Info-ZIP stores links made on Unix
            z.writestr("tree/a.txt", b"alpha")
            for name in ("tree/to-a", "tree/to-b"):
                info = zipfile.ZipInfo(name)
                info.create_system = 3
                info.external_attr = 0o120777 << 16
                z.writestr(info, b"a.txt")
        for arguments in ([], ["--verbose"]):  # counted whether the trace is shown or not
            stdout, _ = self.assertRun(0, "unpack", *arguments, windows_path(archive),
                                       windows_path(self.path("out" + "".join(arguments))))
            self.assertIn("; 2 links written as files holding their targets", stdout)
        with open(self.path("out", "tree", "to-a"), "rb") as f:
            self.assertEqual(f.read(), b"a.txt")

    def test_pack_and_list_give_the_same_ratio(self):
        source = self.sample({"a.txt": b"alpha " * 5000, "b.bin": os.urandom(3000), "c/d.txt": b"d"}, "tree")
        for format_name, archive in (("kx", "tree.kx"), ("zip", "tree.zip")):
            stdout, _ = self.assertRun(0, "pack", "--format", format_name, windows_path(source),
                                       *([windows_path(self.path(archive))] if format_name == "kx" else []))
            packed = re.search(r", ratio ([0-9.]+%)", stdout).group(1)
            listed, _ = self.assertRun(0, "list", windows_path(self.path(archive)))
            self.assertEqual(re.search(r", ratio ([0-9.]+%)", listed).group(1), packed, format_name + "\n" + listed)

    def test_json_for_every_command(self):
        source = self.sample({"a.txt": b"alpha", "sub/b.txt": b"beta", "c.tmp": b"skip me"}, "tree")
        archive = windows_path(self.path("tree.kx"))
        damaged = self.path("damaged.zip")
        with zipfile.ZipFile(damaged, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("d/first.txt", b"one\n" * 1000)
            z.writestr("d/second.txt", b"two\n" * 1000)
        damage_crc(damaged, "d/second.txt")
        cases = [  # arguments, exit code, {item: result}, what the totals say
            (["pack", "--skip", "*.tmp", windows_path(source), archive], 0,
             {"a.txt": "done", "sub\\b.txt": "done", "c.tmp": "skipped"}, {"operation": "pack", "files": 2}),
            (["unpack", archive, windows_path(self.path("out"))], 0,
             {"a.txt": "done", "sub\\b.txt": "done", "sub\\": "done"}, {"operation": "unpack", "files": 2}),
            (["test", archive], 0, {"a.txt": "done", "sub\\b.txt": "done", "sub\\": "done"},
             {"operation": "test", "files": 2, "failed": 0}),
            (["test", windows_path(damaged)], 1, {"d\\first.txt": "done", "d\\second.txt": "failed"},
             {"operation": "test", "files": 1, "failed": 1, "exit_code": 1}),
        ]
        for arguments, expected_code, items, totals in cases:
            code, stdout, stderr = run_cli("--json", *arguments)
            self.assertEqual(code, expected_code, f"{arguments}: {stderr}")
            objects = [json.loads(line) for line in stdout.splitlines()]  # every line is one object
            self.assertEqual({o["item"]: o["result"] for o in objects[:-1]}, items, arguments)
            self.assertEqual({k: objects[-1]["totals"][k] for k in totals}, totals, arguments)

    def test_the_short_commands(self):
        source = self.sample({"a.txt": b"alpha"}, "tree")
        self.assertRun(0, "a", windows_path(source), windows_path(self.path("t.kx")))
        stdout, _ = self.assertRun(0, "l", windows_path(self.path("t.kx")))
        self.assertIn("a.txt", stdout)
        self.assertRun(0, "t", windows_path(self.path("t.kx")))
        self.assertRun(0, "x", windows_path(self.path("t.kx")), windows_path(self.path("out")))
        self.assertEqual(read_tree(self.path("out"))[0], {"a.txt": b"alpha"})


class WrapperOnThePath(CliTestCase):
    """./dadez reached through a link, as after `./dadez install`, finds its
    own clone, not the link's folder."""

    def test_install_links_the_wrapper_and_the_link_runs_it_from_anywhere(self):
        prefix = self.path("prefix")
        code, stdout, stderr = wrapper_run(self.work, "install", prefix)
        self.assertEqual(code, 0, stdout + stderr)
        link = os.path.join(prefix, "bin", "dadez")
        wrapper = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", "..", "dadez"))
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.path.realpath(link), wrapper)
        self.assertIn("is not on PATH", stderr)
        # Run through the link from another folder: no set-up beside the link,
        # the build of the wrapper's own clone.
        elsewhere = self.path("elsewhere")
        self.sample({"a.txt": b"alpha"}, "elsewhere/tree")
        environment = dict(os.environ, DADEZ_BUILD_DIR=os.path.dirname(bin_folder()), DADEZ_NO_SETUP="1")
        drive_c = os.path.realpath(os.path.join(os.path.dirname(bin_folder()), "wine", "dosdevices", "c:"))
        for command in (["--version"], ["pack", "tree"], ["test", "--extract", "tree.zip"]):
            with tempfile.TemporaryDirectory(prefix="dadez-wrapper-out-") as scratch:
                out_path, err_path = os.path.join(scratch, "out"), os.path.join(scratch, "err")
                with open(out_path, "wb") as out, open(err_path, "wb") as err:
                    code = subprocess.run([link, *command], cwd=elsewhere, env=environment, stdin=subprocess.DEVNULL,
                                          stdout=out, stderr=err, timeout=600).returncode
                self.assertEqual(code, 0, read_text(out_path) + read_text(err_path))
                # The files and folders it names, in Unix terms under the wrapper.
                if command == ["--version"]:
                    self.assertIn(f"({os.path.join(bin_folder(), 'dadez.dll')})", read_text(out_path))
                if command[0] == "test":  # the trial's folder in the prefix's own drive
                    self.assertIn(f" in {drive_c}/", read_text(err_path))
                    self.assertNotIn("C:\\", read_text(out_path) + read_text(err_path))
        self.assertTrue(zipfile.is_zipfile(os.path.join(elsewhere, "tree.zip")))
        self.assertFalse(os.path.exists(os.path.join(prefix, "bin", "build")))
        # Installing again is fine; a file of another kind in the way is not replaced.
        self.assertEqual(wrapper_run(self.work, "install", prefix)[0], 0)
        other = self.path("other")
        os.makedirs(os.path.join(other, "bin"))
        with open(os.path.join(other, "bin", "dadez"), "w") as f:
            f.write("someone else's\n")
        code, _, stderr = wrapper_run(self.work, "install", other)
        self.assertEqual(code, 1, stderr)
        self.assertIn("is not a link to", stderr)
        self.assertEqual(read_text(os.path.join(other, "bin", "dadez")), "someone else's\n")


class MessagesInTheUsersTerms(CliTestCase):
    def test_a_bad_command_line_gets_its_error_and_two_usage_lines(self):
        for arguments in (["frobnicate"], ["pack"], ["list"], ["pack", "--colour", "x"]):
            code, stdout, stderr = run_cli(*arguments)
            self.assertEqual(code, 2)
            lines = stderr.splitlines()
            self.assertEqual(len(lines), 4, stderr)
            self.assertTrue(lines[0].startswith("dadez: "), lines[0])
            self.assertTrue(lines[1].startswith("usage: dadez "))
            self.assertEqual(lines[3], "see dadez --help")
            self.assertEqual(stdout, "")

    def test_the_wrapper_names_paths_as_they_were_typed(self):
        self.sample({"a.txt": b"a" * 100}, "tree.v2")
        code, _, stderr = wrapper_run(self.work, "pack", "/nonexistent")
        self.assertEqual(code, 2)
        self.assertIn("dadez: no such folder: /nonexistent", stderr)
        code, stdout, stderr = wrapper_run(self.work, "pack", "--format", "kx", "tree.v2/")
        self.assertEqual(code, 0, stderr)
        self.assertIn("packing tree.v2 into tree.v2.kx", stderr)
        self.assertEqual(SUMMARY.search(stdout).group(7), "tree.v2.kx")
        code, _, stderr = wrapper_run(self.work, "pack", "--format", "kx", "tree.v2")
        self.assertEqual(code, 2)
        self.assertIn("dadez: tree.v2.kx exists; use --force", stderr)
        code, stdout, _ = wrapper_run(self.work, "unpack", self.path("tree.v2.kx"), self.path("back"))
        self.assertEqual(code, 0)
        self.assertEqual(SUMMARY.search(stdout).group(7), self.path("back"))
        self.assertNotIn("Z:\\", stdout)


def size_text(count):
    """A byte count as dadez writes it: "512 B", "20.1 MiB"."""
    if count < 1024:
        return f"{count} B"
    value, units = count / 1024, ["KiB", "MiB", "GiB", "TiB"]
    while value >= 1024 and len(units) > 1:
        value, units = value / 1024, units[1:]
    return f"{value:.1f} {units[0]}"


def slow_text(size, seed=5):
    """Text the LZMA2 encoder takes a while over: random words from a large vocabulary."""
    rng = __import__("random").Random(seed)
    words = [rng.randbytes(4).hex() for _ in range(3000)]
    lines, total = [], 0
    while total < size:
        line = " ".join(rng.choice(words) for _ in range(10))
        lines.append(line)
        total += len(line) + 1
    return "\n".join(lines).encode()[:size]


class Stopping(CliTestCase):
    """Ctrl-C as Wine delivers it (SIGINT becomes the console's Ctrl-C event)."""

    def start(self, *arguments):
        exe = os.path.join(bin_folder(), "dadez.exe")
        self.out, self.err = open(self.path("out"), "wb"), open(self.path("err"), "wb")
        self.addCleanup(self.out.close)
        self.addCleanup(self.err.close)
        return subprocess.Popen([wine_script(), exe, *arguments], stdin=subprocess.DEVNULL, stdout=self.out,
                                stderr=self.err, env=wine_environment())

    def wait_for(self, process, text, count=1, timeout=120):
        """Whether stderr holds `text` `count` times while the process still runs."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and process.poll() is None:
            with open(self.path("err"), "rb") as f:
                if f.read().decode("utf-8", "replace").count(text) >= count:
                    return process.poll() is None
            time.sleep(0.02)
        return False

    def finish(self, process):
        code = process.wait(timeout=300)
        return code, read_text(self.path("out")), read_text(self.path("err"))


class Interruption(Stopping):
    MANY = {f"f{i:03}.txt": os.urandom(45000).hex().encode() for i in range(250)}

    def test_ctrl_c_stops_after_the_current_file_and_keeps_no_archive(self):
        source = self.sample(self.MANY, "many")
        archive = self.path("many.kx")
        # One thread, so that the press lands while files are still to come.
        process = self.start("pack", "--threads", "1", windows_path(source), windows_path(archive))
        self.assertTrue(self.wait_for(process, "  adding ", 3), read_text(self.path("err")))
        process.send_signal(signal.SIGINT)
        code, stdout, stderr = self.finish(process)
        self.assertEqual(code, 130, stderr)
        self.assertIn("dadez: stopping after the current file; press Ctrl-C again to stop it now", stderr)
        self.assertIn(f"stopped (Ctrl-C): the unfinished archive {windows_path(archive)} was removed", stderr)
        # How many files were packed, and how many the call never came to.
        match = re.match(r"^stopped: not packed: (\d+) files? compressed, (\d+) never reached; "
                         r"no archive is left at (.+): .+ in, .+ s$", stdout)
        self.assertIsNotNone(match, stdout)
        self.assertEqual(int(match.group(1)) + int(match.group(2)), len(self.MANY))
        self.assertGreater(int(match.group(2)), 0)
        self.assertEqual(match.group(3), windows_path(archive))
        self.assertEqual(sorted(os.listdir(self.work)), ["err", "many", "out"])

    def test_the_first_press_is_answered_at_once_while_a_large_file_is_compressed(self):
        source = self.sample({"big.txt": slow_text(6 << 20)}, "big")
        process = self.start("pack", "--threads", "1", windows_path(source), windows_path(self.path("big.kx")))
        self.assertTrue(self.wait_for(process, "  adding big.txt"), read_text(self.path("err")))
        process.send_signal(signal.SIGINT)
        # Said while the file is still being compressed, not once it is done.
        self.assertTrue(self.wait_for(process, "stopping after the current file; press Ctrl-C again"),
                        read_text(self.path("err")))
        code, stdout, _ = self.finish(process)
        self.assertEqual(code, 130)
        self.assertTrue(stdout.startswith("stopped: not packed: 1 file compressed; no archive is left at "), stdout)
        self.assertFalse(os.path.exists(self.path("big.kx")))

    def test_a_third_press_ends_at_once_and_leaves_no_unfinished_archive(self):
        source = self.sample({"big.txt": slow_text(12 << 20)}, "big")
        archive = self.path("big.kx")
        for force in (False, True):
            with self.subTest(force=force):
                if force:
                    with open(archive, "wb") as f:
                        f.write(b"the previous archive")
                process = self.start("pack", "--threads", "1", *(["--force"] if force else []),
                                     windows_path(source), windows_path(archive))
                self.assertTrue(self.wait_for(process, "  adding big.txt"), read_text(self.path("err")))
                process.send_signal(signal.SIGINT)
                self.assertTrue(self.wait_for(process, "press Ctrl-C again"), read_text(self.path("err")))
                process.send_signal(signal.SIGINT)
                # The KX writer compresses a file whole before a stop can reach it: said so.
                self.assertTrue(self.wait_for(process, "it is being compressed, and the stop comes when that ends"),
                                read_text(self.path("err")))
                started = time.monotonic()
                process.send_signal(signal.SIGINT)
                code, stdout, stderr = self.finish(process)
                self.assertLess(time.monotonic() - started, 60)  # at once, not after the compression
                self.assertEqual(code, 130, stderr)
                self.assertNotIn("error[", stderr)  # the abandoned call's records are not shown
                if force:
                    self.assertIn(f"ended at once (Ctrl-C): the previous archive {windows_path(archive)} "
                                  f"was put back unchanged", stderr)
                    with open(archive, "rb") as f:
                        self.assertEqual(f.read(), b"the previous archive")
                else:
                    self.assertIn(f"ended at once (Ctrl-C): no archive is left at {windows_path(archive)}", stderr)
                    self.assertFalse(os.path.exists(archive))
                self.assertFalse(os.path.exists(archive + ".dadez-old"))
                self.assertEqual(stdout, "")

    def test_the_second_press_says_how_long_the_compression_of_a_large_first_file_takes(self):
        # No file before it gives a pace: the wait is the encoder's own
        # estimate, measured while it compresses.
        source = self.sample({"big.txt": slow_text(24 << 20, seed=8)}, "big")
        archive = self.path("big.kx")
        process = self.start("pack", "--threads", "1", windows_path(source), windows_path(archive))
        self.assertTrue(self.wait_for(process, "  adding big.txt"), read_text(self.path("err")))
        process.send_signal(signal.SIGINT)
        self.assertTrue(self.wait_for(process, "press Ctrl-C again"), read_text(self.path("err")))
        time.sleep(2)  # the encoder's pace is measured over a second or more
        process.send_signal(signal.SIGINT)
        self.assertTrue(self.wait_for(process, "it is being compressed, and the stop comes when that ends"),
                        read_text(self.path("err")))
        process.send_signal(signal.SIGINT)  # the third ends dadez at once
        code, _, stderr = self.finish(process)
        self.assertEqual(code, 130, stderr)
        self.assertRegex(stderr, r"it is being compressed, and the stop comes when that ends "
                                 r"\(in about (\d+ s|\d+ min \d\d s)\); press Ctrl-C a third time")
        self.assertFalse(os.path.exists(archive))

    def test_a_stopped_unpack_counts_what_it_read_and_what_it_never_reached(self):
        source = self.sample(self.MANY, "many")
        archive = self.path("many.kx")
        self.assertRun(0, "pack", windows_path(source), windows_path(archive))
        process = self.start("unpack", windows_path(archive), windows_path(self.path("restored")))
        self.assertTrue(self.wait_for(process, "  extracting ", 3), read_text(self.path("err")))
        process.send_signal(signal.SIGINT)
        code, stdout, stderr = self.finish(process)
        self.assertEqual(code, 130, stderr)
        self.assertIn("stopping after the current entry; press Ctrl-C again to stop it now", stderr)
        match = re.match(r"^stopped: unpacked (\d+) files?, 0 folders \((\d+) never reached\): (.+) in, ", stdout)
        self.assertIsNotNone(match, stdout)
        done, left = int(match.group(1)), int(match.group(2))
        self.assertEqual(done + left, len(self.MANY))
        extracted = read_tree(self.path("restored"))[0]
        self.assertEqual(len(extracted), done)
        # "in" is the packed data of the entries read, not the whole archive.
        self.assertEqual(match.group(3), size_text(sum(central_sizes(archive)[n] for n in extracted)))
        for name, data in extracted.items():
            self.assertEqual(data, self.MANY[name], name)


class ThroughTheWrapper(CliTestCase):
    FILES = {"a.txt": b"alpha\n" * 100, "scratch.tmp": b"temporary\n", os.path.join("sub", "b.txt"): b"beta\n"}

    def test_every_documented_option_reaches_dadez_exe_as_typed(self):
        stdout, _ = self.assertRun(0, "--help")
        options_text = stdout[stdout.index("\nOptions:\n"):stdout.index("\nWhile it works")]
        documented = {match.group(1): match.group(2)
                      for match in re.finditer(r"^  (?:-\w, )?(--[a-z-]+)(?: (\S+))?", options_text, re.M)}
        self.sample(self.FILES, "tree")
        with open(self.path("skip.txt"), "w") as f:
            f.write("*.tmp\n")
        with open(self.path("only.txt"), "w") as f:
            f.write("sub\n")
        self.assertEqual(wrapper_run(self.work, "pack", "-q", "tree", "tree.kx")[0], 0)

        def packed(name):
            return lambda: set(decode_kx(self.path(name))[0])
        # option: (arguments around the value, the value, what shows that it took effect)
        cases = {
            "--format": (["pack", "tree", "{}.zip"], "kx", lambda name: self.assertEqual(
                packed(name + ".zip")(), set(self.FILES))),
            "--skip": (["pack", "tree", "{}.kx"], "*.tmp", lambda name: self.assertEqual(
                packed(name + ".kx")(), {"a.txt", os.path.join("sub", "b.txt")})),
            "--threads": (["pack", "tree", "{}.kx"], "4", lambda name: self.assertEqual(
                packed(name + ".kx")(), set(self.FILES))),
            "--only": (["unpack", "tree.kx", "{}"], "sub", lambda name: self.assertEqual(
                set(read_tree(self.path(name))[0]), {os.path.join("sub", "b.txt")})),
            # Their values are files, translated as the paths are.
            "--skip-from": (["pack", "tree", "{}.kx"], "skip.txt", lambda name: self.assertEqual(
                packed(name + ".kx")(), {"a.txt", os.path.join("sub", "b.txt")})),
            "--only-from": (["unpack", "tree.kx", "{}"], "only.txt", lambda name: self.assertEqual(
                set(read_tree(self.path(name))[0]), {os.path.join("sub", "b.txt")})),
        }
        self.assertEqual({o for o, value in documented.items() if value}, set(cases))
        for option, (arguments, value, check) in cases.items():
            for spelled in ("apart", "joined"):
                with self.subTest(option=option, spelled=spelled):
                    name = f"{option[2:]}-{spelled}"
                    given = [option, value] if spelled == "apart" else [f"{option}={value}"]
                    code, stdout, stderr = wrapper_run(self.work, *given, *[a.format(name) for a in arguments])
                    self.assertEqual(code, 0, stdout + stderr)
                    check(name)

        flags = {
            "--force": (["pack", "--force", "tree", "tree.kx"], lambda out, err: self.assertRegex(out, "^packed 3")),
            "--json": (["list", "--json", "tree.kx"], lambda out, err: json.loads(out.splitlines()[0])),
            "--extract": (["test", "--extract", "tree.kx"], lambda out, err: self.assertRegex(out, "^tested 3")),
            "--quiet": (["pack", "--quiet", "--force", "tree", "tree.kx"],
                        lambda out, err: self.assertEqual((out, err), ("", ""))),
            "--verbose": (["list", "--verbose", "tree.kx"], lambda out, err: self.assertIn("tree.kx", out)),
            "--help": (["--help"], lambda out, err: self.assertIn("usage: dadez pack", out)),
            "--version": (["--version"], lambda out, err: self.assertRegex(out, r"^dadez \d")),
            "--stdout": (["unpack", "--stdout", "tree.kx", "a.txt"],
                         lambda out, err: self.assertEqual(out, self.FILES["a.txt"].decode())),
        }
        self.assertEqual({o for o, value in documented.items() if not value}, set(flags))
        for option, (arguments, check) in flags.items():
            with self.subTest(option=option):
                code, stdout, stderr = wrapper_run(self.work, *arguments)
                self.assertEqual(code, 0, stdout + stderr)
                check(stdout, stderr)

    def test_links_whose_target_does_not_exist_are_named_and_fail_the_pack(self):
        # Wine's listings leave such links out: neither dadez.dll nor dadez.exe
        # meets them, so the wrapper finds them.
        source = self.sample(self.FILES, "tree")
        links = {"gone": "/nonexistent/target", os.path.join("sub", "also gone"): "../missing.txt",
                 os.path.join(".dot", "hidden"): "/nonexistent", os.path.join("cache", "x"): "/nonexistent",
                 # Two links that lead to each other have no target either.
                 os.path.join("sub", "l1"): "l2", os.path.join("sub", "l2"): "l1"}
        os.makedirs(os.path.join(source, ".dot"))
        os.makedirs(os.path.join(source, "cache"))
        for name, target in links.items():
            os.symlink(target, os.path.join(source, name))
        os.symlink("a.txt", os.path.join(source, "fine"))  # a link that leads somewhere is packed
        expected = {"kx": ["gone", "sub\\also gone", ".dot\\hidden", "sub\\l1", "sub\\l2"],
                    "zip": ["gone", "sub\\also gone", "sub\\l1", "sub\\l2"]}
        scratch = self.path("scratch")  # where the wrapper keeps its list of links
        os.makedirs(scratch)
        for format_name, named in expected.items():
            with self.subTest(format=format_name):
                code, stdout, stderr = wrapper_run(self.work, "pack", "--format", format_name, "--skip", "cache",
                                                   "tree", *(["tree.kx"] if format_name == "kx" else []),
                                                   TMPDIR=scratch)
                self.assertEqual(code, 1, stderr)
                found = re.findall(r"^dadez: not packed: (.+) \(a link whose target does not exist\)$", stderr, re.M)
                self.assertEqual(sorted(found), sorted(named))
                self.assertRegex(stdout, rf"^packed 4 files \({len(named)} left out\)")
                archive = self.path("tree." + format_name)
                if format_name == "kx":
                    self.assertEqual(set(decode_kx(archive)[0]), set(self.FILES) | {"fine"})
                else:
                    with zipfile.ZipFile(archive) as z:
                        self.assertIsNone(z.testzip())
                        self.assertEqual(len(z.namelist()), 4)
        self.assertEqual([n for n in os.listdir(scratch) if n.startswith("dadez-links.")], [])


class Destinations(CliTestCase):
    def test_a_single_top_folder_lands_beside_the_archive(self):
        archive = self.path("photos.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:  # as most tools write it
            z.writestr("photos/", b"")
            z.writestr("photos/2024/a.jpg", b"jpeg")
            z.writestr("Photos/b.jpg", b"jpeg too")  # the same folder on Windows
        stdout, stderr = self.assertRun(0, "unpack", windows_path(archive))
        self.assertIn(f"into {windows_path(self.path('photos'))}", stderr)
        self.assertEqual(SUMMARY.search(stdout).group(7), windows_path(self.path("photos")))
        self.assertEqual(read_tree(self.path("photos"))[0],
                         {os.path.join("2024", "a.jpg"): b"jpeg", "b.jpg": b"jpeg too"})
        # Now it is there: refused without --force, saying why that folder.
        _, stderr = self.assertRun(2, "unpack", windows_path(archive))
        self.assertIn(f"the default destination {windows_path(self.path('photos'))} is taken by a folder of that "
                      f"name that is not empty", stderr)
        self.assertIn("or --force to unpack into it", stderr)
        self.assertRun(0, "unpack", "--force", windows_path(archive))
        # An explicit FOLDER keeps its meaning, and so does the default for
        # entries that lie side by side.
        self.assertRun(0, "unpack", windows_path(archive), windows_path(self.path("chosen")))
        self.assertEqual(os.listdir(self.path("chosen")), ["photos"])
        with zipfile.ZipFile(self.path("loose.zip"), "w") as z:
            z.writestr("photos/a.jpg", b"jpeg")
            z.writestr("readme.txt", b"read me")
        self.assertRun(0, "unpack", windows_path(self.path("loose.zip")))
        self.assertEqual(sorted(os.listdir(self.path("loose"))), ["photos", "readme.txt"])


class SelectedEntries(CliTestCase):
    FILES = {"photos/2024/a.jpg": b"jpeg", "docs/old/notes.txt": b"notes\n" * 50, "docs/readme.md": b"# read me\n",
             "src/main.c": b"int main(void) { return 0; }\n", "src/deep/er/x.c": b"int x;\n" * 30}
    FOLDERS = ["photos/", "photos/2024/", "docs/", "docs/old/", "src/", "src/deep/", "src/deep/er/"]

    def archives(self):
        """The same tree with folder entries, as Python writes it (standard) and in KX."""
        with zipfile.ZipFile(self.path("tree.zip"), "w", zipfile.ZIP_DEFLATED) as z:
            for folder in self.FOLDERS:
                z.writestr(folder, b"")
            for name, data in self.FILES.items():
                z.writestr(name, data)
        source = self.sample({n.replace("/", os.sep): d for n, d in self.FILES.items()}, "tree")
        self.assertRun(0, "pack", windows_path(source), windows_path(self.path("tree.kx")))
        return [self.path("tree.zip"), self.path("tree.kx")]

    def test_only_extracts_the_matching_entries_and_the_folders_on_their_way(self):
        for archive in self.archives():
            with self.subTest(archive=os.path.basename(archive)):
                destination = self.path("out-" + os.path.splitext(archive)[1][1:])
                os.makedirs(os.path.join(destination, "photos"))  # there before: stays, empty as it is
                stdout, stderr = self.assertRun(0, "unpack", "--force", "--only", "*.txt", "--only", "src\\deep",
                                                windows_path(archive), windows_path(destination))
                files, folders = read_tree(destination)
                self.assertEqual(set(files), {os.path.join("docs", "old", "notes.txt"),
                                              os.path.join("src", "deep", "er", "x.c")})
                self.assertEqual(folders, {"docs", os.path.join("docs", "old"), "photos", "src",
                                           os.path.join("src", "deep"), os.path.join("src", "deep", "er")})
                self.assertNotIn("skipping", stderr)  # entries not selected are passed over quietly
                match = re.match(r"^unpacked 2 files, (\d+) folders: (.+) in, ", stdout)
                self.assertIsNotNone(match, stdout)
                # "in" is what the two entries hold packed.
                sizes = {n.replace("\\", "/"): size for n, size in central_sizes(archive).items()}
                self.assertEqual(match.group(2), size_text(sizes["docs/old/notes.txt"] + sizes["src/deep/er/x.c"]))

    def test_only_lists_the_matching_entries_and_fails_when_none_match(self):
        archive = self.archives()[0]
        stdout, _ = self.assertRun(0, "list", "--json", "--only", "docs", windows_path(archive))
        objects = [json.loads(line) for line in stdout.splitlines()]
        # Names as the extractor writes them, whatever separator the archive stores.
        self.assertEqual([o["name"] for o in objects[1:-1]], ["docs\\", "docs\\old\\", "docs\\old\\notes.txt",
                                                                "docs\\readme.md"])
        self.assertEqual(objects[-1]["totals"]["files"], 2)
        for command in (["list"], ["unpack"]):
            with self.subTest(command=command[0]):
                code, _, stderr = run_cli(*command, "--only", "*.pdf", windows_path(archive))
                self.assertEqual(code, 1, stderr)
                self.assertIn(f"no entry of {windows_path(archive)} matches --only", stderr)
        self.assertEqual(sorted(os.listdir(self.work)), ["tree", "tree.kx", "tree.zip"])  # nothing unpacked


def sentinel_state(root):
    """Every item below `root` (the folder itself included), links not followed:
    kind, content, modification time and mode."""
    state = {}
    for folder, folders, files in os.walk(root):
        for name in [""] + folders + files:
            path = os.path.join(folder, name) if name else folder
            info = os.lstat(path)
            content = None
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    content = f.read()
            state[os.path.relpath(path, root)] = (info.st_mode, info.st_mtime_ns, content)
    return state


class LinksInTheDestination(CliTestCase):
    """unpack --force into a folder that already holds links, in both formats: a
    link leading outside is never written through, a file with a second hard
    link is replaced, and links that stay inside go on working."""

    CONTENT = b"written by the archive"

    def prepare(self):
        outside, destination = self.path("outside"), self.path("dest")
        write_tree(outside, {"odir/keep.txt": b"keep", "ofile.txt": b"file", "hard.txt": b"hard"})
        write_tree(destination, {"real/target.txt": b"inner"})
        for item in ("odir/keep.txt", "odir", "ofile.txt", "hard.txt", ""):
            os.utime(os.path.join(outside, item), ns=(981173106 * 10**9, 981173106 * 10**9))
        return outside, destination

    def cases(self, outside):
        canonical = os.path.realpath(outside)
        return [
            # (what, links as (kind, target, name), entry, expected code, where the content lands)
            ("folder link to outside", [("s", os.path.join(outside, "odir"), "link")], "link/x.txt", 1, None),
            ("link to the root", [("s", "/", "root")], "root" + canonical + "/odir/PWNED", 1, None),
            ("file link to outside", [("s", os.path.join(outside, "ofile.txt"), "flink")], "flink", 1, None),
            ("dangling link", [("s", os.path.join(outside, "missing.txt"), "dangling")], "dangling", 1, None),
            ("hard link to a file outside", [("h", os.path.join(outside, "hard.txt"), "hl")], "hl", 0, "hl"),
            ("folder link inside", [("s", "real", "inlink")], "inlink/z.txt", 0, "real/z.txt"),
            ("file link inside", [("s", "real/target.txt", "finlink")], "finlink", 0, "real/target.txt"),
        ]

    def test_unpack_force_into_a_folder_holding_links(self):
        for form in ("zip", "kx"):
            outside, destination = self.prepare()
            for what, links, entry, expected, landed in self.cases(outside):
                with self.subTest(form=form, case=what):
                    shutil.rmtree(destination)
                    write_tree(destination, {"real/target.txt": b"inner"})
                    for kind, target, name in links:
                        if kind == "s":
                            os.symlink(target, os.path.join(destination, name))
                        else:
                            os.link(target, os.path.join(destination, name))
                    archive = self.path("links." + form)
                    if form == "kx":
                        write_python_kx(archive, {entry: self.CONTENT})
                    else:
                        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
                            z.writestr(entry, self.CONTENT)
                    before = sentinel_state(outside)
                    beside = sorted(os.listdir(self.work))

                    code, stdout, stderr = run_cli("unpack", "--force", windows_path(archive),
                                                   windows_path(destination))

                    self.assertEqual(code, expected, stdout + stderr)
                    self.assertEqual(sentinel_state(outside), before, "nothing outside changes")
                    self.assertEqual(sorted(os.listdir(self.work)), beside)
                    if expected:
                        self.assertIn("Refused entry", stderr)
                        self.assertIn("a link on the output path leads outside the destination", stderr)
                    else:
                        self.assertEqual(read_text(os.path.join(destination, landed)),
                                         self.CONTENT.decode("ascii"))
                    if what.startswith("hard link"):
                        self.assertEqual(os.stat(os.path.join(destination, "hl")).st_nlink, 1)
                    for _, _, name in links:  # links out first, so that nothing follows them later
                        os.unlink(os.path.join(destination, name))


if __name__ == "__main__":
    unittest.main()
