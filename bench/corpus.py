#!/usr/bin/env python3
"""Deterministic benchmark corpus, built from what this machine already holds.

No downloads: text comes from /usr/include and /usr/share/doc (gzip'd documents
are unpacked), binaries are byte copies of ELF objects and static archives under
/usr/lib, incompressible files come from a seeded generator. Every choice is
made from sorted listings through a seeded hash, so the same machine always
gives the same tree; the manifest records a fingerprint of it.

Layout below DEST/<profile>/corpus/:
  text/        copied text files
  bin/         copied binaries
  random/      seeded incompressible files
  smallfiles/  several thousand 1-8 KiB files in nested folders (measured alone too)
  large/       one compressible file of tens of MiB
All names are our own plain ASCII names: no dot names (the standard writer
leaves them out), no names that differ only by case (Windows folds case).
"""

import argparse
import gzip
import hashlib
import json
import os
import random
import shutil
import sys

GENERATOR_VERSION = 1
SEED = "dadez-bench-1"
MIB = 1 << 20
FIXED_TIME = 1704164646  # 2024-01-02 03:04:06 UTC: an even second, as DOS times need

PROFILES = {
    # about 30 MB: quick runs
    "small": {"text": 3 * MIB, "bin": 3 * MIB, "random": 3 * MIB // 2,
              "smallfiles": 3000, "large": 10 * MIB},
    # a few hundred MB
    "full": {"text": 96 * MIB, "bin": 112 * MIB, "random": 24 * MIB,
             "smallfiles": 8000, "large": 48 * MIB},
}

TEXT_ROOTS = ["/usr/include", "/usr/share/doc"]
BIN_ROOTS = ["/usr/lib"]
MAX_TEXT_FILE = 1 * MIB
MIN_BIN_FILE, MAX_BIN_FILE = 4096, 8 * MIB
SMALL_MIN, SMALL_MAX = 1024, 8192
SMALL_PER_FOLDER = 16
RANDOM_SIZES = [64 << 10, 256 << 10, 1 * MIB, 4 * MIB, 16 << 10, 512 << 10, 2 * MIB]


def ordered(paths, salt):
    """A fixed pseudo-random order of the paths, independent of listing order."""
    def key(p):
        return hashlib.sha256((SEED + salt + p).encode("utf-8", "surrogateescape")).digest()
    return sorted(paths, key=key)


def regular_files(roots):
    found = []
    for root in roots:
        for folder, subfolders, files in os.walk(root):
            subfolders.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                if not os.path.islink(path) and os.path.isfile(path):
                    found.append(path)
    return found


def read_text(path):
    """The file's text bytes, unpacked when gzip'd; None for anything not text."""
    try:
        if path.endswith(".gz"):
            with gzip.open(path, "rb") as f:
                data = f.read(MAX_TEXT_FILE + 1)
        else:
            with open(path, "rb") as f:
                data = f.read(MAX_TEXT_FILE + 1)
    except (OSError, EOFError, gzip.BadGzipFile):
        return None
    if len(data) > MAX_TEXT_FILE or b"\0" in data[:8192]:
        return None
    return data


def read_binary(path):
    try:
        size = os.path.getsize(path)
        if not MIN_BIN_FILE <= size <= MAX_BIN_FILE:
            return None
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    if data[:4] == b"\x7fELF" or data[:8] == b"!<arch>\n":
        return data
    return None


class Sources:
    """Streams of text and binary files in their fixed order, read lazily."""

    def __init__(self):
        self.text_paths = ordered(regular_files(TEXT_ROOTS), "text")
        self.bin_paths = ordered(regular_files(BIN_ROOTS), "bin")
        self.text_at = 0
        self.bin_at = 0

    def next_text(self):
        for _ in range(len(self.text_paths)):
            path = self.text_paths[self.text_at % len(self.text_paths)]
            self.text_at += 1
            data = read_text(path)
            if data:
                return data
        raise SystemExit("corpus: no text files found under " + ", ".join(TEXT_ROOTS))

    def next_binary(self):
        for _ in range(len(self.bin_paths)):
            path = self.bin_paths[self.bin_at % len(self.bin_paths)]
            self.bin_at += 1
            data = read_binary(path)
            if data:
                return data
        raise SystemExit("corpus: no ELF files or archives found under " + ", ".join(BIN_ROOTS))

    def text_pool(self, size):
        parts, total = [], 0
        while total < size:
            data = self.next_text()
            parts.append(data)
            total += len(data)
        return b"".join(parts)[:size]

    def binary_pool(self, size):
        parts, total = [], 0
        while total < size:
            data = self.next_binary()
            parts.append(data)
            total += len(data)
        return b"".join(parts)[:size]


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def leaf_folder(index):
    """Nested folders for files number index*SMALL_PER_FOLDER...: two levels, every fifth a third."""
    top, mid = divmod(index, 12)
    folder = os.path.join("g%02d" % top, "h%02d" % mid)
    if index % 5 == 4:
        folder = os.path.join(folder, "deep")
    return folder


