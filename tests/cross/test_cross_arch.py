"""The 32-bit and the 64-bit DLL side by side.

- The same tree packs to the same archive bytes with both DLLs, in both formats
  (the files' times and attributes come from the same files on disk).
- Each DLL extracts the archives of the other to the same files, times and
  attributes.
- Both images, read from disk: machine, exactly the three plain exports, only
  system DLLs imported, the version resource naming the architecture, the
  version of include/dadez.h and the licence files; both import libraries hold
  objects of their own machine.
- One kit holding both architectures: find_package(dadez) gives each consumer
  the architecture of its pointer size; a kit without it is reported as such.

Run by the 64-bit build's CTest with DADEZ_X86_BUILD and DADEZ_X64_BUILD set;
the 32-bit build must be built (scripts/test.sh builds both).
"""

import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "interop"))
import dadez_interop as dz  # noqa: E402

BUILDS = {"x86": os.environ.get("DADEZ_X86_BUILD", ""), "x64": os.environ.get("DADEZ_X64_BUILD", "")}
ARCHS = ("x86", "x64")
MACHINE = {"x86": 0x14C, "x64": 0x8664}
TOOLCHAIN = {"x86": "i686-w64-mingw32", "x64": "x86_64-w64-mingw32"}
SYSTEM_DLLS = {"KERNEL32.DLL", "MSVCRT.DLL", "OLE32.DLL", "SHLWAPI.DLL", "USER32.DLL", "ADVAPI32.DLL"}

for _arch, _build in BUILDS.items():
    if not _build or not os.path.isfile(os.path.join(_build, "bin", "dadez.dll")):
        print("cross_arch: the %s build (%s) is not built; scripts/test.sh builds both" % (_arch, _build or "unset"))
        sys.exit(77)  # CTest's skip code for this test


def use(arch):
    """Points the interop helpers at one build's programs and Wine prefix."""
    os.environ["DADEZ_BIN"] = os.path.join(BUILDS[arch], "bin")
    os.environ["DADEZ_WINE"] = os.path.join(BUILDS[arch], "wine-run.sh")


