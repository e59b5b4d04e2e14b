"""A Wine prefix of the benchmark's own with one persistent wineserver for the whole run.

The server is started here in the foreground mode as our own child, so its CPU
time can be read before and after every Wine program (the work a program asks of
the server is part of its cost) and so that it can be stopped cleanly at the end.
Every Wine process gets files, never pipes, for its output.
"""

import os
import subprocess
import time

WINE64_LOADER = "/usr/lib/wine/wine64"


class WineSession:
    def __init__(self, build, logs, pin, prefix=None):
        self.build = build
        self.prefix = prefix or os.path.join(build, "bench-wine")
        self.logs = logs
        self.pin = pin  # e.g. ["taskset", "-c", "0-1"] or []
        self.server = None
        self.runner = os.path.join(build, "wine-run.sh")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, DADEZ_WINEPREFIX=self.prefix,
                        WINEARCH=self.build_arch(), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        if self.env["WINEARCH"] == "win64" and os.access(WINE64_LOADER, os.X_OK):
            # The 64-bit build's programs run under Wine's 64-bit loader (see wine-run.sh).
            self.env["WINELOADER"] = WINE64_LOADER

    def build_arch(self):
        """The prefix architecture the build's wine-run.sh names: win32 (x86 build) or win64 (x64)."""
        try:
            with open(self.runner) as f:
                for line in f:
                    if line.startswith("export WINEARCH="):
                        return line.split("=", 1)[1].strip()
        except OSError:
            pass
        return "win32"

    def _quiet(self, argv, name):
        with open(os.path.join(self.logs, name + ".out"), "wb") as out:
            return subprocess.call(self.pin + argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out, env=self.env)

    def _sockets(self):
        """Where the server's socket may be: Wine's /tmp/.wine-UID, or the folder
        that Debian's Wine names in the prefix's "wineserver" file."""
        st = os.stat(self.prefix)
        server = "server-%x-%x" % (st.st_dev, st.st_ino)
        places = ["/tmp/.wine-%d" % os.getuid()]
        try:
            with open(os.path.join(self.prefix, "wineserver")) as f:
                places.insert(0, os.path.join("/tmp", f.read().strip()))
        except OSError:
            pass
        return [os.path.join(place, server, "socket") for place in places]

    def start(self):
        if not os.path.isfile(os.path.join(self.prefix, "system.reg")):
            os.makedirs(self.prefix, exist_ok=True)
            loader = self.env.get("WINELOADER", "wine")
            self._quiet([loader, "wineboot", "-i"], "wineboot")
            self._quiet(["wineserver", "-w"], "wineserver-wait")
        self._quiet(["wineserver", "-k"], "wineserver-stale")  # a server left by an earlier bench run
        self._quiet(["wineserver", "-w"], "wineserver-wait")
        out = open(os.path.join(self.logs, "wineserver.out"), "wb")
        self.server = subprocess.Popen(self.pin + ["wineserver", "-f", "-p"], stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=out, env=self.env)
        out.close()
        deadline = time.time() + 20
        while not any(os.path.exists(socket) for socket in self._sockets()):
            if self.server.poll() is not None or time.time() > deadline:
                raise SystemExit("bench: the wineserver did not start (see %s)" % self.logs)
            time.sleep(0.05)
        # Bring up the prefix's services now, so no measured program pays for them.
        self._quiet([self.runner, "cmd", "/c", "exit"], "wine-warm")

    def server_cpu(self):
        """User plus system seconds that the wineserver has used so far."""
        try:
            with open("/proc/%d/stat" % self.server.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except (OSError, IndexError, ValueError):
            return 0.0

    def version(self):
        try:
            return subprocess.run(["wine", "--version"], capture_output=True, text=True, env=self.env).stdout.strip()
        except OSError:
            return "unknown"

    def stop(self):
        if not self.server:
            return
        self._quiet(["wineserver", "-k"], "wineserver-stop")
        try:
            self.server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            pass
        self.server = None


def windows_path(path):
    """A Linux path as Wine's Z: drive shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")
