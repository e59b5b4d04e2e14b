"""LICENSE and THIRD-PARTY-NOTICES against the code the build compiles and links.

LICENSE is the zlib licence with the project's copyright. THIRD-PARTY-NOTICES
carries, word for word (line breaks aside), the licence of every part of
others' code in dadez.dll and dadez.exe as that part's own source gives it:
zlib's from the zlib.h the build compiles against, minizip's from its headers
and Debian's copyright file,
libdeflate's COPYING, the LZMA SDK's public-domain line from every file that
cmake/Dependencies.cmake compiles, and the mingw-w64 runtime's and
winpthreads' from Debian's copyright file of the cross compiler's runtime.
When a dependency's notice changes, this test says which.
"""

import os
import re
import unittest

SOURCE_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
THIRD_PARTY = os.path.join(SOURCE_ROOT, "third_party")
ARCH = os.environ.get("DADEZ_ARCH", "x86")
TRIPLET = {"x86": "i686-w64-mingw32", "x64": "x86_64-w64-mingw32"}[ARCH]
RUNTIME_COPYRIGHT = "/usr/share/doc/mingw-w64-%s-dev/copyright" % {"x86": "i686", "x64": "x86-64"}[ARCH]


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def words(text):
    """The text with every run of blanks and line breaks as one blank."""
    return " ".join(text.split())


def comment_notice(path):
    """The zlib-style notice of a source's opening comment: from "This software
    is provided" to the end of its third condition."""
    text = read(path)
    start = text.index("This software is provided 'as-is'")
    end = text.index("source distribution.", start) + len("source distribution.")
    return text[start:end]


def debian_licence(path, name):
    """The body of the paragraph "License: NAME" in a Debian copyright file."""
    for paragraph in read(path).split("\n\n"):
        lines = paragraph.split("\n")
        for at, line in enumerate(lines):
            if line.strip() == "License: " + name and at + 1 < len(lines) and lines[at + 1].startswith(" "):
                body = []
                for text in lines[at + 1:]:
                    if not text.startswith(" "):
                        break
                    body.append("" if text.strip() == "." else text[1:])
                return "\n".join(body)
    raise AssertionError("%s has no licence text named %s" % (path, name))


def compiled_sources(variable):
    """The file names in a set(VARIABLE ...) list of cmake/Dependencies.cmake."""
    text = read(os.path.join(SOURCE_ROOT, "cmake", "Dependencies.cmake"))
    return re.search(r"set\(%s\s+([^)]*)\)" % variable, text).group(1).split()


def notice_sections():
    """THIRD-PARTY-NOTICES by section: the name before the colon of each
    section's heading (the line after a rule of "=") -> the section's text."""
    sections = {}
    for part in re.split(r"^=+$", read(os.path.join(SOURCE_ROOT, "THIRD-PARTY-NOTICES")), flags=re.M)[1:]:
        heading = part.strip().split("\n", 1)[0]
        sections[heading.split(":", 1)[0]] = words(part)
    return sections


class Licences(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sections = notice_sections()

    def assertNoticed(self, section, text, what):
        self.assertIn(section, self.sections, "THIRD-PARTY-NOTICES has no section %s" % section)
        self.assertIn(words(text), self.sections[section], "THIRD-PARTY-NOTICES lacks %s" % what)

    def test_every_part_has_its_section(self):
        self.assertEqual(sorted(self.sections), sorted(["zlib", "minizip", "libdeflate", "LZMA SDK",
                                                        "mingw-w64 runtime", "winpthreads",
                                                        "GCC's runtime libraries"]))

    def test_the_projects_licence_is_the_zlib_licence_with_its_copyright(self):
        licence = read(os.path.join(SOURCE_ROOT, "LICENSE"))
        self.assertIn("Copyright (C) 2026 the DADEZ authors", licence)
        self.assertIn(words(comment_notice("/usr/%s/include/zlib.h" % TRIPLET)), words(licence))
        self.assertIn("THIRD-PARTY-NOTICES", licence)

    def test_zlib(self):
        header = read("/usr/%s/include/zlib.h" % TRIPLET)
        self.assertNoticed("zlib", re.search(r"Copyright \(C\) [0-9-]+ Jean-loup Gailly and Mark Adler",
                                             header).group(0), "zlib's copyright line")
        self.assertNoticed("zlib", comment_notice("/usr/%s/include/zlib.h" % TRIPLET), "zlib's licence")

    def test_minizip(self):
        # The headers carry the notice; Debian's copyright file gives it for every file.
        for header in ("zip.h", "unzip.h"):
            with self.subTest(header=header):
                self.assertNoticed("minizip", comment_notice(os.path.join(THIRD_PARTY, "minizip", header)),
                                   "the licence of minizip's %s" % header)
        self.assertNoticed("minizip", debian_licence(os.path.join(THIRD_PARTY, "minizip", "debian", "copyright"),
                                                     "zlib"), "minizip's licence as Debian gives it")
        for holder in ("Copyright (C) 1998-2010 Gilles Vollant", "Copyright (C) 2007-2008 Even Rouault",
                       "Copyright (C) 2009-2010 Mathias Svensson"):
            self.assertIn(holder, read(os.path.join(THIRD_PARTY, "minizip", "unzip.h")))
            self.assertNoticed("minizip", holder, holder)

    def test_libdeflate(self):
        self.assertNoticed("libdeflate", read(os.path.join(THIRD_PARTY, "libdeflate", "COPYING")),
                           "libdeflate's COPYING")

    def test_every_lzma_sdk_file_compiled_is_public_domain_and_named(self):
        self.assertNoticed("LZMA SDK", "Igor Pavlov : Public domain", "the LZMA SDK's public-domain line")
        for source in compiled_sources("LZMA_SOURCES"):
            with self.subTest(source=source):
                with open(os.path.join(THIRD_PARTY, "lzma", source), encoding="latin-1") as f:
                    opening = "".join(f.readline() for _ in range(3))
                self.assertIn("Igor Pavlov : Public domain", opening)
                self.assertRegex(self.sections["LZMA SDK"], r"\b%s\b" % re.escape(source))

    def test_mingw_w64_runtime_and_winpthreads(self):
        for section, name in (("mingw-w64 runtime", "ZPL-2.1"), ("winpthreads", "expat"),
                              ("winpthreads", "BSD-3-clause-Lockless")):
            with self.subTest(licence=name):
                self.assertNoticed(section, debian_licence(RUNTIME_COPYRIGHT, name), "the runtime's %s text" % name)


if __name__ == "__main__":
    unittest.main()
