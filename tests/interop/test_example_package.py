"""The integration kit as a Windows developer meets it: `cmake --install` gives the
headers (dadez.h and the logging helper dadez_log.h), the DLL, both import
libraries, the licences and a CMake package of the header's version; the
example host in C, configured on its own with find_package(dadez) exactly as
examples/CMakeLists.txt and the README say, builds against it and runs. An
MSVC-style object links against dadez.lib and gets a record through
dadez_log.h. Each build installs its own architecture's folders (bin/x86 and
lib/x86, or bin/x64 and lib/x64); DADEZ_ARCH names the build's.
"""

import filecmp
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from dadez_interop import bin_folder, wine_script

SOURCE_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ARCH = os.environ.get("DADEZ_ARCH", "x86")
TOOLCHAIN = os.path.join(SOURCE_ROOT, "cmake",
                         "x86_64-w64-mingw32.cmake" if ARCH == "x64" else "i686-w64-mingw32.cmake")
# The MSVC-style target and what its linker needs: x86 images declare SafeSEH
# (lld-link refuses objects not marked safe for it), x64 has no such thing.
MSVC_TARGET, MSVC_LINK = {"x86": ("i686-pc-windows-msvc", ["/safeseh", "/machine:x86"]),
                          "x64": ("x86_64-pc-windows-msvc", ["/machine:x64"])}[ARCH]
PE_MACHINE = {"x86": 0x14C, "x64": 0x8664}[ARCH]
# Byte offsets of the progress record's members, and its size, per architecture.
RECORD_LAYOUT = {
    "x86": {"stage": 0, "byteCount": 4, "context": 8, "itemName": 12, "itemPath": 16, "isFolder": 20,
            "callback": 24},
    "x64": {"stage": 0, "byteCount": 4, "context": 8, "itemName": 16, "itemPath": 24, "isFolder": 32,
            "callback": 40},
}
RECORD_SIZE = {"x86": 28, "x64": 48}
# The listing's entry record, as the header documents it.
ENTRY_LAYOUT = {
    "x86": {"size": 0, "packedSize": 8, "lastWriteTime": 16, "context": 24, "name": 28, "refusal": 32, "index": 36,
            "dosDateTime": 40, "attributes": 44, "externalAttributes": 48, "crc32": 52, "method": 56,
            "isFolder": 60, "kxSizeText": 61},
    "x64": {"size": 0, "packedSize": 8, "lastWriteTime": 16, "context": 24, "name": 32, "refusal": 40, "index": 48,
            "dosDateTime": 52, "attributes": 56, "externalAttributes": 60, "crc32": 64, "method": 68,
            "isFolder": 72, "kxSizeText": 73},
}
ENTRY_SIZE = {"x86": 64, "x64": 80}


def pe_machine(path):
    with open(path, "rb") as f:
        header = f.read(4096)
    pe = int.from_bytes(header[0x3C:0x40], "little")
    return int.from_bytes(header[pe + 4:pe + 6], "little")


def run(arguments, log, **options):
    with open(log, "ab") as sink:
        return subprocess.run(arguments, stdin=subprocess.DEVNULL, stdout=sink, stderr=subprocess.STDOUT,
                              timeout=900, **options).returncode


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def header_version():
    """MAJOR.MINOR.PATCH as include/dadez.h defines it."""
    text = read(os.path.join(SOURCE_ROOT, "include", "dadez.h"))
    return ".".join(re.search(r"^#define DADEZ_VERSION_%s (\d+)$" % part, text, re.M).group(1)
                    for part in ("MAJOR", "MINOR", "PATCH"))


# How a consumer configures against the kit with the project's toolchain
# files, as examples/CMakeLists.txt and the README both write it.
DOCUMENTED_CONFIGURE = "-Ddadez_DIR=DIR/lib/cmake/dadez"


