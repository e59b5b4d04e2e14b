"""Runs dadez_testhost under the build's Wine prefix and reads what it recorded.

Tests on the Linux side use this to pack and unpack through dadez.dll exactly as
a host does, then check the results with independent tools. The environment
gives the folder with the binaries (DADEZ_BIN) and the script that runs a
Windows program under the build's Wine prefix (DADEZ_WINE).
"""

import os
import subprocess
import tempfile
from dataclasses import dataclass, field
from typing import List, Optional


def _environment(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set; run the interop tests through CTest")
    return value


def bin_folder():
    return _environment("DADEZ_BIN")


def wine_script():
    return _environment("DADEZ_WINE")


def windows_path(linux_path):
    """A Linux path as Wine reaches it: Z: followed by the absolute path with backslashes."""
    return "Z:" + os.path.abspath(linux_path).replace("/", "\\")


@dataclass
class ProgressEvent:
    stage: int
    byte_count: int
    is_folder: bool
    name: Optional[str]  # None when the record's text was null
    path: Optional[str]


@dataclass
class LogEvent:
    level: int
    module: str
    tag: str
    text: str


@dataclass
class Run:
    result: Optional[int]  # the export's result; None when the host did not get that far
    exit_code: int
    progress: List[ProgressEvent] = field(default_factory=list)
    logs: List[LogEvent] = field(default_factory=list)
    output: str = ""  # the host's own stdout and stderr, for failure messages

    def failures(self):
        return [record for record in self.logs if record.level == 50]

    def traces(self):
        return [record for record in self.logs if record.level == 30]


def _optional_text(text):
    return None if text == "-" else text


def parse_events(text):
    """Reads the tab-separated lines that dadez_testhost writes."""
    progress, logs, result = [], [], None
    for line in text.split("\n"):
        if not line:
            continue
        parts = line.split("\t")
        if parts[0] == "progress" and len(parts) >= 6:
            progress.append(ProgressEvent(int(parts[1]), int(parts[2]), parts[3] != "0",
                                          _optional_text(parts[4]), _optional_text("\t".join(parts[5:]))))
        elif parts[0] == "log" and len(parts) >= 5:
            logs.append(LogEvent(int(parts[1]), parts[2], parts[3], "\t".join(parts[4:])))
        elif parts[0] == "result" and len(parts) == 2:
            result = int(parts[1])
    return progress, logs, result


def run_testhost(command, mode, first, second, answers=None, timeout=900):
    """Runs one export through dadez_testhost.

    `first` and `second` are given to the host as they are (Windows paths or any
    text); `answers` is the host's answer list, e.g. "1:2,3:1" (answer 2 to the
    first report of item 1 and 1 to that of item 3).
    """
    host = os.path.join(bin_folder(), "dadez_testhost.exe")
    with tempfile.TemporaryDirectory(prefix="dadez-events-") as scratch:
        events = os.path.join(scratch, "events.txt")
        output = os.path.join(scratch, "output.txt")
        arguments = [wine_script(), host, command, str(mode), first, second, windows_path(events)]
        if answers:
            arguments.append(answers)
        # Wine's output goes to a file: a pipe could be inherited by the server.
        with open(output, "wb") as sink:
            completed = subprocess.run(arguments, stdin=subprocess.DEVNULL, stdout=sink,
                                       stderr=subprocess.STDOUT, timeout=timeout)
        text = ""
        if os.path.exists(events):
            with open(events, "rb") as f:
                text = f.read().decode("utf-8", errors="replace")
        with open(output, "rb") as f:
            host_output = f.read().decode("utf-8", errors="replace")
    progress, logs, result = parse_events(text)
    return Run(result, completed.returncode, progress, logs, host_output)


def pack(source_folder, archive, mode, answers=None):
    """dadezCompressFolder on Linux paths."""
    return run_testhost("pack", mode, windows_path(source_folder), windows_path(archive), answers)


def unpack(archive, destination, mode, answers=None):
    """dadezDecompressFile on Linux paths."""
    return run_testhost("unpack", mode, windows_path(archive), windows_path(destination), answers)


def write_tree(root, files, folders=()):
    """Creates files (relative path -> bytes) and empty folders below root."""
    for relative in folders:
        os.makedirs(os.path.join(root, relative), exist_ok=True)
    for relative, data in files.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def read_tree(root):
    """(files as relative path -> bytes, folders as a set of relative paths) below root."""
    files, folders = {}, set()
    for current, subfolders, names in os.walk(root):
        relative = os.path.relpath(current, root)
        for sub in subfolders:
            folders.add(os.path.normpath(os.path.join(relative, sub)))
        for name in names:
            with open(os.path.join(current, name), "rb") as f:
                files[os.path.normpath(os.path.join(relative, name))] = f.read()
    return files, folders
