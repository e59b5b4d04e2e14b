#!/usr/bin/env python3
"""Peer for KX packing: Python's lzma (liblzma) as a raw LZMA2 encoder, preset 5
with a 16 MiB dictionary, one stream per file, written into a KX-shaped archive
(stored entries holding 0x18 and the stream, the file's length as decimal text
and a NUL in the local extra field, a directory entry per subfolder).

    peer_lzma.py FOLDER ARCHIVE
"""

import lzma
import os
import struct
import sys
import time
import zlib

FILTERS = [{"id": lzma.FILTER_LZMA2, "preset": 5, "dict_size": 16 << 20}]
PROPERTY_BYTE = b"\x18"  # declares the 16 MiB dictionary


def dos_time(path):
    t = time.localtime(os.stat(path).st_mtime)
    date = ((max(t.tm_year, 1980) - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday
    clock = (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2)
    return clock, date


class KxWriter:
    def __init__(self, out):
        self.out = out
        self.central = []

    def add(self, name, data, extra, clock, date, attributes):
        encoded = name.encode("utf-8")
        offset = self.out.tell()
        crc = zlib.crc32(data)
        self.out.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, clock, date, crc,
                                   len(data), len(data), len(encoded), len(extra)))
        self.out.write(encoded + extra + data)
        self.central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, clock, date, crc,
                                        len(data), len(data), len(encoded), 0, 0, 0, 0, attributes,
                                        offset) + encoded)

    def finish(self):
        start = self.out.tell()
        for record in self.central:
            self.out.write(record)
        size = self.out.tell() - start
        count = len(self.central)
        self.out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, size, start, 0))


def pack(folder, writer):
    for current, subfolders, files in os.walk(folder):
        subfolders.sort()
        relative = os.path.relpath(current, folder)
        prefix = "" if relative == "." else relative.replace("/", "\\") + "\\"
        for name in subfolders:
            clock, date = dos_time(os.path.join(current, name))
            writer.add(prefix + name + "\\", b"", b"", clock, date, 0x10)
        for name in sorted(files):
            path = os.path.join(current, name)
            with open(path, "rb") as f:
                data = f.read()
            payload = PROPERTY_BYTE + lzma.compress(data, format=lzma.FORMAT_RAW, filters=FILTERS)
            clock, date = dos_time(path)
            writer.add(prefix + name, payload, str(len(data)).encode() + b"\0", clock, date, 0x20)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: peer_lzma.py FOLDER ARCHIVE")
    with open(sys.argv[2], "wb") as out:
        writer = KxWriter(out)
        pack(sys.argv[1], writer)
        writer.finish()


if __name__ == "__main__":
    main()
