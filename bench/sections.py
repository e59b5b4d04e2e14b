"""Sections of bench/RESULTS.md that other scripts than the runner write (or
that are written by hand), each between its own markers: a script replaces
its section and leaves the rest of the file alone, and a new full run of the
runner keeps them."""

import os

# (begin, end) of every section written apart from the runner, in their order.
KNOWN = (
    ("<!-- x64 beside x86: written by bench/archs.py -->", "<!-- end of x64 beside x86 -->"),
    ("<!-- system calls per item: written by bench/syscalls.py -->", "<!-- end of system calls per item -->"),
    ("<!-- worker bounds: written by hand -->", "<!-- end of worker bounds -->"),
    ("<!-- retired probes: written by hand -->", "<!-- end of retired probes -->"),
)


def replace(path, begin, end, section):
    """Writes SECTION (which holds its markers) into the file at PATH: in place
    of the old one, or at the end."""
    text = open(path).read() if os.path.isfile(path) else ""
    if begin in text and end in text:
        head, rest = text.split(begin, 1)
        text = head + section.rstrip("\n") + rest.split(end, 1)[1]
    else:
        text = text.rstrip("\n") + ("\n\n" if text else "") + section
    with open(path, "w") as f:
        f.write(text)


def carry(path, text):
    """TEXT with every known section of the report at PATH appended that TEXT
    does not hold already, so that a new run keeps them."""
    try:
        with open(path) as f:
            old = f.read()
    except OSError:
        return text
    for begin, end in KNOWN:
        if begin in old and end in old and begin not in text:
            section = begin + old.split(begin, 1)[1].split(end, 1)[0] + end
            text = text.rstrip("\n") + "\n\n" + section + "\n"
    return text