# The MSVC-style host's main, with no run-time library: its exit code says
# which check failed (0: all passed).
MSVC_HOST_MAIN = r"""
static int records, matched;

static int same(const wchar_t *a, const wchar_t *b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

static void on_log(void *context, int level, const wchar_t *module, const wchar_t *tag, const wchar_t *text) {
    (void)context;
    ++records;
    matched = level == DADEZ_LOG_FAILURE && same(module, L"DADEZ") && same(tag, L"DAdezHandler")
              && same(text, L"opening zip  failed the archive's path cannot be used");
}

int main(void) {
    static DadezLog receiver;
    dadezLogInit(&receiver, on_log, 0);
    if (dadezSetLogger(dadezLogCallback(&receiver), dadezLogObject(&receiver)) != 0) return 10;
    if (dadezCompressFolder(0, 0, DADEZ_MODE_STANDARD, 0, 0) != 1 || records != 0) return 11;
    if (dadezCompressFolder(L"C:\\nothing", L"", DADEZ_MODE_KX, 0, 0) != 1) return 12;
    if (records != 1 || !matched) return 13;
    /* The exports beside the three, through the same import library. */
    if (dadezGetVersion() != DADEZ_VERSION_NUMBER) return 14;
    if (dadezSetWorkerCount(2) != 0 || dadezSetWorkerCount(0) != 2) return 15;
    if (dadezListArchive(0, DADEZ_MODE_KX, 0, 0) != 1 || dadezTestArchive(0, 0, DADEZ_MODE_KX, 0, 0) != 1) return 16;
    return records == 1 ? 0 : 17;
}
"""


