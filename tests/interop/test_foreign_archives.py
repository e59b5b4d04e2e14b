"""Archives made by other tools, read as their makers meant them or refused
before anything is written.

Every archive is made here at run time: with Info-ZIP's zip, with 7-Zip, with
Python's zipfile, and by hand where no tool writes what is to be shown. For
each, the table records what Python's zipfile and `unzip -t` say of it and what
DADEZ does with it, through the DLL and through dadez.exe (`list`, `test`,
`unpack`). One rule holds over the whole table:

- when the DLL returns 0, every file entry Python reads is among the files
  written, byte for byte, under the name the ZIP conventions give it (the
  Unicode path field when its CRC-32 matches, else UTF-8 when the name is
  UTF-8, else code page 437), and nothing else is written; entries that are
  folders by the attributes of the system that made them (Python reads them
  as empty files) are folders;
- when it refuses, one record names the entry and the real reason, and
  nothing of that entry is left: the destination holds exactly what the
  entries before it wrote;
- dadez.exe agrees: `test` and `unpack` succeed exactly when the DLL does,
  `unpack` writes the same tree, and `list` shows the names the extractor
  writes.

The table itself is written to the build folder as foreign-archives.md.
"""

import json
import lzma
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile
import zlib
from dataclasses import dataclass
from typing import Callable, Optional

from dadez_interop import UnseekableSink, bin_folder, list_entries, parse_zip, read_tree, unpack, windows_path
from test_cli import run_cli, write_python_kx
from test_kx_format import text

STANDARD, KX = 0, 1
TOKYO = dict(os.environ, TZ="Asia/Tokyo")  # the makers' clocks run nine hours ahead of UTC
WHEN = 1623745844  # 2021-06-15 08:30:44 UTC
CP437_SYSTEMS = (0, 6, 10, 11, 14)  # MS-DOS, OS/2, NTFS (both numberings), VFAT


def tool(*arguments, cwd=None, env=None, stdin=None):
    completed = subprocess.run(arguments, cwd=cwd, env=env, input=stdin, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, check=True)
    return completed.stdout


def source_tree(root):
    """A small tree with a folder, non-ASCII names and compressible data, its
    files' times set to WHEN."""
    files = {"readme.txt": text(20000, 1), "sub/data.bin": text(50000, 2),
             "sub/\u00e9t\u00e9.txt": "\u00e9t\u00e9\n".encode(), "empty.txt": b""}
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (WHEN, WHEN))
    return files


# ---- Building archives ------------------------------------------------------

def record(tag, data):
    return struct.pack("<HH", tag, len(data)) + data


def unicode_path(stored, utf8, crc_delta=0):
    return record(0x7075, b"\x01" + struct.pack("<I", (zlib.crc32(stored) ^ crc_delta) & 0xFFFFFFFF) +
                  utf8.encode("utf-8"))


def ntfs_times(unix_seconds, ticks=0):
    filetime = unix_seconds * 10000000 + 116444736000000000 + ticks
    return record(0x000A, b"\0" * 4 + record(0x0001, struct.pack("<QQQ", filetime, filetime, filetime)))


def extended_timestamp(unix_seconds):
    return record(0x5455, b"\x01" + struct.pack("<I", unix_seconds))


@dataclass
class Raw:
    """One entry as it is to stand in the archive, for Python's writer."""
    name: bytes
    data: bytes = b""
    flags: int = 0
    system: int = 0
    external: int = 0x20
    extra: bytes = b""
    method: int = zipfile.ZIP_DEFLATED
    date_time: tuple = (2021, 6, 15, 17, 30, 44)  # local time in Tokyo


def patch_headers(data, placeholder, change):
    """Calls change(data, header, name_at, flag_at, method_at) for the local and
    the central header whose name is `placeholder`."""
    for signature, length_at, name_at, flag_at, method_at in ((b"PK\x03\x04", 26, 30, 6, 8),
                                                              (b"PK\x01\x02", 28, 46, 8, 10)):
        at = data.find(signature)
        while at >= 0:
            length = struct.unpack_from("<H", data, at + length_at)[0]
            if data[at + name_at:at + name_at + length] == placeholder:
                change(data, at, name_at, flag_at, method_at)
                break
            at = data.find(signature, at + 4)


def python_zip(path, entries, seekable=True, zip64=False):
    """Writes `entries` with zipfile under placeholder names of the same
    lengths, then puts each name's bytes and flags as given (zipfile would
    re-encode them) into both its headers."""
    placeholders = [(chr(ord("A") + index) * len(entry.name)).encode() for index, entry in enumerate(entries)]
    with open(path, "wb") as sink:
        with zipfile.ZipFile(sink if seekable else UnseekableSink(sink), "w") as archive:
            for placeholder, entry in zip(placeholders, entries):
                info = zipfile.ZipInfo(placeholder.decode(), entry.date_time)
                info.create_system = entry.system
                info.external_attr = entry.external
                info.compress_type = entry.method
                info.extra = entry.extra
                with archive.open(info, "w", force_zip64=zip64) as f:
                    f.write(entry.data)
    with open(path, "rb") as f:
        data = bytearray(f.read())
    for placeholder, entry in zip(placeholders, entries):
        def rename(data, at, name_at, flag_at, method_at, entry=entry):
            data[at + name_at:at + name_at + len(entry.name)] = entry.name
            flags = struct.unpack_from("<H", data, at + flag_at)[0]
            struct.pack_into("<H", data, at + flag_at, flags | entry.flags)
        patch_headers(data, placeholder, rename)
    with open(path, "wb") as f:
        f.write(data)


