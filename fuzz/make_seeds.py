#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets and of the Wine mutation run.

    python3 fuzz/make_seeds.py [CORPUS_FOLDER]     (default: fuzz/corpus)

Seeds are valid and near-valid archives, made here without the library:
Python's zipfile for standard archives, a small ZIP writer of this script's own
for KX archives (a KX entry keeps its size text in the local header only), and
Python's lzma for the raw LZMA2 streams. The output is deterministic, so the
committed files change only when this script does. Regression cases found by
the campaign live beside the generated seeds as regression-*.* files, which
this script does not touch.
"""

import io
import lzma
import os
import struct
import sys
import zipfile
import zlib

DOS_TIME = (2021, 6, 15, 10, 30, 44)
DICTIONARY = 16 << 20
PROPERTY_BYTE = 24  # declares 16 MiB


def dos_date_time(moment=DOS_TIME):
    year, month, day, hour, minute, second = moment
    return ((year - 1980) << 9) | (month << 5) | day, (hour << 11) | (minute << 5) | (second // 2)


def lzma2(data):
    """A raw single-block LZMA2 stream, ending with its end byte."""
    return lzma.compress(data, format=lzma.FORMAT_RAW,
                         filters=[{"id": lzma.FILTER_LZMA2, "dict_size": DICTIONARY,
                                   "lc": 3, "lp": 0, "pb": 2}])


def copy_chunks(data, first_reset=True, later_reset=False, chunk=65536):
    """A hand-made LZMA2 stream of uncompressed chunks (at most 64 KiB each)."""
    out = bytearray()
    for i in range(0, len(data), chunk):
        part = data[i:i + chunk]
        control = 1 if (i == 0 and first_reset) or (i > 0 and later_reset) else 2
        out += bytes([control]) + struct.pack(">H", len(part) - 1) + part
    return bytes(out) + b"\x00"


class Entry:
    def __init__(self, name, payload=b"", local_extra=b"", method=0, attributes=0x20,
                 crc=None, central_extra=b"", flags=0, made_by=0):
        self.name = name if isinstance(name, bytes) else name.encode("utf-8")
        self.payload = payload
        self.local_extra = local_extra
        self.central_extra = central_extra
        self.method = method
        self.attributes = attributes
        self.crc = zlib.crc32(payload) & 0xFFFFFFFF if crc is None else crc
        self.flags = flags
        self.made_by = made_by


def zip_bytes(entries):
    """An archive laid out as minizip writes it (version 20), with each entry's
    flags and "version made by" (0 unless the entry says otherwise)."""
    date, time = dos_date_time()
    out, central = bytearray(), bytearray()
    for e in entries:
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, e.flags, e.method, time, date, e.crc,
                           len(e.payload), len(e.payload), len(e.name), len(e.local_extra))
        out += e.name + e.local_extra + e.payload
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, e.made_by, 20, e.flags, e.method, time, date,
                               e.crc, len(e.payload), len(e.payload), len(e.name),
                               len(e.central_extra), 0, 0, 0, e.attributes, offset)
        central += e.name + e.central_extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                      len(out), 0)
    return bytes(out + central + end)


def overlapping(archive, first_offset=0, headers=None):
    """The archive with the local-header offset of its central headers (all, or
    the indices given) set to `first_offset`: entries sharing one local header."""
    out = bytearray(archive)
    position = struct.unpack_from("<I", out, len(out) - 22 + 16)[0]
    index = 0
    while out[position:position + 4] == b"PK\x01\x02":
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", out, position + 28)
        if headers is None or index in headers:
            struct.pack_into("<I", out, position + 42, first_offset)
        position += 46 + name_length + extra_length + comment_length
        index += 1
    return bytes(out)


def kx_file(name, data, size_text=None, payload=None, **kw):
    text = str(len(data)) if size_text is None else size_text
    body = bytes([PROPERTY_BYTE]) + lzma2(data) if payload is None else payload
    extra = text.encode("ascii") + b"\x00" if isinstance(text, str) else text
    return Entry(name, body, extra, **kw)


def kx_folder(name):
    return Entry(name, attributes=0x10)


def text(size, seed=1):
    words = [b"archive ", b"folder ", b"entry ", b"stream ", b"dictionary ", b"window\n"]
    out, x = bytearray(), seed
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out += words[(x >> 16) % len(words)]
    return bytes(out[:size])


def noise(size, seed=7):
    out, x = bytearray(size), seed
    for i in range(size):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out[i] = x & 0xFF
    return bytes(out)


def kx_seeds():
    small = text(3000)
    two_chunks = text(70000, 3)
    return {
        # valid archives as the KX writer makes them
        "valid-tree.zip": zip_bytes([
            kx_folder("docs\\"), kx_file("docs\\readme.txt", small),
            kx_file("docs\\empty.txt", b"", payload=b"\x18\x00"),
            kx_folder("docs\\sub\\"), kx_file("docs\\sub\\noise.bin", noise(5000)),
            kx_file("top.txt", text(100, 5))]),
        "valid-multichunk.zip": zip_bytes([kx_file("big.txt", two_chunks)]),
        "valid-copy-chunks.zip": zip_bytes([kx_file("raw.bin", noise(9000, 9),
                                                    payload=b"\x18" + copy_chunks(noise(9000, 9), chunk=4096))]),
        "valid-unicode.zip": zip_bytes([kx_folder("Пример\\"), kx_file("Пример\\日本.txt", small)]),
        "valid-forward-slashes.zip": zip_bytes([kx_file("a/b/c.txt", small)]),
        # near-valid: the size text
        "size-short-within-slack.zip": zip_bytes([kx_file("a.txt", two_chunks, size_text="10000")]),
        "size-short-beyond-slack.zip": zip_bytes([kx_file("a.txt", text(200000), size_text="1")]),
        "size-no-digits.zip": zip_bytes([kx_file("a.txt", small, size_text="abc")]),
        "size-huge.zip": zip_bytes([kx_file("a.txt", small, size_text="4294967295")]),
        "size-wraps.zip": zip_bytes([kx_file("a.txt", small, size_text="4294901761")]),
        "size-negative.zip": zip_bytes([kx_file("a.txt", small, size_text="-1")]),
        "size-saturates.zip": zip_bytes([kx_file("a.txt", small, size_text="99999999999999999999999")]),
        "size-no-terminator.zip": zip_bytes([kx_file("a.txt", small, size_text=b"3000")]),
        "no-extra-field.zip": zip_bytes([kx_file("a.txt", small, size_text=b"")]),
        # near-valid: the property byte and the stream
        "property-40.zip": zip_bytes([kx_file("a.txt", small, payload=b"\x28" + lzma2(small))]),
        "property-41.zip": zip_bytes([kx_file("a.txt", small, payload=b"\x29" + lzma2(small))]),
        "property-255.zip": zip_bytes([kx_file("a.txt", small, payload=b"\xff" + lzma2(small))]),
        "only-property-byte.zip": zip_bytes([kx_file("a.txt", b"", payload=b"\x18")]),
        "no-payload.zip": zip_bytes([kx_file("a.txt", b"", payload=b"")]),
        "truncated-stream.zip": zip_bytes([kx_file("a.txt", small, payload=b"\x18" + lzma2(small)[:-40])]),
        "no-end-mark.zip": zip_bytes([kx_file("a.txt", small, payload=b"\x18" + lzma2(small)[:-1])]),
        "trailing-after-end.zip": zip_bytes([kx_file("a.txt", small, payload=b"\x18" + lzma2(small) + b"junk")]),
        "later-dictionary-reset.zip": zip_bytes([kx_file("a.txt", b"hello" * 600,
                                                         payload=b"\x18" + copy_chunks(b"hello" * 600, later_reset=True, chunk=1000))]),
        "no-first-reset.zip": zip_bytes([kx_file("a.txt", small, payload=b"\x18" + copy_chunks(small, first_reset=False))]),
        # near-valid: names and entries
        "name-dotdot.zip": zip_bytes([kx_file("..\\x.txt", small)]),
        "name-inner-dotdot.zip": zip_bytes([kx_file("a/../../x.txt", small)]),
        "name-drive.zip": zip_bytes([kx_file("C:\\x.txt", small)]),
        "name-long.zip": zip_bytes([kx_file("n" * 300, small)]),
        "name-device.zip": zip_bytes([kx_file("CON", small)]),
        "name-empty.zip": zip_bytes([kx_file("", small)]),
        "name-superscript-device.zip": zip_bytes([kx_file("COM\u00b9.txt", small)]),
        "overlap-shared-header.zip": overlapping(zip_bytes([kx_file(f"bomb{i}", small) for i in range(10)])),
        "overlap-two-of-three.zip": overlapping(zip_bytes([kx_file(f"f{i}", small) for i in range(3)]), headers={2}),
        "deflated-entry.zip": zip_bytes([Entry("a.txt", zlib.compress(small)[2:-4], b"3000\x00", method=8)]),
        "no-entries.zip": zip_bytes([]),
        **{"foreign-" + name: data for name, data in foreign_seeds(True).items()},
    }


def record(tag, data):
    """One tagged record of an extra field."""
    return struct.pack("<HH", tag, len(data)) + data


def unicode_path(stored_name, utf8, crc_delta=0):
    crc = (zlib.crc32(stored_name) ^ crc_delta) & 0xFFFFFFFF
    return record(0x7075, b"\x01" + struct.pack("<I", crc) + utf8.encode("utf-8"))


def exact_times():
    """An NTFS record and an extended timestamp, both for 2021-06-15 08:30:44 UTC."""
    unix = 1623745844
    filetime = unix * 10000000 + 116444736000000000
    ntfs = record(0x000A, b"\0" * 4 + record(0x0001, struct.pack("<QQQ", filetime + 1234, filetime, filetime)))
    return record(0x5455, b"\x01" + struct.pack("<I", unix)) + ntfs


def with_comment(archive, length):
    """An archive with a comment of `length` bytes (up to 65,535), which hides
    its end record from a search of the last 65,535 bytes alone."""
    return archive[:-2] + struct.pack("<H", length) + b"c" * length


def central_says_nothing(archive, name):
    """The central header of `name` with CRC-32 0 and sizes 0 and its entry
    flagged as streamed (bit 3) in both headers: the data hold more than the
    central header says."""
    data = bytearray(archive)
    central = data.find(b"PK\x01\x02")
    while central >= 0:
        length = struct.unpack_from("<H", data, central + 28)[0]
        if data[central + 46:central + 46 + length] == name:
            struct.pack_into("<III", data, central + 16, 0, 0, 0)
            data[central + 8] |= 8
            local = struct.unpack_from("<I", data, central + 42)[0]
            data[local + 6] |= 8
        central = data.find(b"PK\x01\x02", central + 4)
    return bytes(data)


def encrypted_directory(archive):
    """The central directory behind the archive extra data record and masked
    past reading, the local headers flagged for it (bit 13)."""
    data = bytearray(archive)
    end = data.rfind(b"PK\x05\x06")
    start = struct.unpack_from("<I", data, end + 16)[0]
    data[start:end] = b"PK\x06\x08" + bytes(b ^ 0x5A for b in data[start + 4:end])
    local = data.find(b"PK\x03\x04")
    while 0 <= local < start:
        data[local + 7] |= 0x20
        local = data.find(b"PK\x03\x04", local + 4)
    return bytes(data)


def foreign_seeds(kx):
    """Archives as other tools make them: names in code page 437, flagged UTF-8
    that is not, Unicode path fields, exact times, folders by attribute, links,
    methods and encryption the extractors refuse, names that collide."""
    small = text(2000, 4)
    if kx:
        def file(name, data=small, **kw):
            return kx_file(name, data, **kw)
    else:
        def file(name, data=small, **kw):
            return Entry(name, data, **kw)
    cp437 = b"\x82t\x82.txt"
    return {
        "name-cp437.zip": zip_bytes([file(cp437), file(b"\x8at\x8a.txt")]),
        "name-flagged-not-utf8.zip": zip_bytes([file(cp437, flags=0x800)]),
        "name-unicode-path.zip": zip_bytes([file(cp437, central_extra=unicode_path(cp437, "d\u00e9j\u00e0/vu.txt"))]),
        "name-unicode-path-stale.zip": zip_bytes([file(b"new.txt", central_extra=unicode_path(b"new.txt", "old.txt", 1))]),
        "name-trailing-dot.zip": zip_bytes([file("notes.")]),
        "collision-case.zip": zip_bytes([file("Readme.txt"), file("README.TXT")]),
        "collision-decoded.zip": zip_bytes([file(b"\xc3\xa9.txt"), file(b"\x82.txt")]),
        "collision-folder-file.zip": zip_bytes([file("a"), file("A/b.txt")]),
        "collision-file-folder.zip": zip_bytes([file("d/x.txt"), file("D")]),
        "times-exact.zip": zip_bytes([file("t.txt", central_extra=exact_times())]),
        "folder-by-attribute.zip": zip_bytes([Entry("folder", attributes=0x10),
                                              file("folder/x.txt")]),
        "unix-folder-and-link.zip": zip_bytes([Entry("dir", attributes=0o40755 << 16, made_by=3 << 8),
                                               file("dir/link", b"../target", attributes=0o120777 << 16,
                                                    made_by=3 << 8)]),
        "method-bzip2-label.zip": zip_bytes([Entry("b.txt", small, method=12)]),
        "method-aes.zip": zip_bytes([Entry("a.txt", small, method=99, flags=1)]),
        "encrypted.zip": zip_bytes([Entry("e.txt", small, flags=1)]),
        "strong-encryption.zip": zip_bytes([Entry("s.txt", small, flags=0x41)]),
        "comment-65535.zip": with_comment(zip_bytes([file("a.txt"), file("d/b.txt")]), 65535),
        "folder-named-slash.zip": zip_bytes([Entry("/", attributes=0x10), file("a.txt")]),
        "descriptor-central-says-nothing.zip": central_says_nothing(zip_bytes([file("first.txt"),
                                                                              file("streamed.bin")]),
                                                                    b"streamed.bin"),
        "encrypted-directory.zip": encrypted_directory(zip_bytes([file("0000000001"), file("0000000002")])),
    }


def standard_zip(files, compression=zipfile.ZIP_DEFLATED, **kw):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as archive:
        for name, data in files:
            info = zipfile.ZipInfo(name, DOS_TIME)
            info.compress_type = compression
            info.external_attr = 0x20 if not name.endswith("/") else 0x10
            if name.endswith("/"):
                archive.writestr(info, b"")
            else:
                with archive.open(info, "w", **kw) as f:
                    f.write(data)
    return buffer.getvalue()


def standard_seeds():
    small = text(3000)
    valid = standard_zip([("docs/", b""), ("docs/readme.txt", small), ("docs/empty.txt", b""),
                          ("docs/sub/noise.bin", noise(5000)), ("top.txt", text(100, 5))])
    bad_crc = bytearray(standard_zip([("a.txt", small)]))
    bad_crc[14] ^= 0xFF  # local CRC-32
    central = bad_crc.rfind(b"PK\x01\x02")
    bad_crc[central + 16] ^= 0xFF  # central CRC-32
    return {
        "valid-tree.zip": valid,
        "valid-stored.zip": standard_zip([("a.txt", small), ("b/c.bin", noise(3000))], zipfile.ZIP_STORED),
        "valid-multichunk.zip": standard_zip([("big.txt", text(200000, 3))]),
        "valid-unicode.zip": standard_zip([("Пример/日本.txt", small)]),
        "valid-zip64.zip": standard_zip([("a.txt", small)], force_zip64=True),
        "bad-crc.zip": bytes(bad_crc),
        "truncated-deflate.zip": valid[:len(valid) // 2] + valid[valid.rfind(b"PK\x01\x02"):],
        "name-dotdot.zip": standard_zip([("../x.txt", small)]),
        "name-backslash-dotdot.zip": zip_bytes([Entry("a\\..\\..\\x.txt", small)]),
        "name-unc.zip": zip_bytes([Entry("\\\\server\\share\\x.txt", small)]),
        "name-long.zip": zip_bytes([Entry("n" * 300, small)]),
        "name-superscript-device.zip": zip_bytes([Entry("LPT\u00b2", small)]),
        "overlap-shared-header.zip": overlapping(standard_zip([(f"bomb{i}", small) for i in range(10)])),
        "overlap-stored-shared.zip": overlapping(zip_bytes([Entry(f"bomb{i}", small) for i in range(10)])),
        "unix-attributes.zip": zip_bytes([Entry("a.txt", small, attributes=0x81A40000)]),
        "all-ones-attributes.zip": zip_bytes([Entry("a.txt", small, attributes=0xFFFFFFFF)]),
        "no-entries.zip": standard_zip([]),
        **{"foreign-" + name: data for name, data in foreign_seeds(False).items()},
    }


def listing_seeds():
    """The command line reads both formats: the archives of both corpora, and
    the layouts it once read otherwise than the extractors."""
    valid = standard_zip([("docs/", b""), ("docs/a.txt", text(500))])
    seeds = {"standard-" + name: data for name, data in standard_seeds().items()}
    seeds.update({"kx-" + name: data for name, data in kx_seeds().items()})
    seeds["byte-after-end-record.zip"] = valid + b"x"
    seeds["unadjusted-prefix.zip"] = b"MZ" + bytes(3000) + valid
    seeds["zip64-end-record.zip"] = standard_zip([("a.txt", text(500))], force_zip64=True)
    seeds["end-record-cut-after-zip64-locator.zip"] = CUT_END_RECORD_AFTER_ZIP64_LOCATOR
    seeds["empty-with-comment.zip"] = b"PK\x05\x06" + bytes(16) + b"\x03\x00abc"
    return seeds


# No entries behind a ZIP64 end record and its locator, the plain end record
# cut short after its signature: the container opens it and counts no
# entries; the listing must refuse it as the extractors do.
CUT_END_RECORD_AFTER_ZIP64_LOCATOR = (struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 0, 0, 0, 0) +
                                      struct.pack("<IIQI", 0x07064B50, 0, 0, 1) + b"PK\x05\x06\0\0")


def decode_input(payload, property_byte=PROPERTY_BYTE, declared=None, seed=0, stop=0):
    size = len(payload) * 4 if declared is None else declared
    size = min(size, 0xFFFFFF)
    return bytes([property_byte]) + struct.pack("<I", size)[:3] + bytes([seed, stop]) + payload


def decode_seeds():
    small, big = text(3000), text(150000, 11)
    return {
        "text.bin": decode_input(lzma2(small), declared=3000),
        "big.bin": decode_input(lzma2(big), declared=150000),
        "big-split.bin": decode_input(lzma2(big), declared=150000, seed=77),
        "noise.bin": decode_input(lzma2(noise(20000)), declared=20000, seed=5),
        "copy-chunks.bin": decode_input(copy_chunks(noise(10000), chunk=4096), declared=10000),
        "later-reset.bin": decode_input(copy_chunks(b"abc" * 1000, later_reset=True, chunk=1000), declared=3000),
        "short-declared.bin": decode_input(lzma2(big), declared=1000),
        "stop-second-pass.bin": decode_input(lzma2(big), declared=150000, seed=3, stop=2),
        "property-40.bin": decode_input(lzma2(small), property_byte=40, declared=3000),
        "property-41.bin": decode_input(lzma2(small), property_byte=41, declared=3000),
        "end-byte-only.bin": decode_input(b"\x00", declared=0),
        "empty-stream.bin": decode_input(b"", declared=0),
    }


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    for folder, seeds in (("kx_archive", kx_seeds()), ("standard_archive", standard_seeds()),
                          ("kx_decode", decode_seeds()), ("archive_listing", listing_seeds())):
        target = os.path.join(corpus, folder)
        os.makedirs(target, exist_ok=True)
        for name in os.listdir(target):
            if not name.startswith("regression-"):
                os.remove(os.path.join(target, name))
        for name, data in sorted(seeds.items()):
            with open(os.path.join(target, name), "wb") as f:
                f.write(data)
        print(f"{folder}: {len(seeds)} seeds")


if __name__ == "__main__":
    main()
