"""Independent checks of what a measured run produced, so that no figure comes
from a run that wrote a broken archive or an incomplete tree. Each returns an
empty string when the output is sound, else what is wrong."""

import filecmp
import lzma
import os
import subprocess
import zipfile

KX_FILTERS = [{"id": lzma.FILTER_LZMA2, "dict_size": 16 << 20}]


def relative_files(root):
    found = set()
    for folder, _, files in os.walk(root):
        for name in files:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def same_tree(source, copy):
    if not os.path.isdir(copy):
        return "no output folder %s" % copy
    expected, got = relative_files(source), relative_files(copy)
    if expected != got:
        missing, extra = sorted(expected - got), sorted(got - expected)
        return "%d files missing (e.g. %s), %d unexpected (e.g. %s)" % (
            len(missing), missing[:1], len(extra), extra[:1])
    for rel in sorted(expected):
        if not filecmp.cmp(os.path.join(source, rel), os.path.join(copy, rel), shallow=False):
            return "content differs: %s" % rel
    return ""


def standard_archive(archive, source):
    """A mode-0 archive: unzip -t passes and it holds one entry per source file."""
    if not os.path.isfile(archive):
        return "no archive %s" % archive
    test = subprocess.run(["unzip", "-tqq", archive], capture_output=True, text=True)
    if test.returncode != 0:
        return "unzip -t: " + (test.stdout + test.stderr).strip()[-200:]
    with zipfile.ZipFile(archive) as z:
        files = [i for i in z.infolist() if not i.filename.endswith(("/", "\\"))]
    expected = len(relative_files(source))
    if len(files) != expected:
        return "%d file entries for %d files" % (len(files), expected)
    return ""


def kx_archive(archive, source):
    """A KX archive: every source file has an entry 0x18 + raw LZMA2 stream that
    Python's lzma decodes to the file, with its length as the size text."""
    if not os.path.isfile(archive):
        return "no archive %s" % archive
    with zipfile.ZipFile(archive) as z, open(archive, "rb") as raw:
        entries = {i.filename.replace("\\", "/"): i for i in z.infolist()}
        for rel in sorted(relative_files(source)):
            info = entries.get(rel.replace(os.sep, "/"))
            if info is None:
                return "no entry for %s" % rel
            if info.compress_type != zipfile.ZIP_STORED:
                return "%s is not stored" % rel
            raw.seek(info.header_offset + 26)
            name_length = int.from_bytes(raw.read(2), "little")
            extra_length = int.from_bytes(raw.read(2), "little")
            raw.seek(name_length, 1)
            size_text = raw.read(extra_length).split(b"\0")[0]
            payload = z.read(info)
            if payload[:1] != b"\x18":
                return "%s: property byte %r" % (rel, payload[:1])
            with open(os.path.join(source, rel), "rb") as f:
                data = f.read()
            if size_text != str(len(data)).encode():
                return "%s: size text %r for %d bytes" % (rel, size_text, len(data))
            try:
                decoded = lzma.decompress(payload[1:], format=lzma.FORMAT_RAW, filters=KX_FILTERS)
            except lzma.LZMAError as error:
                return "%s: %s" % (rel, error)
            if decoded != data:
                return "%s decodes to other bytes" % rel
    return ""