def build(tree, profile):
    sizes = PROFILES[profile]
    sources = Sources()
    rng = random.Random(SEED + profile)

    total = 0
    count = 0
    while total < sizes["text"]:
        data = sources.next_text()
        write_file(os.path.join(tree, "text", "d%02d" % (count // 100), "t%05d.txt" % count), data)
        total += len(data)
        count += 1

    total = 0
    count = 0
    while total < sizes["bin"]:
        data = sources.next_binary()
        suffix = ".a" if data[:8] == b"!<arch>\n" else ".so"
        write_file(os.path.join(tree, "bin", "d%02d" % (count // 50), "b%05d%s" % (count, suffix)), data)
        total += len(data)
        count += 1

    total = 0
    count = 0
    while total < sizes["random"]:
        size = min(RANDOM_SIZES[count % len(RANDOM_SIZES)], sizes["random"] - total)
        write_file(os.path.join(tree, "random", "r%03d.bin" % count), rng.randbytes(size))
        total += size
        count += 1

    # Small files: mostly text, some binary, a few incompressible, as a source tree has.
    text_pool = sources.text_pool(8 * MIB)
    binary_pool = sources.binary_pool(4 * MIB)
    for i in range(sizes["smallfiles"]):
        size = rng.randint(SMALL_MIN, SMALL_MAX)
        kind = rng.random()
        if kind < 0.75:
            at = rng.randrange(len(text_pool) - size)
            data, suffix = text_pool[at:at + size], ".txt"
        elif kind < 0.90:
            at = rng.randrange(len(binary_pool) - size)
            data, suffix = binary_pool[at:at + size], ".dat"
        else:
            data, suffix = rng.randbytes(size), ".bin"
        folder = leaf_folder(i // SMALL_PER_FOLDER)
        write_file(os.path.join(tree, "smallfiles", folder, "s%05d%s" % (i, suffix)), data)

    write_file(os.path.join(tree, "large", "large.txt"), sources.text_pool(sizes["large"]))


def describe(tree):
    """File counts and bytes per part, the largest file and a content fingerprint."""
    digest = hashlib.sha256()
    parts = {}
    largest = 0
    folders = 0
    for folder, subfolders, files in os.walk(tree):
        subfolders.sort()
        folders += len(subfolders)
        for name in sorted(files):
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, tree)
            with open(path, "rb") as f:
                data = f.read()
            digest.update(rel.encode() + b"\0" + hashlib.sha256(data).digest())
            part = rel.split(os.sep)[0]
            files_, bytes_ = parts.get(part, (0, 0))
            parts[part] = (files_ + 1, bytes_ + len(data))
            largest = max(largest, len(data))
    return {
        "files": sum(p[0] for p in parts.values()),
        "folders": folders,
        "bytes": sum(p[1] for p in parts.values()),
        "largest": largest,
        "parts": {k: {"files": v[0], "bytes": v[1]} for k, v in sorted(parts.items())},
        "fingerprint": digest.hexdigest()[:16],
    }


def fix_times(tree):
    for folder, subfolders, files in os.walk(tree, topdown=False):
        for name in files + subfolders:
            os.utime(os.path.join(folder, name), (FIXED_TIME, FIXED_TIME))
    os.utime(tree, (FIXED_TIME, FIXED_TIME))


def ensure(dest, profile, force=False):
    """Builds DEST/<profile>/corpus unless a matching one is there; returns its manifest."""
    home = os.path.join(dest, profile)
    tree = os.path.join(home, "corpus")
    manifest_path = os.path.join(home, "corpus.json")
    if not force and os.path.isfile(manifest_path) and os.path.isdir(tree):
        with open(manifest_path) as f:
            manifest = json.load(f)
        if manifest.get("version") == GENERATOR_VERSION and manifest.get("profile") == profile:
            present = sum(len(files) for _, _, files in os.walk(tree))
            if present == manifest["files"]:
                return manifest
    building = tree + ".building"
    shutil.rmtree(building, ignore_errors=True)
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(building)
    build(building, profile)
    fix_times(building)
    os.rename(building, tree)
    manifest = {"version": GENERATOR_VERSION, "profile": profile, "tree": tree}
    manifest.update(describe(tree))
    with open(manifest_path, "w") as f:
        json.dump(manifest, f, indent=1)
    return manifest


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--profile", choices=sorted(PROFILES), default="small")
    parser.add_argument("--dest", required=True, help="folder that receives <profile>/corpus")
    parser.add_argument("--force", action="store_true", help="rebuild even when a matching corpus exists")
    args = parser.parse_args()
    manifest = ensure(os.path.abspath(args.dest), args.profile, args.force)
    json.dump(manifest, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