def set_method(path, name, method):
    """Labels an entry's data with another method number in both headers."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    patch_headers(data, name, lambda data, at, name_at, flag_at, method_at:
                  struct.pack_into("<H", data, at + method_at, method))
    with open(path, "wb") as f:
        f.write(data)


def all_ones_end_record(path, scratch):
    """Python's ZIP64 archive with its end record's counts and offsets all ones,
    as other writers leave them once a ZIP64 end record stands before it."""
    saved = zipfile.ZIP_FILECOUNT_LIMIT
    zipfile.ZIP_FILECOUNT_LIMIT = 1  # makes zipfile write the ZIP64 end record
    try:
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
            for name, data in (("a.txt", text(3000, 1)), ("b/c.txt", text(4000, 3))):
                archive.writestr(name, data)
    finally:
        zipfile.ZIP_FILECOUNT_LIMIT = saved
    with open(path, "rb") as f:
        data = bytearray(f.read())
    end = data.rindex(b"PK\x05\x06")
    struct.pack_into("<HHII", data, end + 8, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(data)


# ---- What the peers read, and the names the conventions give ----------------

def stored_name(info):
    """The name's bytes as the central header holds them."""
    if isinstance(info, StructEntry):
        return info.raw
    return info.filename.encode("utf-8") if info.flag_bits & 0x800 else info.filename.encode("cp437")


@dataclass
class StructEntry:
    """An entry as a reader made of struct alone sees it, for an archive Python
    cannot open: the fields the table looks at, named as zipfile names them."""
    raw: bytes
    flag_bits: int
    extra: bytes
    compress_size: int
    file_size: int
    create_system: int
    external_attr: int
    data: bytes

    def is_dir(self):
        return self.raw.endswith(b"/")


def folder_by_name(info):
    """A name ending in a separator: a slash, or the backslash of KX folder entries."""
    return info.is_dir() or stored_name(info).endswith(b"\\")


def struct_entries(path):
    with open(path, "rb") as f:
        entries, _, _ = parse_zip(f.read())
    out = []
    for e in entries:
        data = zlib.decompress(e.data, -15) if e.method == 8 else e.data
        out.append(StructEntry(e.name, e.flags, e.central_extra, e.compressed_size, e.uncompressed_size,
                               e.version_made_by >> 8, e.external_attributes, data))
    return out


def convention_name(info):
    """The name the ZIP conventions give an entry; a name flagged as UTF-8 that
    is not is shown with U+FFFD for its stray bytes."""
    raw = stored_name(info)
    extra, at = info.extra, 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, at)
        body = extra[at + 4:at + 4 + size]
        if tag == 0x7075 and size >= 5 and body[0] == 1 and struct.unpack_from("<I", body, 1)[0] == zlib.crc32(raw):
            return body[5:].decode("utf-8")
        at += 4 + size
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("utf-8", errors="replace") if info.flag_bits & 0x800 else raw.decode("cp437")


def relative(name):
    """Where a name lands below the destination, as a Linux relative path."""
    parts = [p for p in name.replace("\\", "/").split("/") if p not in ("", ".")]
    return os.path.join(*parts) if parts else ""


def folder_by_attributes(info):
    if info.compress_size or info.file_size:
        return False
    if info.create_system in CP437_SYSTEMS:
        return bool(info.external_attr & 0x10) and info.external_attr != 0xFFFFFFFF
    if info.create_system in (3, 19):
        return (info.external_attr >> 16) & 0o170000 == 0o040000
    return False


@dataclass
class PythonView:
    verdict: str
    entries: list  # (name below the destination, is folder, bytes or None where Python cannot read it)


def kx_decoded(data):
    """A KX entry's data decoded with Python's own lzma."""
    prop = data[0]
    size = (2 | (prop & 1)) << (prop // 2 + 11)
    return lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA2, "dict_size": size}]).decompress(data[1:])


