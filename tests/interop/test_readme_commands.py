"""The commands README.md shows, pasted in order into a fresh copy of the
clone, as a new user would: each must work. The copy holds the tracked files
only, with build/ leading to this suite's build (set-up is done already);
the commands that would run the whole suite itself are left out, and so are
the usage lines (they hold placeholders such as [OPTIONS]). DIR, the kit's
folder in the README, becomes a fresh folder. The commands the other pages
in docs/ show name scripts that must exist and parse.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from dadez_interop import bin_folder, write_tree

SOURCE_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ARCH = os.environ.get("DADEZ_ARCH", "x86")
COMMAND = re.compile(r"^ {4,}((?:\./dadez|bash|cmake|mkdir|mv|python3|build/)\S*(?: .*)?)$")
# The whole suite, which this test is part of, and the benchmark (minutes of
# work that a test does not repeat).
NOT_RUN = re.compile(r"^(bash scripts/test\.sh|bench/run\.sh|bash fuzz/run\.sh|bash tests/robust/)")
PHOTOS = {
    "2019/a.jpg": b"\xff\xd8 a photo",
    "2019/b.jpg": b"\xff\xd8 another photo",
    "notes.txt": b"where and when\n",
    "x.tmp": b"scratch\n",
    "cache/thumb.bin": b"\x00" * 100,
}


def shown_commands(page):
    """The commands a page shows in its indented blocks, in order, without
    their comments; usage lines with placeholders are left out."""
    commands, fenced = [], False
    with open(os.path.join(SOURCE_ROOT, page), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.lstrip().startswith("```"):
                fenced = not fenced
                continue
            match = None if fenced else COMMAND.match(line)
            if not match:
                continue
            command = re.sub(r"\s{2,}#.*$", "", match.group(1)).strip()
            if re.search(r"\[[A-Z-]", command):
                continue
            commands.append(command)
    return commands


def fresh_copy(target):
    """The tracked files of the clone, as a fresh clone has them."""
    listed = subprocess.run(["git", "-C", SOURCE_ROOT, "ls-files", "-z"], stdout=subprocess.PIPE, check=True)
    for name in listed.stdout.decode("utf-8").split("\0"):
        if not name or not os.path.exists(os.path.join(SOURCE_ROOT, name)):
            continue
        os.makedirs(os.path.join(target, os.path.dirname(name)), exist_ok=True)
        shutil.copy2(os.path.join(SOURCE_ROOT, name), os.path.join(target, name))


@unittest.skipUnless(ARCH == "x86", "the README's commands use the 32-bit build and toolchain")
class ReadmeCommands(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="dadez-readme-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def run_in(self, folder, command, environment):
        with open(os.path.join(self.work, "out"), "wb") as out:
            code = subprocess.run(["bash", "-c", command], cwd=folder, env=environment, stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=subprocess.STDOUT, timeout=900).returncode
        with open(os.path.join(self.work, "out"), encoding="utf-8", errors="replace") as f:
            return code, f.read()

    def test_every_readme_command_works_in_order_in_a_fresh_copy(self):
        clone = os.path.join(self.work, "clone")
        fresh_copy(clone)
        os.symlink(os.path.dirname(bin_folder()), os.path.join(clone, "build"))
        write_tree(os.path.join(clone, "photos"), PHOTOS)
        kit = os.path.join(self.work, "kit")
        home = os.path.join(self.work, "home")
        os.makedirs(home)
        environment = dict(os.environ, HOME=home, DADEZ_NO_SETUP="1")
        for name in ("DADEZ_BUILD_DIR", "DADEZ_BUILD_DIR_X64", "DADEZ_ARCH"):
            environment.pop(name, None)
        commands = shown_commands("README.md")
        ran = []
        for command in commands:
            if NOT_RUN.match(command):
                continue
            command = re.sub(r"\bDIR\b", kit, command)
            code, output = self.run_in(clone, command, environment)
            self.assertEqual(code, 0, f"README command failed: {command}\n{output}")
            ran.append(command)
        # What the commands say they do, they did.
        self.assertIn("./dadez demo", ran)
        self.assertTrue(os.path.islink(os.path.join(home, ".local", "bin", "dadez")))
        self.assertTrue(os.path.isfile(os.path.join(clone, "backup", "photos.kx")))
        self.assertTrue(os.path.isfile(os.path.join(clone, "backup", "photos-v2.kx")))
        with open(os.path.join(clone, "restored", "2019", "a.jpg"), "rb") as f:
            self.assertEqual(f.read(), PHOTOS["2019/a.jpg"])
        self.assertTrue(os.path.isfile(os.path.join(clone, "restored-zip", "photos", "notes.txt")))
        only = sorted(os.path.relpath(os.path.join(r, n), os.path.join(clone, "only-jpg"))
                      for r, _, names in os.walk(os.path.join(clone, "only-jpg")) for n in names)
        self.assertEqual(only, ["2019/a.jpg", "2019/b.jpg"])
        with zipfile.ZipFile(os.path.join(clone, "photos.zip")) as z:
            names = z.namelist()
        self.assertFalse([n for n in names if n.endswith(".tmp") or "cache" in n], names)
        self.assertTrue(zipfile.is_zipfile(os.path.join(clone, "backup", "photos-2027.zip")))
        self.assertTrue(os.path.isfile(os.path.join(clone, "backup", "photos", "2019", "b.jpg")))
        with open(os.path.join(clone, "a.jpg"), "rb") as f:
            self.assertEqual(f.read(), PHOTOS["2019/a.jpg"])
        self.assertTrue(os.path.isfile(os.path.join(kit, "include", "dadez.h")))
        self.assertTrue(os.path.isfile(os.path.join(clone, "build-example", "dadez_example.exe")))

    def test_the_commands_of_the_other_pages_name_scripts_that_exist_and_parse(self):
        for page in sorted(os.listdir(os.path.join(SOURCE_ROOT, "docs"))):
            for command in shown_commands(os.path.join("docs", page)):
                words = command.split()
                script = words[1] if words[0] in ("bash", "python3") else words[0]
                path = os.path.join(SOURCE_ROOT, script)
                self.assertTrue(os.path.isfile(path) or script.startswith("build/"), f"{page}: {command}")
                if words[0] == "bash":
                    self.assertEqual(subprocess.run(["bash", "-n", path]).returncode, 0, f"{page}: {command}")
                if words[0] == "python3":
                    compiled = subprocess.run(["python3", "-m", "py_compile", path])
                    self.assertEqual(compiled.returncode, 0, f"{page}: {command}")


if __name__ == "__main__":
    unittest.main()
