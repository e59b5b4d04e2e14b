"""The integration kit as a Windows developer meets it: `cmake --install` gives the
header, the DLL, both import libraries and a CMake package; the example host in
C, configured on its own with find_package(dadez), builds against it and runs.
"""

import filecmp
import os
import shutil
import subprocess
import tempfile
import unittest

from dadez_interop import bin_folder, wine_script

SOURCE_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOLCHAIN = os.path.join(SOURCE_ROOT, "cmake", "i686-w64-mingw32.cmake")


def run(arguments, log, **options):
    with open(log, "ab") as sink:
        return subprocess.run(arguments, stdin=subprocess.DEVNULL, stdout=sink, stderr=subprocess.STDOUT,
                              timeout=900, **options).returncode


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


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
        for relative in ("include/dadez.h", "bin/dadez.dll", "bin/dadez.exe", "lib/libdadez.dll.a",
                         "lib/dadez.lib", "lib/dadez.def", "lib/cmake/dadez/dadezConfig.cmake",
                         "lib/cmake/dadez/dadezConfigVersion.cmake"):
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, relative)), relative)
        self.assertTrue(filecmp.cmp(os.path.join(self.prefix, "include", "dadez.h"),
                                    os.path.join(SOURCE_ROOT, "include", "dadez.h"), shallow=False))
        self.assertFalse(os.path.exists(os.path.join(self.prefix, "bin", "dadez_testhost.exe")))

    def test_example_host_builds_with_find_package_and_runs(self):
        build = os.path.join(self.work, "example")
        # The toolchain confines package searches to the mingw root, so the
        # package folder is named directly.
        configured = run(["cmake", "-S", os.path.join(SOURCE_ROOT, "examples"), "-B", build, "-G", "Ninja",
                          "-DCMAKE_TOOLCHAIN_FILE=" + TOOLCHAIN,
                          "-Ddadez_DIR=" + os.path.join(self.prefix, "lib", "cmake", "dadez")], self.log)
        self.assertEqual(configured, 0, read(self.log))
        self.assertEqual(run(["cmake", "--build", build], self.log), 0, read(self.log))
        self.assertTrue(os.path.isfile(os.path.join(build, "dadez.dll")))  # copied beside the program
        output = os.path.join(self.work, "example-output.txt")
        code = run([wine_script(), os.path.join(build, "dadez_example.exe")], output)
        self.assertEqual(code, 0, read(output))
        self.assertIn("example host: all checks passed", read(output))

    def test_msvc_import_library_links_an_msvc_object(self):
        clang, lld_link = shutil.which("clang"), shutil.which("lld-link")
        if not clang or not lld_link:
            self.skipTest("clang and lld-link are needed to link as MSVC does")
        folder = os.path.join(self.work, "msvc")
        os.makedirs(os.path.join(folder, "stub"))
        # No Windows SDK here: the header's <wchar.h> is a stub, wchar_t comes from <stddef.h>.
        open(os.path.join(folder, "stub", "wchar.h"), "w").close()
        with open(os.path.join(folder, "host.c"), "w") as f:
            f.write('#include "dadez.h"\n'
                    "int main(void) {\n"
                    "    return 10 * dadezSetLogger(0, 0) + dadezCompressFolder(0, 0, 0, 0, 0);\n"
                    "}\n")
        compiled = run([clang, "--target=i686-pc-windows-msvc", "-ffreestanding", "-Wall", "-Werror",
                        "-I", os.path.join(folder, "stub"), "-I", os.path.join(self.prefix, "include"),
                        "-c", os.path.join(folder, "host.c"), "-o", os.path.join(folder, "host.obj")], self.log)
        self.assertEqual(compiled, 0, read(self.log))
        # lld-link, like link.exe with /SAFESEH, refuses objects not marked safe for SafeSEH.
        linked = run([lld_link, "/nologo", "/safeseh", "/entry:main", "/subsystem:console", "/nodefaultlib",
                      os.path.join(folder, "host.obj"), os.path.join(self.prefix, "lib", "dadez.lib"),
                      "/out:" + os.path.join(folder, "host.exe")], self.log)
        self.assertEqual(linked, 0, read(self.log))
        shutil.copy(os.path.join(self.prefix, "bin", "dadez.dll"), folder)
        # dadezSetLogger gives 0, dadezCompressFolder with null paths 1.
        self.assertEqual(run([wine_script(), os.path.join(folder, "host.exe")], self.log), 1, read(self.log))


if __name__ == "__main__":
    unittest.main()