def python_reads(path, kx):
    """What Python's zipfile makes of the archive: its entries in central order,
    each with the bytes it reads (a KX entry decoded with Python's lzma). For
    an archive zipfile cannot open, what it holds all the same, read with
    struct alone, stands for the expectation."""
    entries, problems = [], []
    try:
        archive = zipfile.ZipFile(path)
    except Exception as error:  # noqa: BLE001 - the peer's verdict, whatever it is
        for e in struct_entries(path):
            folder = folder_by_name(e) or folder_by_attributes(e)
            entries.append((relative(convention_name(e)), folder, None if folder else
                            kx_decoded(e.data) if kx else e.data))
        return PythonView("cannot open it: %s" % short(error), entries)
    python_files = 0
    with archive:
        for info in archive.infolist():
            name = relative(convention_name(info))
            python_files += 0 if info.is_dir() else 1
            if folder_by_name(info) or folder_by_attributes(info):
                entries.append((name, True, None))
                continue
            try:
                data = archive.read(info)
                if kx:
                    data = kx_decoded(data)
            except Exception as error:  # noqa: BLE001
                problems.append("%s: %s" % (info.filename, short(error)))
                data = None
            entries.append((name, False, data))
    readable = sum(1 for _, folder, data in entries if not folder and data is not None)
    verdict = "reads %d of %d files" % (readable, python_files)
    by_attributes = python_files - sum(1 for _, folder, _ in entries if not folder)
    if by_attributes:
        verdict += " (%d of them folders by their attributes or a final backslash)" % by_attributes
    if problems:
        verdict += "; " + problems[0] + ("" if len(problems) == 1 else " (and %d more)" % (len(problems) - 1))
    return PythonView(verdict, entries)


def short(error):
    message = str(error)
    if "is encrypted" in message:
        return "encrypted, password required"
    return message if len(message) <= 80 else message[:77] + "..."


def unzip_says(path):
    completed = subprocess.run(["unzip", "-t", path], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=120)
    output = completed.stdout.decode(errors="replace").replace(path, "the archive")
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    if completed.returncode == 0:
        return "OK"
    return "exit %d: %s" % (completed.returncode, lines[-1] if lines else "")


# ---- The table --------------------------------------------------------------

@dataclass
class Row:
    what: str
    make: Callable[[str, str], None]  # (archive path, scratch folder)
    refused: Optional[str] = None     # the entry refused, as its record names it
    reason: Optional[str] = None      # what its record says
    mode: int = STANDARD
    exact_times: bool = False         # the written files carry the makers' exact times
    mtime_ns: Optional[int] = None    # and to the 100 ns
    link_note: bool = False           # a level-30 record says a link was written as a file
    archive_refused: Optional[str] = None  # the whole archive is refused: what its record says
    struct_view: bool = False         # Python cannot read the data: the central directory read with struct


def infozip(options, prefix=None, after=None):
    def make(archive, scratch):
        source = os.path.join(scratch, "src")
        source_tree(source)
        target = archive if prefix is None else archive + ".plain"
        if options == ["-"]:
            with open(target, "wb") as sink:
                sink.write(tool("zip", "-qr", "-", ".", cwd=source, env=TOKYO))  # through a pipe: data descriptors
        else:
            tool("zip", "-qr", *options, target, ".", cwd=source, env=TOKYO,
                 stdin=b"a comment of this archive\n" if "-z" in options else None)
        if prefix is not None:
            with open(archive, "wb") as out, open(target, "rb") as plain:
                out.write(prefix + plain.read())
            os.remove(target)
        if after:
            after(archive)
    return make


def infozip_stdin(archive, scratch):
    tool("zip", "-q", archive, "-", stdin=text(30000, 9), env=TOKYO)


def infozip_links(archive, scratch):
    source = os.path.join(scratch, "src")
    source_tree(source)
    os.symlink("readme.txt", os.path.join(source, "link-to-readme"))
    os.symlink("sub", os.path.join(source, "link-to-sub"))
    tool("zip", "-qry", archive, ".", cwd=source, env=TOKYO)


def sevenzip(*options, files=None):
    def make(archive, scratch):
        source = os.path.join(scratch, "src")
        source_tree(source)
        tool("7zz", "a", "-tzip", "-bso0", "-bsp0", *options, archive, "." if files is None else files,
             cwd=source, env=TOKYO)
    return make


def python(entries, **kw):
    def make(archive, scratch):
        python_zip(archive, entries, **kw)
    return make


def one_byte_after(archive, scratch):
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("a.txt", text(5000, 1))
        z.writestr("d/b.txt", text(7000, 2))
    with open(archive, "ab") as f:
        f.write(b"\n")


def python_kx(files):
    def make(archive, scratch):
        write_python_kx(archive, files)
    return make


def python_kx_deflated(archive, scratch):
    import lzma
    data = text(4000, 1)
    stream = bytes([0x18]) + lzma.compress(data, format=lzma.FORMAT_RAW,
                                           filters=[{"id": lzma.FILTER_LZMA2, "dict_size": 1 << 24}])
    with zipfile.ZipFile(archive, "w") as z:
        info = zipfile.ZipInfo("ok.txt", (2021, 6, 1, 12, 0, 0))
        info.extra = str(len(data)).encode() + b"\0"
        z.writestr(info, stream)
        info = zipfile.ZipInfo("deflated.txt", (2021, 6, 1, 12, 0, 0))
        info.extra = str(len(data)).encode() + b"\0"
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, stream)