def setUpModule():
    # The 32-bit build's server may not be up when only the 64-bit suite runs.
    for arch in ARCHS:
        subprocess.run(["bash", os.path.join(SOURCE_ROOT, "scripts", "wine-up.sh"), BUILDS[arch]],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


def noise(size, seed):
    out, state = bytearray(), seed
    while len(out) < size:
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        out += state.to_bytes(8, "little")
    return bytes(out[:size])


def text(size, seed):
    words = [b"archive", b"folder", b"entry", b"stream", b"window", b"chunk", b"header", b"record"]
    out, i = bytearray(), seed
    while len(out) < size:
        out += words[i % len(words)] + b" " + str(i * 7919 % 100003).encode() + (b"\n" if i % 11 == 0 else b" ")
        i += 1
    return bytes(out[:size])


# A tree with what changes an archive's bytes: sizes around the 64 KiB copy
# chunk, data that LZMA2 stores and data it compresses (over several of its
# chunks and with both match-finder threads), an empty file and an empty
# folder, names beyond ASCII, a read-only file and fixed times.
TREE = {
    "readme.txt": text(3000, 1),
    "empty.bin": b"",
    os.path.join("docs", "Überblick", "Notizen für Jörg.txt"): "Grüße ½ €\n".encode() * 500,
    os.path.join("docs", "日本語", "メモ.txt"): "こんにちは\n".encode() * 300,
    os.path.join("data", "chunk-edge.bin"): noise(65536, 2),
    os.path.join("data", "chunk-plus-one.bin"): text(65537, 3),
    os.path.join("data", "noise.bin"): noise(300000, 4),
    os.path.join("data", "2024", "logs", "service.log"): text(6 << 20, 5),
    os.path.join("data", "mixed.bin"): text(1 << 20, 6) + noise(1 << 19, 7) + text(1 << 20, 8),
}
FOLDERS = (os.path.join("data", "nothing here"),)
READ_ONLY = os.path.join("data", "chunk-edge.bin")


def make_tree(root):
    dz.write_tree(root, TREE, FOLDERS)
    stamp = 1_600_000_000
    for index, relative in enumerate(sorted(TREE)):
        os.utime(os.path.join(root, relative), (stamp + 86400 * index, stamp + 86400 * index + 7))
    os.chmod(os.path.join(root, READ_ONLY), 0o444)


def tree_state(root):
    """Every file's bytes, modification time (to the 2 s of a DOS time) and
    writability; every folder."""
    files, folders = dz.read_tree(root)
    details = {}
    for relative in files:
        st = os.stat(os.path.join(root, relative))
        details[relative] = (files[relative], int(st.st_mtime) // 2, bool(st.st_mode & stat.S_IWUSR))
    return details, folders


def read(path):
    with open(path, "rb") as f:
        return f.read()


class SameBytes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="dadez-cross-")
        cls.source = os.path.join(cls.work, "tree")
        make_tree(cls.source)
        cls.archives, cls.runs = {}, {}
        for arch in ARCHS:
            use(arch)
            kx = os.path.join(cls.work, "%s.kx" % arch)
            cls.runs[(arch, 1)] = dz.pack(cls.source, kx, 1)
            cls.archives[(arch, 1)] = kx
            # A standard archive lies beside the folder, named after it.
            cls.runs[(arch, 0)] = dz.pack(cls.source, os.path.join(cls.work, "unused"), 0)
            zip_path = os.path.join(cls.work, "%s.zip" % arch)
            if os.path.exists(cls.source + ".zip"):
                os.rename(cls.source + ".zip", zip_path)
            cls.archives[(arch, 0)] = zip_path

    @classmethod
    def tearDownClass(cls):
        os.chmod(os.path.join(cls.source, READ_ONLY), 0o644)
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_both_dlls_pack_every_file(self):
        for (arch, mode), run in self.runs.items():
            with self.subTest(arch=arch, mode=mode):
                self.assertEqual(run.result, 0, run.output)
                self.assertEqual(run.failures(), [])
                self.assertEqual(sum(1 for p in run.progress if p.stage == 1), len(TREE))
                self.assertTrue(os.path.isfile(self.archives[(arch, mode)]))

    def test_the_same_tree_gives_the_same_archive_bytes(self):
        for mode in (0, 1):
            with self.subTest(mode=mode):
                x86, x64 = (read(self.archives[(arch, mode)]) for arch in ARCHS)
                self.assertGreater(len(x86), 1000)
                if x86 != x64:
                    first = next(i for i, (a, b) in enumerate(zip(x86, x64)) if a != b) if len(x86) == len(x64) \
                        else min(len(x86), len(x64))
                    self.fail("mode %d: %d and %d bytes, first difference at offset %d" % (
                        mode, len(x86), len(x64), first))

    def test_each_dll_extracts_the_others_archives(self):
        expected = tree_state(self.source)
        for packer, unpacker in (("x86", "x64"), ("x64", "x86")):
            for mode in (0, 1):
                with self.subTest(packed_by=packer, unpacked_by=unpacker, mode=mode):
                    use(unpacker)
                    destination = os.path.join(self.work, "%s-from-%s-%d" % (unpacker, packer, mode))
                    run = dz.unpack(self.archives[(packer, mode)], destination, mode)
                    self.assertEqual(run.result, 0, run.output)
                    self.assertEqual(run.failures(), [])
                    # Standard entries start with the packed folder's name and
                    # keep no folders of their own.
                    restored = destination if mode == 1 else os.path.join(destination, "tree")
                    files, folders = tree_state(restored)
                    self.assertEqual(files, expected[0])
                    if mode == 1:
                        self.assertEqual(folders, expected[1])
                    os.chmod(os.path.join(restored, READ_ONLY), 0o644)
                    shutil.rmtree(destination)


# ---- The images and import libraries, read from disk -----------------------


class Image:
    """Just enough of a PE file: headers, sections, exports, imports, version texts."""

    def __init__(self, path):
        self.data = read(path)
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        assert self.data[pe:pe + 4] == b"PE\0\0"
        self.machine, sections, _, _, _, optional_size, self.characteristics = struct.unpack_from(
            "<HHIIIHH", self.data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", self.data, optional)[0]
        directories = optional + (96 if self.magic == 0x10B else 112)
        self.directories = [struct.unpack_from("<II", self.data, directories + 8 * i) for i in range(16)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            _, vsize, va, raw_size, raw_pointer = struct.unpack_from("<8sIIII", self.data, table + 40 * i)
            self.sections.append((va, max(vsize, raw_size), raw_pointer))

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("rva %#x outside every section" % rva)

    def text(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def exports(self):
        rva, _ = self.directories[0]
        fields = struct.unpack_from("<IIHHIIIIIII", self.data, self.offset(rva))
        count, names = fields[7], fields[9]
        return [self.text(struct.unpack_from("<I", self.data, self.offset(names) + 4 * i)[0]) for i in range(count)]

    def imports(self):
        rva, _ = self.directories[1]
        at, found = self.offset(rva), []
        while True:
            descriptor = struct.unpack_from("<IIIII", self.data, at)
            if not any(descriptor):
                return found
            found.append(self.text(descriptor[3]).upper())
            at += 20

    def fixed_version(self):
        """(file version, product version) of the version resource's fixed part, each as four numbers."""
        at = self.data.index(struct.pack("<I", 0xFEEF04BD))
        file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", self.data, at + 8)
        return ((file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF),
                (product_ms >> 16, product_ms & 0xFFFF, product_ls >> 16, product_ls & 0xFFFF))

    def version_text(self, key):
        """A value of the version resource's string table."""
        needle = (key + "\0").encode("utf-16-le")
        at = self.data.index(needle) + len(needle)
        at += (-at) % 4
        end = at
        while self.data[end:end + 2] != b"\0\0":
            end += 2
        return self.data[at:end].decode("utf-16-le")


def archive_members(path):
    """(name, bytes) of every member of an ar archive."""
    data, at, members = read(path), 8, []
    assert data[:8] == b"!<arch>\n"
    while at + 60 <= len(data):
        name = data[at:at + 16].decode("ascii").strip()
        size = int(data[at + 48:at + 58].decode("ascii").strip())
        members.append((name, data[at + 60:at + 60 + size]))
        at += 60 + size + (size & 1)
    return members


def header_version():
    """(MAJOR, MINOR, PATCH) as include/dadez.h defines them."""
    with open(os.path.join(SOURCE_ROOT, "include", "dadez.h"), encoding="utf-8") as f:
        text = f.read()
    return tuple(int(re.search(r"^#define DADEZ_VERSION_%s (\d+)$" % part, text, re.M).group(1))
                 for part in ("MAJOR", "MINOR", "PATCH"))


class Images(unittest.TestCase):
    def test_each_dll_and_program_is_of_its_architecture(self):
        for arch in ARCHS:
            for name in ("dadez.dll", "dadez.exe", "dadez_testhost.exe"):
                with self.subTest(arch=arch, file=name):
                    image = Image(os.path.join(BUILDS[arch], "bin", name))
                    self.assertEqual(image.machine, MACHINE[arch])
                    self.assertEqual(image.magic, 0x20B if arch == "x64" else 0x10B)
                    self.assertEqual(bool(image.characteristics & 0x2000), name.endswith(".dll"))

    def test_each_dll_exports_its_plain_names_and_imports_system_dlls_only(self):
        for arch in ARCHS:
            with self.subTest(arch=arch):
                image = Image(os.path.join(BUILDS[arch], "bin", "dadez.dll"))
                self.assertEqual(sorted(image.exports()),
                                 sorted(["dadezCompressFolder", "dadezDecompressFile", "dadezSetLogger",
                                         "dadezListArchive", "dadezTestArchive", "dadezSetWorkerCount",
                                         "dadezGetVersion"]))
                imports = image.imports()
                self.assertTrue(imports)
                self.assertLessEqual(set(imports), SYSTEM_DLLS, imports)

    def test_version_resources_name_the_architecture_the_headers_version_and_the_licences(self):
        major, minor, patch = header_version()
        for arch in ARCHS:
            for name in ("dadez.dll", "dadez.exe"):
                with self.subTest(arch=arch, file=name):
                    image = Image(os.path.join(BUILDS[arch], "bin", name))
                    description = image.version_text("FileDescription")
                    self.assertTrue(description.startswith("DADEZ "), description)
                    self.assertEqual(description.endswith(" (x64)"), arch == "x64", description)
                    self.assertEqual(image.version_text("OriginalFilename"), name)
                    for key in ("FileVersion", "ProductVersion"):
                        self.assertEqual(image.version_text(key), "%d.%d.%d" % (major, minor, patch), key)
                    self.assertEqual(image.fixed_version(), ((major, minor, patch, 0),) * 2)
                    copyright = image.version_text("LegalCopyright")
                    self.assertTrue(copyright.startswith("Copyright (C) 2026 the DADEZ authors"), copyright)
                    for licence in ("LICENSE", "THIRD-PARTY-NOTICES"):
                        self.assertIn(licence, copyright)
                        self.assertTrue(os.path.isfile(os.path.join(SOURCE_ROOT, licence)), licence)
                    # dadez.exe reads archives through the same container code.
                    parts = ("zlib", "minizip", "libdeflate", "LZMA SDK") if name == "dadez.dll" else ("zlib", "minizip")
                    for part in parts:
                        self.assertIn(part, copyright)

    def test_import_libraries_hold_objects_of_their_architecture(self):
        for arch in ARCHS:
            for library in ("dadez.lib", "libdadez.dll.a"):
                with self.subTest(arch=arch, library=library):
                    objects = [body for name, body in archive_members(os.path.join(BUILDS[arch], "lib", library))
                               if name not in ("/", "//")]
                    self.assertTrue(objects)
                    machines = {struct.unpack_from("<H", body, 0)[0] for body in objects}
                    self.assertEqual(machines, {MACHINE[arch]})
                    symbols = b"".join(body for _, body in archive_members(
                        os.path.join(BUILDS[arch], "lib", library)))
                    # x86 C names carry a leading underscore, x64 ones none.
                    prefix = b"__imp__" if arch == "x86" else b"__imp_"
                    for export in (b"dadezCompressFolder", b"dadezDecompressFile", b"dadezSetLogger"):
                        self.assertIn(prefix + export + b"\0", symbols)


# ---- One kit for both --------------------------------------------------------


def run_logged(arguments, log, **options):
    with open(log, "ab") as sink:
        return subprocess.run(arguments, stdin=subprocess.DEVNULL, stdout=sink, stderr=subprocess.STDOUT,
                              timeout=900, **options).returncode


def text_of(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class OneKit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="dadez-kit-")
        cls.log = os.path.join(cls.work, "log.txt")
        cls.both = os.path.join(cls.work, "both")
        cls.only_x64 = os.path.join(cls.work, "only-x64")
        cls.installed = all(run_logged(["cmake", "--install", BUILDS[arch], "--prefix", prefix], cls.log) == 0
                            for arch, prefix in (("x86", cls.both), ("x64", cls.both), ("x64", cls.only_x64)))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.assertTrue(self.installed, text_of(self.log))

    def configure_example(self, arch, prefix, build):
        return run_logged(["cmake", "-S", os.path.join(SOURCE_ROOT, "examples"), "-B", build, "-G", "Ninja",
                           "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(SOURCE_ROOT, "cmake", TOOLCHAIN[arch] + ".cmake"),
                           "-Ddadez_DIR=" + os.path.join(prefix, "lib", "cmake", "dadez")], self.log)

    def test_layout_holds_both_architectures_beside_one_header(self):
        for arch in ARCHS:
            for relative in ("bin/%s/dadez.dll", "bin/%s/dadez.exe", "lib/%s/dadez.lib", "lib/%s/libdadez.dll.a",
                             "lib/%s/dadez.def"):
                path = os.path.join(self.both, relative % arch)
                self.assertTrue(os.path.isfile(path), path)
            self.assertEqual(Image(os.path.join(self.both, "bin", arch, "dadez.dll")).machine, MACHINE[arch])
        for relative in ("include/dadez.h", "include/dadez_log.h", "LICENSE", "THIRD-PARTY-NOTICES",
                         "lib/cmake/dadez/dadezConfig.cmake", "lib/cmake/dadez/dadezConfigVersion.cmake"):
            self.assertTrue(os.path.isfile(os.path.join(self.both, relative)), relative)

    def test_each_consumer_gets_its_architecture_builds_and_runs(self):
        for arch in ARCHS:
            with self.subTest(arch=arch):
                build = os.path.join(self.work, "example-" + arch)
                self.assertEqual(self.configure_example(arch, self.both, build), 0, text_of(self.log))
                self.assertEqual(run_logged(["cmake", "--build", build], self.log), 0, text_of(self.log))
                for name in ("dadez_example.exe", "dadez.dll"):
                    self.assertEqual(Image(os.path.join(build, name)).machine, MACHINE[arch], name)
                output = os.path.join(self.work, "example-%s.txt" % arch)
                code = run_logged([os.path.join(BUILDS[arch], "wine-run.sh"),
                                   os.path.join(build, "dadez_example.exe")], output)
                self.assertEqual(code, 0, text_of(output))
                self.assertIn("example host: all checks passed", text_of(output))

    def test_a_kit_without_the_consumers_architecture_says_so(self):
        build = os.path.join(self.work, "example-x86-on-x64-kit")
        before = len(text_of(self.log))
        self.assertNotEqual(self.configure_example("x86", self.only_x64, build), 0)
        self.assertIn("has no x86 DLL", text_of(self.log)[before:])


if __name__ == "__main__":
    unittest.main()
