"""Runs dadez_testhost under the build's Wine prefix and reads what it recorded.

Tests on the Linux side use this to pack and unpack through dadez.dll exactly as
a host does, then check the results with independent tools. The environment
gives the folder with the binaries (DADEZ_BIN) and the script that runs a
Windows program under the build's Wine prefix (DADEZ_WINE).
"""

import io
import os
import struct
import subprocess
import tempfile
import zlib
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
    entries: List["ListedEntry"] = field(default_factory=list)  # what a listing gave

    def failures(self):
        return [record for record in self.logs if record.level == 50]

    def traces(self):
        return [record for record in self.logs if record.level == 30]


@dataclass
class ListedEntry:
    """One entry as dadezListArchive hands it to the host."""
    index: int
    folder: bool
    size: int
    packed: int
    filetime: int
    dos_date_time: int
    attributes: int
    external: int
    crc32: int
    method: int
    refusal: Optional[str]
    name: str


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


def parse_entries(text):
    """Reads the entry lines that dadez_testhost writes for a listing."""
    entries = []
    for line in text.split("\n"):
        parts = line.split("\t")
        if parts[0] == "entry" and len(parts) >= 13:
            numbers = [int(p) for p in parts[1:11]]
            entries.append(ListedEntry(numbers[0], numbers[1] != 0, *numbers[2:], _optional_text(parts[11]),
                                       "\t".join(parts[12:])))
    return entries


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
        # The host opens its events file first thing: without it, Wine never
        # started the host (seen under heavy load), and nothing of the library
        # ran, so the start is tried again, twice at most.
        for _ in range(3):
            # Wine's output goes to a file: a pipe could be inherited by the server.
            with open(output, "wb") as sink:
                completed = subprocess.run(arguments, stdin=subprocess.DEVNULL, stdout=sink,
                                           stderr=subprocess.STDOUT, timeout=timeout)
            if os.path.exists(events):
                break
        text = ""
        if os.path.exists(events):
            with open(events, "rb") as f:
                text = f.read().decode("utf-8", errors="replace")
        with open(output, "rb") as f:
            host_output = f.read().decode("utf-8", errors="replace")
    progress, logs, result = parse_events(text)
    entries = parse_entries(text)
    return Run(result, completed.returncode, progress, logs, host_output, entries)


class UnseekableSink(io.RawIOBase):
    """A file seen through a stream without seek, so that zipfile writes data
    descriptors instead of patching its local headers."""

    def __init__(self, sink):
        self.sink = sink

    def writable(self):
        return True

    def write(self, data):
        return self.sink.write(data)


def pack(source_folder, archive, mode, answers=None):
    """dadezCompressFolder on Linux paths."""
    return run_testhost("pack", mode, windows_path(source_folder), windows_path(archive), answers)


def list_entries(archive, mode):
    """dadezListArchive on a Linux path: the run, its entries in `entries`."""
    return run_testhost("list", mode, windows_path(archive), "-")


def dll_test_archive(archive, destination, mode, answers=None):
    """dadezTestArchive on Linux paths."""
    return run_testhost("test", mode, windows_path(archive), windows_path(destination), answers)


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


# ---- ZIP archives written byte by byte ------------------------------------
#
# An independent writer for archives that other tools would not make: every
# header field can be chosen, the local and central extra fields separately.


def dos_date_time(year, month, day, hour, minute, second):
    """(date, time) words of an MS-DOS timestamp; the seconds are halved."""
    return ((year - 1980) << 9) | (month << 5) | day, (hour << 11) | (minute << 5) | (second // 2)


@dataclass
class RawEntry:
    name: bytes
    data: bytes = b""
    method: int = 0
    local_extra: bytes = b""
    central_extra: bytes = b""
    external_attributes: int = 0x20
    date_time: tuple = (2020, 1, 2, 3, 4, 6)
    crc: Optional[int] = None            # None: the CRC-32 of data
    uncompressed_size: Optional[int] = None  # None: len(data)
    flags: int = 0
    version_made_by: int = 0


def build_zip(entries, central_directory=None):
    """The bytes of a ZIP archive holding `entries` in order.

    `central_directory`, when given, replaces the central directory that the
    entries would get (the end record still counts len(entries))."""
    out = bytearray()
    central = bytearray()
    for entry in entries:
        offset = len(out)
        date, time_ = dos_date_time(*entry.date_time)
        crc = zlib.crc32(entry.data) if entry.crc is None else entry.crc
        size = len(entry.data)
        raw_size = size if entry.uncompressed_size is None else entry.uncompressed_size
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, entry.flags, entry.method, time_, date,
                           crc, size, raw_size, len(entry.name), len(entry.local_extra))
        out += entry.name + entry.local_extra + entry.data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, entry.version_made_by, 20,
                               entry.flags, entry.method, time_, date, crc, size, raw_size,
                               len(entry.name), len(entry.central_extra), 0, 0, 0,
                               entry.external_attributes, offset)
        central += entry.name + entry.central_extra
    if central_directory is not None:
        central = bytearray(central_directory)
    start = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), start, 0)
    return bytes(out)