def labelled(method, name=b"plain.txt"):
    def make(archive, scratch):
        python_zip(archive, [Raw(b"first.txt", text(900, 1)), Raw(name, text(2000, 5), method=zipfile.ZIP_STORED)])
        set_method(archive, name, method)
    return make


def long_comment(length):
    def make(archive, scratch):
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("a.txt", text(5000, 1))
            z.writestr("d/b.txt", text(7000, 2))
            z.comment = bytes(b"c"[0] for _ in range(length))
    return make


def hand_zip(entries, trailer=None):
    """An archive of (name, local header fields, data, central fields) laid out
    by hand: each entry is a dict with name, data, and optionally flags,
    method, crc, sizes and the bytes after its data, for local and central
    header apart. `trailer(out, central_start, central)` gives the bytes from
    the central directory on (by default the central headers and an end record)."""
    out, central = bytearray(), bytearray()
    time, date = 0x8B96, 0x52CF  # 2021-06-15 17:28:44
    for e in entries:
        offset = len(out)
        data = e["data"]
        crc = zlib.crc32(e.get("plain", data)) & 0xFFFFFFFF
        local = e.get("local", {})
        middle = e.get("central", {})
        flags, method = e.get("flags", 0), e.get("method", 0)
        size, plain = len(data), len(e.get("plain", data))
        local_name, extra = e.get("local_name", e["name"]), e.get("central_extra", b"")
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, time, date, local.get("crc", crc),
                           local.get("size", size), local.get("plain", plain), len(local_name), 0)
        out += local_name + data + e.get("after", b"")
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, method, time, date,
                               middle.get("crc", crc), middle.get("size", size), middle.get("plain", plain),
                               len(e["name"]), len(extra), 0, 0, 0, 0x20, offset)
        central += e["name"] + extra
    if trailer is None:
        return bytes(out + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries),
                                                 len(central), len(out), 0))
    return bytes(out) + trailer(len(out), bytes(central))


def descriptor_disagrees(method):
    """A streamed entry whose central header says CRC-32 0 and size 0 while its
    local data hold 20,000 bytes and a descriptor of their own values."""
    def make(archive, scratch):
        plain = text(20000, 4)
        data = plain if method == 0 else zlib.compress(plain, 9)[2:-4]
        crc = zlib.crc32(plain) & 0xFFFFFFFF
        descriptor = struct.pack("<IIII", 0x08074B50, crc, len(data), len(plain))
        with open(archive, "wb") as f:
            f.write(hand_zip([dict(name=b"first.txt", data=b"first"),
                              dict(name=b"streamed.bin", data=data, plain=plain, flags=8, method=method,
                                   local=dict(crc=0, size=0, plain=0), central=dict(crc=0, size=0, plain=0),
                                   after=descriptor)]))
    return make


def names_of_two_lengths(archive, scratch):
    """Local names of another length than the central ones, the central
    headers carrying Unicode path fields (0x7075), as some Unix archivers
    write them: the local header keeps the name as the file system gave it."""
    first, second = text(4000, 7), text(9000, 8)
    with open(archive, "wb") as f:
        f.write(hand_zip([
            dict(name=b"plain.txt", data=b"plain"),
            dict(name=b"caf\x82.txt", local_name="caf\u00e9 \u0444\u0430\u0439\u043b.txt".encode(),
                 data=zlib.compress(first, 9)[2:-4], plain=first, method=8,
                 central_extra=unicode_path(b"caf\x82.txt", "caf\u00e9 \u0444\u0430\u0439\u043b.txt")),
            dict(name=b"a-long-central-name.txt", local_name=b"x.txt", data=second,
                 central_extra=unicode_path(b"a-long-central-name.txt", "\u03a9.txt")),
        ]))


