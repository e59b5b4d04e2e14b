"""Runs one program and measures it: wall time, CPU time and peak memory.

- wall: the monotonic clock around starting the child and reaping it;
- CPU: user plus system time of the child and of every descendant it waited for,
  plus, for Wine programs, the CPU time the wineserver spent meanwhile;
- peak memory: the largest resident set of any single process of that tree
  (ru_maxrss). For a Wine program that is the program's own process, Wine's
  libraries included; the wineserver's memory is not counted.

The program is started through GNU time, which reports its child's rusage: a
child forked straight from this (large) Python process would count the Python
process's resident set as its own peak, since Linux carries it over the exec.
"""

import os
import statistics
import subprocess
import time


class Sample:
    def __init__(self, wall, cpu, rss_kib, code, note=""):
        self.wall = wall
        self.cpu = cpu
        self.rss_kib = rss_kib
        self.code = code
        self.note = note

    def as_dict(self):
        return {"wall": self.wall, "cpu": self.cpu, "rss_kib": self.rss_kib, "code": self.code, "note": self.note}


def tail(path, lines=3):
    try:
        with open(path, "rb") as f:
            text = f.read()[-4000:].decode("utf-8", "replace")
    except OSError:
        return ""
    return " / ".join(line.strip() for line in text.strip().splitlines()[-lines:])


TIME = "/usr/bin/time"


def run(argv, logs, name, cwd=None, env=None, pin=(), session=None):
    """Runs argv once, its output into files under logs; returns a Sample."""
    out_path = os.path.join(logs, name + ".out")
    err_path = os.path.join(logs, name + ".err")
    usage_path = os.path.join(logs, name + ".usage")
    os.sync()  # earlier runs' written data should not be flushed on this run's clock
    server_before = session.server_cpu() if session else 0.0
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        start = time.perf_counter()
        code = subprocess.call([TIME, "-f", "%U %S %M", "-o", usage_path] + list(pin) + argv, cwd=cwd, env=env,
                               stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        wall = time.perf_counter() - start
    server_cpu = session.server_cpu() - server_before if session else 0.0
    try:
        with open(usage_path) as f:
            user, system, rss_kib = f.read().strip().splitlines()[-1].split()
        cpu, rss_kib = float(user) + float(system) + server_cpu, int(rss_kib)
    except (OSError, ValueError, IndexError):
        cpu, rss_kib = 0.0, 0
        code = code or -1
    note = "" if code == 0 else tail(err_path) or tail(out_path)
    return Sample(wall, cpu, rss_kib, code, note)


class Summary:
    """Median and spread of the successful samples of one tool."""

    def __init__(self, samples):
        good = [s for s in samples if s.code == 0]
        self.runs = len(good)
        self.failed = [s for s in samples if s.code != 0]
        if good:
            self.wall = statistics.median(s.wall for s in good)
            self.wall_range = (min(s.wall for s in good), max(s.wall for s in good))
            self.cpu = statistics.median(s.cpu for s in good)
            self.cpu_range = (min(s.cpu for s in good), max(s.cpu for s in good))
            self.rss_mib = statistics.median(s.rss_kib for s in good) / 1024.0
            self.rss_range = (min(s.rss_kib for s in good) / 1024.0, max(s.rss_kib for s in good) / 1024.0)

    @property
    def ok(self):
        return self.runs > 0


def cpu_model(unknown="unknown"):
    """The processor's model name, as /proc/cpuinfo gives it."""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return unknown