@dataclass
class ParsedEntry:
    name: bytes
    flags: int
    method: int
    dos_time: int
    dos_date: int
    crc: int
    compressed_size: int
    uncompressed_size: int
    local_extra: bytes
    data: bytes
    central_extra: bytes = b""
    external_attributes: int = 0
    version_made_by: int = 0
    version_needed: int = 0
    local_offset: int = 0
    central_fields: dict = field(default_factory=dict)


def parse_zip(archive):
    """(entries in local-header order, names in central-directory order) of a
    ZIP without data descriptors or ZIP64, read with struct alone."""
    entries, position = [], 0
    while archive[position:position + 4] == b"PK\x03\x04":
        (_, needed, flags, method, time_, date, crc, csize, usize, name_length,
         extra_length) = struct.unpack_from("<IHHHHHIIIHH", archive, position)
        start = position + 30
        name = archive[start:start + name_length]
        extra = archive[start + name_length:start + name_length + extra_length]
        data_start = start + name_length + extra_length
        entries.append(ParsedEntry(name, flags, method, time_, date, crc, csize, usize, extra,
                                   archive[data_start:data_start + csize], version_needed=needed,
                                   local_offset=position))
        position = data_start + csize
    end = archive.rindex(b"PK\x05\x06")
    _, _, _, on_disk, total, cd_size, cd_offset, comment = struct.unpack_from("<IHHHHIIH", archive, end)
    by_offset = {entry.local_offset: entry for entry in entries}
    central_names, position = [], cd_offset
    for _ in range(total):
        fields = struct.unpack_from("<IHHHHHHIIIHHHHHII", archive, position)
        (signature, made_by, needed, flags, method, time_, date, crc, csize, usize, name_length,
         extra_length, comment_length, disk, internal, external, offset) = fields
        name = archive[position + 46:position + 46 + name_length]
        entry = by_offset[offset]
        entry.central_extra = archive[position + 46 + name_length:position + 46 + name_length + extra_length]
        entry.external_attributes = external
        entry.version_made_by = made_by
        entry.central_fields = dict(signature=signature, version_needed=needed, flags=flags,
                                    method=method, time=time_, date=date, crc=crc,
                                    compressed_size=csize, uncompressed_size=usize,
                                    comment_length=comment_length, disk=disk, internal=internal)
        central_names.append(name)
        position += 46 + name_length + extra_length + comment_length
    return entries, central_names, dict(on_disk=on_disk, total=total, comment_length=comment)


def lzma2_chunks(stream):
    """(control byte, unpacked size, packed size) of each chunk of an LZMA2
    stream, and whether it ended with the end byte as its last byte."""
    chunks, i = [], 0
    while i < len(stream):
        control = stream[i]
        if control == 0:
            return chunks, i == len(stream) - 1
        if control in (1, 2):
            size = int.from_bytes(stream[i + 1:i + 3], "big") + 1
            chunks.append((control, size, size))
            i += 3 + size
        elif control >= 0x80:
            unpacked = ((control & 0x1F) << 16) + int.from_bytes(stream[i + 1:i + 3], "big") + 1
            packed = int.from_bytes(stream[i + 3:i + 5], "big") + 1
            chunks.append((control, unpacked, packed))
            i += (6 if control >= 0xC0 else 5) + packed
        else:
            break
    return chunks, False


def resets_dictionary(control):
    return control == 1 or control >= 0xE0