def central_view(path):
    """The entries as the central directory names them, each with the data
    its own local header leads to, read with struct alone (Python refuses an
    entry whose local name differs from its central one)."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.rindex(b"PK\x05\x06")
    count, _, at = struct.unpack_from("<HII", data, end + 10)
    entries = []
    for _ in range(count):
        (_, made_by, _, flags, method, _, _, _, csize, usize, name_length, extra_length, comment_length,
         _, _, external, offset) = struct.unpack_from("<IHHHHHHIIIHHHHHII", data, at)
        name = data[at + 46:at + 46 + name_length]
        extra = data[at + 46 + name_length:at + 46 + name_length + extra_length]
        local_name, local_extra = struct.unpack_from("<HH", data, offset + 26)
        start = offset + 30 + local_name + local_extra
        stored = data[start:start + csize]
        entries.append(StructEntry(name, flags, extra, csize, usize, made_by >> 8, external,
                                   zlib.decompress(stored, -15) if method == 8 else stored))
        at += 46 + name_length + extra_length + comment_length
    return entries


def encrypted_directory(archive, scratch):
    """A central directory encrypted as PKWARE's strong encryption does it: the
    local header's values masked (bit 13), the directory behind the archive
    extra data record, in bytes no reader can take for headers."""
    def trailer(start, central):
        hidden = struct.pack("<II", 0x08064B50, 8) + bytes(range(8)) + bytes((i * 37 + 11) & 0xFF for i in range(90))
        return hidden + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(hidden), start, 0)
    with open(archive, "wb") as f:
        f.write(hand_zip([dict(name=b"0000000001", data=bytes((i * 7) & 0xFF for i in range(64)), flags=0x2041,
                               local=dict(crc=0, plain=0))], trailer))


def directory_beyond_4gib(archive, scratch):
    """A small entry at the start and, past a hole that makes the file sparse,
    its central directory and ZIP64 end record beyond 4 GiB."""
    where = (4 << 30) + 4096
    def trailer(start, central):
        return b""
    head = hand_zip([dict(name=b"near.txt", data=text(3000, 6))], trailer)
    central = hand_zip([dict(name=b"near.txt", data=text(3000, 6))])
    central = central[central.index(b"PK\x01\x02"):central.index(b"PK\x05\x06")]
    zip64_end = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1, 1, len(central), where)
    locator = struct.pack("<IIQI", 0x07064B50, 0, where + len(central), 1)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    with open(archive, "wb") as f:
        f.write(head)
        f.seek(where)
        f.write(central + zip64_end + locator + end)


CP437_E = b"\x82t\x82.txt"     # e acute twice in code page 437
CP437_E_GRAVE = b"\x8at\x8a.txt"  # e grave twice
UNIX = 3

ROWS = [
    # Info-ZIP zip
    Row("zip, deflated, folders and UTF-8 names, extended timestamps", infozip([]), exact_times=True),
    Row("zip -0, stored", infozip(["-0"]), exact_times=True),
    Row("zip to a pipe (data descriptors)", infozip(["-"]), exact_times=True),
    Row("zip of standard input (entry '-')", infozip_stdin),
    Row("zip -z, with an archive comment", infozip(["-z"])),
    Row("zip behind a prefix, offsets not adjusted", infozip([], prefix=b"MZ" + bytes(4094))),
    Row("zip -A behind a prefix, offsets adjusted", infozip([], prefix=b"MZ" + bytes(4094),
                                                              after=lambda a: tool("zip", "-qA", a))),
    Row("zip -y, symbolic links stored as links", infozip_links, link_note=True),
    # 7-Zip
    Row("7zz a -tzip (NTFS times, UTF-8 flag)", sevenzip(), exact_times=True),
    Row("7zz ZipCrypto", sevenzip("-pSecret"), refused="empty.txt", reason="it is encrypted (traditional PKWARE"),
    Row("7zz AES-256", sevenzip("-pSecret", "-mem=AES256"), refused="empty.txt", reason="(AES, method 99)"),
    Row("7zz Deflate64", sevenzip("-mm=Deflate64", files="readme.txt"), refused="readme.txt",
        reason="compression method 9 (Deflate64) is not supported"),
    Row("7zz bzip2", sevenzip("-mm=BZip2", files="readme.txt"), refused="readme.txt",
        reason="compression method 12 (bzip2) is not supported"),
    # Python's zipfile
    Row("zipfile, ZIP64 entries", python([Raw(b"a.txt", text(3000, 1)), Raw(b"b/c.txt", text(9000, 2))], zip64=True)),
    Row("zipfile, ZIP64 end record behind counts of all ones", all_ones_end_record),
    Row("zipfile to a stream (data descriptors)", python([Raw(b"a.txt", text(3000, 1)), Raw(b"b.txt", b"")],
                                                         seekable=False)),
    Row("zipfile, extra fields of unknown tags", python([Raw(b"x.txt", text(500, 1), extra=record(0xCAFE, b"abc") +
                                                             record(0x6375, b"\x01zzzz"))])),
    Row("zipfile, names in code page 437 (two names that differ)", python([Raw(CP437_E, b"acute"),
                                                                           Raw(CP437_E_GRAVE, b"grave")])),
    Row("zipfile, flagged UTF-8 that is not UTF-8", python([Raw(b"ok.txt", b"ok"), Raw(CP437_E, b"x", flags=0x800)]),
        refused="\ufffdt\ufffd.txt", reason="the name is marked as UTF-8 but is not valid UTF-8"),
    Row("zipfile, names that differ only in case", python([Raw(b"Readme.txt", b"first"), Raw(b"README.TXT", b"second")]),
        refused="README.TXT", reason="the earlier entry 'Readme.txt' wrote"),
    Row("zipfile, case beyond ASCII", python([Raw("\u00e9t\u00e9.txt".encode(), b"small"),
                                               Raw("\u00c9T\u00c9.TXT".encode(), b"capital")]),
        refused="\u00c9T\u00c9.TXT", reason="the earlier entry '\u00e9t\u00e9.txt' wrote"),
    Row("zipfile, UTF-8 and code page 437 that decode alike", python([Raw("\u00e9t\u00e9.txt".encode(), b"utf-8"),
                                                                       Raw(CP437_E, b"cp437")]),
        refused="\u00e9t\u00e9.txt", reason="the earlier entry '\u00e9t\u00e9.txt' wrote"),
    Row("zipfile, a folder where a file was written", python([Raw(b"a", b"file"), Raw(b"A/b.txt", b"inside")]),
        refused="A\\b.txt", reason="it needs the folder 'A' where the earlier entry 'a' wrote a file"),
    Row("zipfile, a file where a folder was made", python([Raw(b"d/x.txt", b"x"), Raw(b"D", b"file")]),
        refused="D", reason="its output file would take the place of the folder 'D'"),
    Row("zipfile, trailing dot", python([Raw(b"ok.txt", b"ok"), Raw(b"notes.", b"dot")]), refused="notes.",
        reason="ends in a dot or a blank"),
    Row("zipfile, trailing blank in a folder", python([Raw(b"draft /x.txt", b"blank")]), refused="draft \\x.txt",
        reason="ends in a dot or a blank"),
    Row("zipfile, MS-DOS folder attributes", python([Raw(b"folder", b"", external=0x10, method=zipfile.ZIP_STORED),
                                                     Raw(b"folder/in.txt", b"inside"),
                                                     Raw(b"ntfs", b"", system=11, external=0x30,
                                                         method=zipfile.ZIP_STORED)])),
    Row("zipfile, NTFS times (0x000A), DOS time of another zone",
        python([Raw(b"n.txt", b"ntfs", extra=ntfs_times(WHEN, 1234))]), exact_times=True,
        mtime_ns=WHEN * 10**9 + 123400),
    Row("zipfile, extended timestamp (0x5455), DOS time of another zone",
        python([Raw(b"u.txt", b"ut", extra=extended_timestamp(WHEN))]), exact_times=True),
    Row("zipfile, Unicode path fields (0x7075)", python([
        Raw(CP437_E, b"first", extra=unicode_path(CP437_E, "d\u00e9j\u00e0 vu.txt")),
        Raw(b"plain.txt", b"second", extra=unicode_path(b"plain.txt", "\u0444\u0430\u0439\u043b.txt")),
        Raw(b"stale.txt", b"third", extra=unicode_path(b"stale.txt", "old name.txt", 1))])),
    Row("zipfile, Unix symbolic link modes", python([Raw(b"target.txt", b"the target"),
                                                      Raw(b"link", b"target.txt", system=UNIX,
                                                          external=0o120777 << 16)]), link_note=True),
    Row("zipfile, Unix folder mode without a slash", python([Raw(b"dir", b"", system=UNIX, external=0o40755 << 16,
                                                                 method=zipfile.ZIP_STORED),
                                                             Raw(b"dir/f.txt", b"f", system=UNIX,
                                                                 external=0o100644 << 16)])),
    # Hand-built probes
    Row("one byte after the end record", one_byte_after),
    Row("plain bytes labelled bzip2 (method 12)", labelled(12), refused="plain.txt",
        reason="compression method 12 (bzip2) is not supported"),
    Row("plain bytes labelled method 93 (Zstandard)", labelled(93), refused="plain.txt",
        reason="compression method 93 (Zstandard)"),
    Row("strong encryption flag", python([Raw(b"s.txt", text(900, 1), flags=0x41)]), refused="s.txt",
        reason="PKWARE strong encryption"),
    Row("zipfile, archive comment of 65,514 bytes", long_comment(65514)),
    Row("zipfile, archive comment of 65,535 bytes", long_comment(65535)),
    Row("zipfile, a folder entry named '/'", python([Raw(b"/", b"", method=zipfile.ZIP_STORED),
                                                     Raw(b"a.txt", b"a")])),
    Row("data descriptor, central header of CRC 0 and size 0 over 20,000 stored bytes",
        descriptor_disagrees(0), refused="streamed.bin", reason="its data does not end where its central header says"),
    Row("data descriptor, central header of CRC 0 and size 0 over 20,000 deflated bytes",
        descriptor_disagrees(8), refused="streamed.bin", reason="its data does not end where its central header says"),
    Row("local names of another length than the central ones, with 0x7075", names_of_two_lengths,
        struct_view=True),
    Row("encrypted central directory (bit 13)", encrypted_directory,
        archive_refused="its central directory is encrypted (PKWARE strong encryption)"),
    Row("central directory beyond 4 GiB (sparse file)", directory_beyond_4gib,
        archive_refused="its central directory lies beyond 4 GiB"),
    Row("KX archive, names that differ only in case", python_kx({"Notes.txt": b"first", "NOTES.TXT": b"second"}),
        refused="NOTES.TXT", reason="the earlier entry 'Notes.txt' wrote", mode=KX),
    Row("KX archive, a deflated entry", python_kx_deflated, refused="deflated.txt",
        reason="compression method 8 (deflate) is not that of a KX entry", mode=KX),
]


# ---- Running a row ----------------------------------------------------------

@dataclass
class Outcome:
    python: str = ""
    unzip: str = ""
    dll: str = ""
    cli: str = ""


def cli_list_names(archive):
    code, stdout, _ = run_cli("list", "--json", windows_path(archive))
    if code != 0:
        return None
    objects = [json.loads(line) for line in stdout.splitlines()]
    return [(relative(o["name"]), o["folder"]) for o in objects[1:-1]]


class ForeignArchives(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="dadez-foreign-")
        cls.table = []
        # The extractions run in UTC, nine hours from the makers' clocks: a DOS
        # time taken where an exact one stands would show.
        cls.zone = os.environ.get("TZ")
        os.environ["TZ"] = "UTC"

    @classmethod
    def tearDownClass(cls):
        if cls.zone is None:
            os.environ.pop("TZ", None)
        else:
            os.environ["TZ"] = cls.zone
        shutil.rmtree(cls.scratch, ignore_errors=True)
        lines = ["| archive | Python's zipfile | unzip -t | DLL | dadez.exe |", "|---|---|---|---|---|"]
        for what, outcome in cls.table:
            cells = [what, outcome.python, outcome.unzip, outcome.dll, outcome.cli]
            lines.append("| " + " | ".join(c.replace("|", "\\|") for c in cells) + " |")
        with open(os.path.join(os.path.dirname(bin_folder()), "foreign-archives.md"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")

    def test_every_row_is_read_as_made_or_refused_whole(self):
        for number, row in enumerate(ROWS):
            with self.subTest(row.what):
                self.check_row(number, row)

    def check_row(self, number, row):
        work = os.path.join(self.scratch, "row%02d" % number)
        os.makedirs(work)
        archive = os.path.join(work, "archive.kx" if row.mode == KX else "archive.zip")
        row.make(archive, work)
        outcome = Outcome()
        self.table.append((row.what, outcome))
        if row.archive_refused is not None:
            self.check_refused_archive(work, archive, row, outcome)
            return
        view = python_reads(archive, row.mode == KX)
        outcome.python = view.verdict
        if row.struct_view:
            view.entries = [(relative(convention_name(e)), folder_by_name(e) or folder_by_attributes(e), e.data)
                            for e in central_view(archive)]
        outcome.unzip = unzip_says(archive)

        destination = os.path.join(work, "out")
        run = unpack(archive, destination, row.mode)
        failures = run.failures()
        files, folders = read_tree(destination) if os.path.isdir(destination) else ({}, set())
        expected = [(name, folder, data) for name, folder, data in view.entries]
        if row.refused is None:
            self.assertEqual(run.result, 0, run.logs)
            self.assertEqual(failures, [])
            wanted = {name: data for name, folder, data in expected if not folder}
            self.assertEqual(set(files), set(wanted))
            for name, data in wanted.items():
                self.assertIsNotNone(data, "Python could not read %s" % name)
                self.assertTrue(files[name] == data, name)
            for name, folder, _ in expected:
                if folder and name:  # a folder named "/" is the destination itself
                    self.assertIn(name, folders)
            outcome.dll = "0: %d files, %d folders" % (len(files), len(folders))
        else:
            self.assertEqual(run.result, 1)
            self.assertEqual(len(failures), 1, failures)
            match = re.match(r"Refused entry '(.*)': (.*)$", failures[0].text)
            self.assertIsNotNone(match, failures[0].text)
            self.assertEqual(match.group(1), row.refused)
            self.assertIn(row.reason, match.group(2))
            # Nothing of the refused entry: exactly what the entries before it wrote.
            # The refused entry is the last of its name: one that meets an earlier entry comes after it.
            index = max(i for i, (name, _, _) in enumerate(expected) if name == relative(row.refused))
            before = {name: data for name, folder, data in expected[:index] if not folder}
            self.assertEqual(files, before)
            allowed = set()
            for name, folder, _ in expected[:index]:
                parts = name.split(os.sep)
                allowed.update(os.path.join(*parts[:i]) for i in range(1, len(parts) + (1 if folder else 0)))
            self.assertLessEqual(folders, allowed)
            outcome.dll = "1: " + match.group(2)

        if row.exact_times:
            for name in files:
                stat = os.stat(os.path.join(destination, name))
                self.assertEqual(int(stat.st_mtime), WHEN, name)
                if row.mtime_ns is not None:
                    self.assertEqual(stat.st_mtime_ns, row.mtime_ns, name)
            outcome.dll += "; times exact"
        notes = [r for r in run.traces() if "is a symbolic link" in r.text]
        self.assertEqual(bool(notes), row.link_note, run.logs)
        if notes:
            outcome.dll += "; %d link(s) written as files, noted" % len(notes)

        self.check_listing(archive, row, expected, destination, files)

        # dadez.exe reads the archive as the library does.
        listed = cli_list_names(archive)
        self.assertIsNotNone(listed, "dadez list failed")
        self.assertEqual(listed, [(name, folder) for name, folder, _ in expected])
        asked = ["--format", "kx"] if row.mode == KX else []
        code, _, stderr = run_cli("test", *asked, windows_path(archive))
        self.assertEqual(code, 0 if row.refused is None else 1, stderr)
        cli_destination = os.path.join(work, "cli-out")
        code, _, stderr = run_cli("unpack", *asked, windows_path(archive), windows_path(cli_destination))
        self.assertEqual(code, 0 if row.refused is None else 1, stderr)
        if row.refused is not None:
            self.assertRegex(stderr, "Refused entry '%s': .*%s" % (re.escape(row.refused), re.escape(row.reason)))
        cli_files, cli_folders = read_tree(cli_destination) if os.path.isdir(cli_destination) else ({}, set())
        self.assertEqual((cli_files, cli_folders), (files, folders))
        outcome.cli = "list %d entries; test and unpack %s" % (len(listed), "0" if row.refused is None else "1")

    def check_refused_archive(self, work, archive, row, outcome):
        """A refusal of the whole archive: one record gives the reason, nothing
        is written, and dadez.exe's test and unpack fail with the same reason."""
        try:
            zipfile.ZipFile(archive).close()
            outcome.python = python_reads(archive, row.mode == KX).verdict
        except Exception as error:  # noqa: BLE001 - the peer's verdict, whatever it is
            outcome.python = "cannot open it: %s" % short(error)
        outcome.unzip = unzip_says(archive)
        destination = os.path.join(work, "out")
        run = unpack(archive, destination, row.mode)
        self.assertEqual(run.result, 1)
        failures = run.failures()
        self.assertEqual(len(failures), 1, failures)
        self.assertIn(row.archive_refused, failures[0].text)
        files, folders = read_tree(destination) if os.path.isdir(destination) else ({}, set())
        self.assertEqual((files, folders), ({}, set()))
        outcome.dll = "1: " + failures[0].text.split("': ", 1)[-1]
        asked = ["--format", "kx"] if row.mode == KX else []
        code, _, stderr = run_cli("test", *asked, windows_path(archive))
        self.assertEqual(code, 1, stderr)
        self.assertIn(row.archive_refused, stderr)
        cli_destination = os.path.join(work, "cli-out")
        code, _, stderr = run_cli("unpack", *asked, windows_path(archive), windows_path(cli_destination))
        self.assertEqual(code, 1, stderr)
        self.assertIn(row.archive_refused, stderr)
        cli_files, cli_folders = read_tree(cli_destination) if os.path.isdir(cli_destination) else ({}, set())
        self.assertEqual((cli_files, cli_folders), ({}, set()))
        outcome.cli = "test and unpack 1"

    def check_listing(self, archive, row, expected, destination, files):
        """The DLL's listing agrees with Python's zipfile (names, kinds, sizes,
        DOS times, CRC-32s, methods) and with what unpacking wrote (its times),
        and names the refused entry with the reason unpacking gives."""
        listing = list_entries(archive, row.mode)
        self.assertEqual(listing.result, 0, listing.logs)
        self.assertEqual([(relative(e.name), e.folder) for e in listing.entries],
                         [(name, folder) for name, folder, _ in expected])
        for entry, (name, folder, data) in zip(listing.entries, expected):
            # A KX entry whose method KX does not read has no size of its own.
            sized = row.mode == STANDARD or entry.method == 0
            if not folder and data is not None and sized:
                self.assertEqual(entry.size, len(data), name)
            if folder:
                self.assertEqual(entry.size, 0, name)
                self.assertTrue(entry.attributes & 0x10, name)
        try:
            with zipfile.ZipFile(archive) as opened:
                infos = opened.infolist()
        except Exception:  # noqa: BLE001 - Python cannot open it; struct's view stands
            infos = None
        if infos is not None:
            self.assertEqual(len(infos), len(listing.entries))
            for entry, info in zip(listing.entries, infos):
                y, mo, d, h, mi, sec = info.date_time
                dos = (y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5 | sec // 2
                self.assertEqual(entry.dos_date_time, dos, info.filename)
                self.assertEqual(entry.packed, info.compress_size, info.filename)
                self.assertEqual(entry.crc32, info.CRC, info.filename)
                self.assertEqual(entry.method, info.compress_type, info.filename)
                self.assertEqual(entry.external, info.external_attr, info.filename)
        # The time listed is the time unpacking gave the file.
        for entry in listing.entries:
            name = relative(entry.name)
            if not entry.folder and name in files and row.refused is None:
                stat = os.stat(os.path.join(destination, name))
                self.assertEqual(entry.filetime, stat.st_mtime_ns // 100 + 116444736000000000, name)
        refusals = [(e.name, e.refusal) for e in listing.entries if e.refusal is not None]
        if row.refused is None:
            self.assertEqual(refusals, [])
        else:
            self.assertTrue(refusals, "the listing refuses nothing")
            self.assertEqual(refusals[0][0], row.refused)
            self.assertIn(row.reason, refusals[0][1])


if __name__ == "__main__":
    unittest.main()