class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="dadez-package-")
        cls.prefix = os.path.join(cls.work, "prefix")
        cls.log = os.path.join(cls.work, "log.txt")
        build = os.path.dirname(bin_folder())
        cls.installed = run(["cmake", "--install", build, "--prefix", cls.prefix], cls.log) == 0

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.assertTrue(self.installed, read(self.log))

    def test_layout(self):
        for relative in ("include/dadez.h", "include/dadez_log.h", "LICENSE", "THIRD-PARTY-NOTICES",
                         f"bin/{ARCH}/dadez.dll", f"bin/{ARCH}/dadez.exe",
                         f"lib/{ARCH}/libdadez.dll.a", f"lib/{ARCH}/dadez.lib", f"lib/{ARCH}/dadez.def",
                         "lib/cmake/dadez/dadezConfig.cmake", "lib/cmake/dadez/dadezConfigVersion.cmake"):
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, relative)), relative)
        for program in ("dadez.dll", "dadez.exe"):
            self.assertEqual(pe_machine(os.path.join(self.prefix, "bin", ARCH, program)), PE_MACHINE, program)
        # Only this build's architecture: the other one comes from the other build.
        other = "x86" if ARCH == "x64" else "x64"
        self.assertFalse(os.path.exists(os.path.join(self.prefix, "bin", other)))
        self.assertFalse(os.path.exists(os.path.join(self.prefix, "bin", "dadez.dll")))
        for relative in ("include/dadez.h", "include/dadez_log.h", "LICENSE", "THIRD-PARTY-NOTICES"):
            self.assertTrue(filecmp.cmp(os.path.join(self.prefix, relative), os.path.join(SOURCE_ROOT, relative),
                                        shallow=False), relative)
        self.assertFalse(os.path.exists(os.path.join(self.prefix, "bin", ARCH, "dadez_testhost.exe")))
        # The package's version is the header's.
        version = read(os.path.join(self.prefix, "lib", "cmake", "dadez", "dadezConfigVersion.cmake"))
        self.assertIn('set(PACKAGE_VERSION "%s")' % header_version(), version)

    def test_the_documented_configure_line_is_the_one_tested(self):
        # The example's own instructions and the README name the package
        # folder with dadez_DIR, which the test below passes.
        for relative in ("examples/CMakeLists.txt", "README.md"):
            self.assertIn(DOCUMENTED_CONFIGURE, read(os.path.join(SOURCE_ROOT, relative)), relative)

    def test_example_host_builds_with_find_package_and_runs(self):
        build = os.path.join(self.work, "example")
        # The toolchain confines package searches to the mingw root, so the
        # package folder is named directly, as documented.
        package = DOCUMENTED_CONFIGURE.replace("=DIR/", "=%s/" % self.prefix)
        configured = run(["cmake", "-S", os.path.join(SOURCE_ROOT, "examples"), "-B", build, "-G", "Ninja",
                          "-DCMAKE_TOOLCHAIN_FILE=" + TOOLCHAIN, package], self.log)
        self.assertEqual(configured, 0, read(self.log))
        self.assertEqual(run(["cmake", "--build", build], self.log), 0, read(self.log))
        self.assertTrue(os.path.isfile(os.path.join(build, "dadez.dll")))  # copied beside the program
        self.assertEqual(pe_machine(os.path.join(build, "dadez_example.exe")), PE_MACHINE)
        self.assertEqual(pe_machine(os.path.join(build, "dadez.dll")), PE_MACHINE)
        output = os.path.join(self.work, "example-output.txt")
        code = run([wine_script(), os.path.join(build, "dadez_example.exe")], output)
        self.assertEqual(code, 0, read(output))
        self.assertIn("example host: all checks passed", read(output))
        # The host that lists and tests before it trusts an archive.
        code = run([wine_script(), os.path.join(build, "dadez_list_example.exe")], output)
        self.assertEqual(code, 0, read(output))
        self.assertIn("test: sound", read(output))
        self.assertIn("test: would not unpack whole", read(output))

    def test_a_toolchain_that_does_not_confine_package_searches_finds_the_kit_by_prefix(self):
        # The project's toolchain with package searches left open, as a
        # consumer's own toolchain may have them: CMAKE_PREFIX_PATH is enough.
        toolchain = os.path.join(self.work, "open-toolchain.cmake")
        with open(toolchain, "w") as f:
            f.write("include(%s)\nset(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)\n" % TOOLCHAIN)
        build = os.path.join(self.work, "example-by-prefix")
        configured = run(["cmake", "-S", os.path.join(SOURCE_ROOT, "examples"), "-B", build, "-G", "Ninja",
                          "-DCMAKE_TOOLCHAIN_FILE=" + toolchain, "-DCMAKE_PREFIX_PATH=" + self.prefix], self.log)
        self.assertEqual(configured, 0, read(self.log))
        cache = read(os.path.join(build, "CMakeCache.txt"))
        self.assertIn("dadez_DIR:PATH=" + os.path.join(self.prefix, "lib", "cmake", "dadez"), cache)

    def test_msvc_import_library_links_an_msvc_object(self):
        clang, lld_link = shutil.which("clang"), shutil.which("lld-link")
        if not clang or not lld_link:
            self.skipTest("clang and lld-link are needed to link as MSVC does")
        folder = os.path.join(self.work, "msvc")
        os.makedirs(os.path.join(folder, "stub"))
        # No Windows SDK here: the header's <wchar.h> is a stub, wchar_t comes from <stddef.h>.
        open(os.path.join(folder, "stub", "wchar.h"), "w").close()
        with open(os.path.join(folder, "host.c"), "w") as f:
            # The progress record as the MSVC-style compiler lays it out: the offsets the header documents.
            f.write('#include "dadez.h"\n'
                    '#include "dadez_log.h"\n'
                    + "".join("_Static_assert(offsetof(ProgressRecord, %s) == %d, \"%s\");\n" % (member, at, member)
                              for member, at in RECORD_LAYOUT[ARCH].items())
                    + "_Static_assert(sizeof(ProgressRecord) == %d, \"size\");\n" % RECORD_SIZE[ARCH]
                    + "".join("_Static_assert(offsetof(DadezEntry, %s) == %d, \"%s\");\n" % (member, at, member)
                              for member, at in ENTRY_LAYOUT[ARCH].items())
                    + "_Static_assert(sizeof(DadezEntry) == %d, \"entry size\");\n" % ENTRY_SIZE[ARCH]
                    + MSVC_HOST_MAIN)
        compiled = run([clang, "--target=" + MSVC_TARGET, "-ffreestanding", "-Wall", "-Werror",
                        "-I", os.path.join(folder, "stub"), "-I", os.path.join(self.prefix, "include"),
                        "-c", os.path.join(folder, "host.c"), "-o", os.path.join(folder, "host.obj")], self.log)
        self.assertEqual(compiled, 0, read(self.log))
        # On x86, lld-link, like link.exe with /SAFESEH, refuses objects not marked safe for SafeSEH.
        linked = run([lld_link, "/nologo", *MSVC_LINK, "/entry:main", "/subsystem:console", "/nodefaultlib",
                      os.path.join(folder, "host.obj"), os.path.join(self.prefix, "lib", ARCH, "dadez.lib"),
                      "/out:" + os.path.join(folder, "host.exe")], self.log)
        self.assertEqual(linked, 0, read(self.log))
        self.assertEqual(pe_machine(os.path.join(folder, "host.exe")), PE_MACHINE)
        shutil.copy(os.path.join(self.prefix, "bin", ARCH, "dadez.dll"), folder)
        # Null paths give 1 and no record; a KX archive that cannot be created gives
        # one record, formatted by dadez_log.h as compiled for the MSVC ABI.
        self.assertEqual(run([wine_script(), os.path.join(folder, "host.exe")], self.log), 0, read(self.log))


if __name__ == "__main__":
    unittest.main()
