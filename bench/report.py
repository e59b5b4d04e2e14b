"""Renders the benchmark's results as bench/RESULTS.md: the ratios ours / peer,
every tool's figures with their spread, the targets, where the gaps go and the
codecs' own speed."""

import os
import re
import subprocess
import zipfile

from measure import Sample, Summary

MIB = 1 << 20
KX_UNPACK_MEMORY_MIB = 32
PART_TITLES = {"all": "whole corpus", "small": "small-files part", "-": "-"}
ROW_TITLES = {
    "startup": "Wine start-up",
    "copy": "Wine reference copy",
    "pack0": "mode 0 pack",
    "unpack0": "mode 0 unpack",
    "pack1": "mode 1 pack",
    "unpack1": "mode 1 unpack",
    "scale": "packing with 1-8 threads",
}


def summarise(tool):
    samples = [Sample(s["wall"], s["cpu"], s["rss_kib"], s["code"], s["note"]) for s in tool["samples"]]
    return Summary(samples)


def find(results, row, part):
    for entry in results["rows"]:
        if entry["row"] == row and entry["part"] == part:
            return entry
    return None


def ours_and_peers(entry):
    tools = [(t, summarise(t)) for t in entry["tools"]]
    return tools[0], tools[1:]


def startup_wall(results):
    entry = find(results, "startup", "-")
    if not entry:
        return None
    summary = summarise(entry["tools"][0])
    return summary.wall if summary.ok else None


def idle_mib(results):
    entry = find(results, "startup", "-")
    if not entry:
        return None
    summary = summarise(entry["tools"][0])
    return summary.rss_mib if summary.ok else None


def seconds(value, spread=None):
    if value is None:
        return "-"
    text = "%.3f" % value if value < 10 else "%.2f" % value
    if spread:
        text += " (%.3g–%.3g)" % spread
    return text


def ratio(a, b):
    if a is None or b is None or b <= 0:
        return "-"
    return "%.2f" % (a / b)


def size_text(size):
    if size is None:
        return "-"
    return "{:,}".format(size)


def failure_text(summary):
    if summary.failed:
        return "failed: " + (summary.failed[0].note or "exit %d" % summary.failed[0].code)
    return "not run"


def ratios_table(results):
    lines = ["| part | operation | peer | wall | wall, our Wine start-up taken off | CPU | peak memory | size |",
             "|---|---|---|---|---|---|---|---|"]
    start = startup_wall(results)
    for entry in results["rows"]:
        if entry["row"] in ("startup", "scale"):
            continue
        (ours, o), peers = ours_and_peers(entry)
        for peer, p in peers:
            head = "| %s | %s | %s |" % (PART_TITLES[entry["part"]], ROW_TITLES[entry["row"]], peer["name"])
            if not o.ok:
                lines.append(head + " %s | | | | |" % failure_text(o))
                continue
            if not p.ok:
                lines.append(head + " peer %s | | | | |" % failure_text(p))
                continue
            net = ratio(o.wall - start, p.wall) if start is not None and ours["wine"] else "-"
            size = ratio(ours["size"], peer["size"]) if ours["size"] and peer["size"] else "-"
            lines.append(head + " %s | %s | %s | %s | %s |" % (
                ratio(o.wall, p.wall), net, ratio(o.cpu, p.cpu), ratio(o.rss_mib, p.rss_mib), size))
    return lines


def figures_table(results):
    lines = ["| part | operation | tool | wall s (min–max) | CPU s (min–max) | peak MiB (min–max) | archive bytes | runs | output check |",
             "|---|---|---|---|---|---|---|---|---|"]
    for entry in results["rows"]:
        for tool in entry["tools"]:
            s = summarise(tool)
            head = "| %s | %s | %s%s |" % (PART_TITLES[entry["part"]], ROW_TITLES[entry["row"]],
                                          "**ours:** " if tool["ours"] and entry["row"] not in ("startup", "copy")
                                          else "", tool["name"])
            if not s.ok:
                lines.append(head + " %s | | | | 0 | |" % failure_text(s).replace("|", "/"))
                continue
            lines.append(head + " %s | %s | %s | %s | %d | %s |" % (
                seconds(s.wall, s.wall_range), seconds(s.cpu, s.cpu_range),
                "%.1f (%.1f–%.1f)" % ((s.rss_mib,) + s.rss_range), size_text(tool["size"]), s.runs,
                tool["check"] or "-"))
    return lines


def wall_ratio(results, row, part, peer_index=0):
    entry = find(results, row, part)
    if not entry:
        return None, "not run"
    (ours, o), peers = ours_and_peers(entry)
    peer, p = peers[peer_index]
    if not o.ok:
        return None, failure_text(o)
    if not p.ok:
        return None, "peer " + failure_text(p)
    return o.wall / p.wall, ""


def size_ratio(results, row, part, peer_index=0):
    entry = find(results, row, part)
    if not entry:
        return None
    ours, peer = entry["tools"][0], entry["tools"][1 + peer_index]
    if ours["size"] and peer["size"] and summarise(ours).ok:
        return ours["size"] / peer["size"]
    return None


def payload_bytes(path):
    """The entries' stored data alone, without the container's headers and
    names: ZIP entries' compressed sizes, or a 7z archive's packed streams."""
    if not path or not os.path.isfile(path):
        return None
    try:
        if path.endswith(".7z"):
            listing = subprocess.run(["7zz", "l", "-slt", path], capture_output=True, text=True).stdout
            return sum(int(line.split("=", 1)[1]) for line in listing.splitlines()
                       if line.startswith("Packed Size =") and line.split("=", 1)[1].strip())
        with zipfile.ZipFile(path) as archive:
            return sum(info.compress_size for info in archive.infolist())
    except (OSError, ValueError, zipfile.BadZipFile):
        return None


def size_difference_text(results, part):
    """Where a mode-1 archive's size differs from 7z's: in the entries' data or
    in the containers."""
    entry = find(results, "pack1", part)
    if not entry:
        return None
    work = os.path.join(results["meta"]["data"], "work")
    ours_size, peer_size = entry["tools"][0]["size"], entry["tools"][1]["size"]
    ours_data = payload_bytes(os.path.join(work, "pack1-%s-ours.kx" % part))
    peer_data = payload_bytes(os.path.join(work, "pack1-%s-7zz.7z" % part))
    if not (ours_size and peer_size and ours_data and peer_data):
        return None
    corpus = results["meta"]["corpus"]
    entries = corpus["files"] + corpus["folders"] if part == "all" else \
        corpus["parts"]["smallfiles"]["files"]
    return ("entry data alone: %s bytes against 7z's packed streams %s (%.3f); containers: ours %s bytes of "
            "ZIP local and central headers, names and size texts (about %.0f per entry), 7z's %s bytes of "
            "compressed headers" % (
                "{:,}".format(ours_data), "{:,}".format(peer_data), ours_data / peer_data,
                "{:,}".format(ours_size - ours_data), (ours_size - ours_data) / max(1, entries),
                "{:,}".format(peer_size - peer_data)))


def ours_summary(results, row, part):
    entry = find(results, row, part)
    if not entry:
        return None
    s = summarise(entry["tools"][0])
    return s if s.ok else None


def modes_difference_text(results, mode1, mode0):
    """What the codec alone costs in mode 1 packing of the small-files part,
    against mode 0's whole pack of the same files."""
    steps = (((results.get("codecs") or {}).get("parts") or {}).get("small") or {}).get("steps") or {}
    wine, native = steps.get("wine:lzma2-encode"), steps.get("native:lzma2-encode")
    deflate = steps.get("native:deflate-6")
    if not (mode1 and mode0 and wine and native and deflate):
        return None
    codec = wine / 1000.0
    return ("LZMA2 encoding alone, over the part's files in memory, takes %s s under Wine (%s s natively, %.1f "
            "times deflate 6's %s s), %.2f times mode 0's whole pack (%s s), before a source is read or the "
            "archive written" % (seconds(codec), seconds(native / 1000.0), native / deflate,
                                 seconds(deflate / 1000.0), codec / mode0.wall, seconds(mode0.wall)))


def targets_table(results):
    lines = ["| target | measured | met |", "|---|---|---|"]

    def add(title, value, limit, why="", unit=""):
        if value is None:
            lines.append("| %s | %s | no figure |" % (title, why or "not run"))
        else:
            lines.append("| %s | %.2f%s (limit %.2f%s) | %s |" % (title, value, unit, limit, unit,
                                                                 "yes" if value <= limit else "**no**"))

    for part in ("all",):
        value, why = wall_ratio(results, "pack0", part)
        add("mode 0 pack wall / zip -6 (%s)" % PART_TITLES[part], value, 1.05, why)
        add("mode 0 archive size / zip -6 (%s)" % PART_TITLES[part], size_ratio(results, "pack0", part), 1.01)
        value, why = wall_ratio(results, "unpack0", part)
        add("mode 0 unpack wall / unzip (%s)" % PART_TITLES[part], value, 1.10, why)
    for part in ("all", "small"):
        value, why = wall_ratio(results, "pack1", part)
        add("mode 1 pack wall / 7zz -ms=off -mmt2 (%s)" % PART_TITLES[part], value, 1.00, why)
        add("mode 1 archive size / 7zz 7z (%s)" % PART_TITLES[part], size_ratio(results, "pack1", part), 1.02)
        why = size_difference_text(results, part)
        if why:
            lines.append("| mode 1 archive size (%s): where the difference lies | %s | - |" % (PART_TITLES[part], why))
    value, why = wall_ratio(results, "unpack1", "all")
    add("mode 1 unpack wall / 7zz x (whole corpus)", value, 1.10, why)

    m1, m0 = ours_summary(results, "pack1", "small"), ours_summary(results, "pack0", "small")
    add("small-files part: mode 1 pack wall / mode 0 pack wall", m1.wall / m0.wall if m1 and m0 else None, 3.0,
        "needs both packs of the small-files part")
    why = modes_difference_text(results, m1, m0)
    if why:
        lines.append("| small-files part, mode 1 / mode 0: where the difference lies | %s | - |" % why)

    # The host's idle size: the same program unpacking the small-files part, whose
    # files are at most 8 KiB; the start-up row gives Wine's bare program for comparison.
    largest = results["meta"]["corpus"]["largest"] / MIB
    kx, idle, bare = ours_summary(results, "unpack1", "all"), ours_summary(results, "unpack1", "small"), \
        idle_mib(results)
    # The KX extractor decodes through a window of at most 16 MiB, whatever the
    # file's length, so its peak is bounded by a constant, not by the largest file.
    title = "KX unpack peak memory above the host's idle size ≤ %d MiB" % KX_UNPACK_MEMORY_MIB
    if kx and idle:
        above = kx.rss_mib - idle.rss_mib
        bare_text = "; %.1f MiB above Wine's bare program" % (kx.rss_mib - bare) if bare is not None else ""
        lines.append("| %s | %.1f MiB peak, %.1f MiB above the idle %.1f MiB (the same host unpacking the "
                     "small-files part)%s; largest file %.1f MiB | %s |" % (
                         title, kx.rss_mib, above, idle.rss_mib, bare_text, largest,
                         "yes" if above <= KX_UNPACK_MEMORY_MIB else "**no**"))
    else:
        lines.append("| %s | needs mode 1 unpack of both parts | no figure |" % title)
    for row in ("pack0", "unpack0"):
        big, small = ours_summary(results, row, "all"), ours_summary(results, row, "small")
        title = "%s peak memory flat as files grow (whole corpus, largest %.0f MiB, vs small-files part)" % (
            ROW_TITLES[row], largest)
        if big and small:
            growth = big.rss_mib - small.rss_mib
            lines.append("| %s | %.1f MiB vs %.1f MiB: %+.1f MiB (limit +4 MiB) | %s |" % (
                title, big.rss_mib, small.rss_mib, growth, "yes" if growth <= 4 else "**no**"))
        else:
            lines.append("| %s | needs both parts | no figure |" % title)
    return lines


def peer_ratio(results, row, part, prefix):
    """Our wall time and size over those of the peer whose name starts with prefix."""
    entry = find(results, row, part)
    if not entry:
        return None, None, "not run"
    (ours, o), peers = ours_and_peers(entry)
    for peer, p in peers:
        if peer["name"].startswith(prefix):
            if not o.ok:
                return None, None, failure_text(o)
            if not p.ok:
                return None, None, "peer " + failure_text(p)
            size = ours["size"] / peer["size"] if ours["size"] and peer["size"] else None
            return o.wall / p.wall, size, ""
    return None, None, "no peer %s in this run" % prefix


def worker_targets_table(results):
    """The targets of packing on every core, for the cores this run used."""
    lines = ["| target | measured | met |", "|---|---|---|"]
    cores = results["meta"].get("cores_used")
    pinned = bool(results["meta"].get("pinned"))

    def add(title, value, limit, why=""):
        if value is None:
            lines.append("| %s | %s | no figure |" % (title, why or "not run"))
        else:
            lines.append("| %s | %.2f (limit %.2f) | %s |" % (title, value, limit,
                                                             "yes" if value <= limit else "**no**"))

    if pinned and cores == 2:
        for part, limit in (("all", 0.90), ("small", 0.90)):
            wall, _, why = peer_ratio(results, "pack1", part, "7zz a -t7z")
            add("2 cores: mode 1 pack wall / 7zz -mmt2 -ms=off (%s)" % PART_TITLES[part], wall, limit, why)
        wall, size, why = peer_ratio(results, "pack0", "all", "zip -r -6")
        add("2 cores: mode 0 pack wall / zip -6 (whole corpus)", wall, 0.70, why)
        add("2 cores: mode 0 archive size / zip -6 (whole corpus)", size, 1.00, why)
        wall, _, why = peer_ratio(results, "pack0", "small", "zip -r -6")
        add("2 cores: mode 0 pack wall / zip -6 (small-files part)", wall, 1.20, why)
    elif pinned and cores == 8:
        for part, limit in (("small", 0.40), ("all", 0.60)):
            wall, _, why = peer_ratio(results, "pack1", part, "7zz a -t7z")
            add("8 cores: mode 1 pack wall / 7zz -mmt8 -ms=off (%s)" % PART_TITLES[part], wall, limit, why)
        wall, size, why = peer_ratio(results, "pack0", "all", "7zz a -tzip -mx5 -mmt8")
        add("8 cores: mode 0 pack wall / 7zz -tzip -mx5 -mmt8 (whole corpus)", wall, 0.80, why)
        add("8 cores: mode 0 archive size / 7zz -tzip -mx5 -mmt8 (whole corpus)", size, 1.00, why)
    else:
        lines.append("| ratio targets | judged on runs pinned to 2 or 8 cores (`--cores 2`, `--cores 8`) | - |")
    for row, limit in (("pack1", 320), ("pack0", 64)):
        figures = [ours_summary(results, row, part) for part in ("all", "small")]
        entry = find(results, "scale", "small")
        if entry:
            for tool in entry["tools"]:
                if tool["name"].startswith("dadez mode %s" % row[-1]):
                    summary = summarise(tool)
                    figures.append(summary if summary.ok else None)
        peaks = [f.rss_mib for f in figures if f]
        title = "%s peak memory ≤ %d MiB, with any thread count (largest of this run's packs)" % (
            ROW_TITLES[row], limit)
        if peaks:
            lines.append("| %s | %.1f MiB | %s |" % (title, max(peaks), "yes" if max(peaks) <= limit else "**no**"))
        else:
            lines.append("| %s | not run | no figure |" % title)
    return lines


ONE_THREAD = "dadez mode 1, DADEZ_THREADS=1"
BARE_HOST = "bare host"
WINE_PEERS_2 = ("all", "small")
# The speed targets: (what, cores, row, parts, the peer's name as it starts, limit).
SPEED_TARGETS = (
    ("mode 1 pack / 7-Zip console under Wine, -t7z -m0=lzma2:d16m -mx5 -ms=off -mmt2", 2, "pack1", WINE_PEERS_2,
     "7za.exe a -t7z", 0.30),
    ("mode 0 pack / 7-Zip console under Wine, -tzip -mx5", 2, "pack0", WINE_PEERS_2, "7za.exe a -tzip", 0.25),
    ("mode 0 pack / zip.exe -6 under Wine", 2, "pack0", WINE_PEERS_2, "zip.exe", 0.25),
    ("mode 1 unpack / 7-Zip console under Wine", 2, "unpack1", WINE_PEERS_2, "7za.exe x", 0.20),
    ("mode 0 unpack / 7-Zip console under Wine", 2, "unpack0", WINE_PEERS_2, "7za.exe x", 0.20),
    ("mode 0 unpack / unzip.exe under Wine", 2, "unpack0", WINE_PEERS_2, "unzip.exe", 0.20),
    ("mode 1 pack / native 7zz -mmt8", 8, "pack1", ("all",), "7zz a -t7z", 0.60),
    ("mode 1 unpack / the same build with DADEZ_THREADS=1", 8, "unpack1", ("all",), ONE_THREAD, 0.40),
    ("mode 0 pack / native zip -6", 2, "pack0", ("small",), "zip -r -6", 1.20),
) + tuple(("dadez.exe %s / the bare host's one call" % ROW_TITLES[row], cores, row, WINE_PEERS_2, BARE_HOST, 1.10)
          for cores in (2, 8) for row in ("pack0", "pack1", "unpack0", "unpack1"))


def speed_targets(results):
    """Every speed target with its figures, for the core counts this run
    measured: dicts of title, cores, part, limit, and either peer, ours and
    theirs (Summary) and value (ours / peer, wall, medians of alternating runs
    in the same run), or why there is no figure."""
    parts = dict(by_cores(results))
    found = []
    for title, cores, row, wanted, prefix, limit in SPEED_TARGETS:
        for part in wanted:
            item = {"title": title, "cores": cores, "part": part, "limit": limit, "peer": "-", "value": None}
            found.append(item)
            sub = parts.get(cores)
            entry = find(sub, row, part) if sub else None
            if not entry:
                item["why"] = "not in this run"
                continue
            (ours, o), peers = ours_and_peers(entry)
            match = [(peer, p) for peer, p in peers if peer["name"].startswith(prefix)]
            if not match:
                item["why"] = "no such peer in this run"
                continue
            peer, p = match[0]
            item["peer"] = peer["name"]
            if not (o.ok and p.ok):
                item["why"] = failure_text(o) if not o.ok else "peer " + failure_text(p)
                continue
            item.update(ours=o, theirs=p, value=o.wall / p.wall)
    return found


def speed_targets_table(results):
    lines = ["| target | cores | part | peer | ours s | peer s | ours / peer | limit | met |",
             "|---|---|---|---|---|---|---|---|---|"]
    for item in speed_targets(results):
        head = "| %s | %d | %s | %s |" % (item["title"], item["cores"], PART_TITLES[item["part"]], item["peer"])
        if item["value"] is None:
            lines.append(head + " | | %s | %.2f | no figure |" % (item["why"].replace("|", "/"), item["limit"]))
            continue
        o, p = item["ours"], item["theirs"]
        lines.append(head + " %s | %s | %.2f | %.2f | %s |" % (
            seconds(o.wall, o.wall_range), seconds(p.wall, p.wall_range), item["value"], item["limit"],
            "yes" if item["value"] <= item["limit"] else "**no**"))
    return lines


def draw_targets_chart(results, path):
    """The speed targets as one PNG: each measured ratio as a bar, its limit as
    a mark; false when matplotlib is missing or nothing was measured."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    items = [i for i in speed_targets(results) if i["value"] is not None]
    if not items:
        return False
    figure, axes = plt.subplots(figsize=(12, 0.32 * len(items) + 1.6))
    values = [i["value"] for i in items]
    axes.barh(range(len(items)), values,
              color=["tab:green" if i["value"] <= i["limit"] else "tab:red" for i in items])
    axes.scatter([i["limit"] for i in items], range(len(items)), marker="|", s=300, color="black", zorder=3,
                 label="limit")
    axes.set_yticks(range(len(items)))
    axes.set_yticklabels(["%s, %d cores, %s" % (i["title"], i["cores"], PART_TITLES[i["part"]]) for i in items],
                         fontsize=7)
    axes.invert_yaxis()
    axes.set_xscale("log")
    axes.set_xlabel("wall time ours / peer, medians (log scale; green: within the limit)")
    axes.set_title("The speed targets")
    for index, value in enumerate(values):
        axes.text(value, index, " %.2f" % value, va="center", fontsize=7)
    axes.legend(loc="lower right")
    axes.grid(True, axis="x", alpha=0.3)
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)
    return True


def windows_peers_lines(results):
    """How the Windows peers were had: built, with their source, or why not."""
    records = results["meta"].get("windows_peers") or {}
    if not records:
        return []
    lines = ["The Windows peers (bench/peers.py) are built once from Debian's source packages for i686 with "
             "mingw-w64 and cached outside the repository; they run under the same Wine prefix and wineserver "
             "as dadez.exe, pinned to the same cores. The native rows stay as the reference for what the "
             "machine does without the Windows layer.", ""]
    for name, record in sorted(records.items()):
        if record.get("path"):
            lines.append("- %s: built from Debian's %s" % (name, record["version"]))
        else:
            lines.append("- %s: **did not build**, so its rows are missing: %s" % (
                name, record.get("error", "?").replace("|", "/")))
    return lines


def scaling_table(results):
    entry = find(results, "scale", "small")
    if not entry:
        return []
    lines = ["| tool | wall s (min–max) | speed-up over 1 thread | CPU s | peak MiB |", "|---|---|---|---|---|"]
    base = {}
    for tool in entry["tools"]:
        s = summarise(tool)
        mode = tool["name"].split(",")[0]
        if not s.ok:
            lines.append("| %s | %s | | | |" % (tool["name"], failure_text(s).replace("|", "/")))
            continue
        base.setdefault(mode, s.wall)
        lines.append("| %s | %s | %.2f | %s | %.1f |" % (tool["name"], seconds(s.wall, s.wall_range),
                                                       base[mode] / s.wall, seconds(s.cpu), s.rss_mib))
    return lines


def draw_chart(results, path):
    """The scaling row and the pack rows' wall ratios as one PNG; false when
    matplotlib is missing or there is nothing to draw."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    entry = find(results, "scale", "small")
    bars = []
    for row in results["rows"]:
        if row["row"] not in ("pack0", "pack1", "unpack0", "unpack1"):
            continue
        (ours, o), peers = ours_and_peers(row)
        for peer, p in peers:
            if o.ok and p.ok and not peer["name"].startswith("Python"):
                bars.append(("%s, %s\nvs %s" % (ROW_TITLES[row["row"]], PART_TITLES[row["part"]], peer["name"]),
                             o.wall / p.wall))
    if not entry and not bars:
        return False
    height = max(5.5, 0.3 * len(bars) + 1.5)
    if entry:
        figure, (left, right) = plt.subplots(1, 2, figsize=(13, height), gridspec_kw={"width_ratios": [1, 1.3]})
    else:
        figure, right = plt.subplots(figsize=(10, height))
        left = None
    if entry:
        for mode, marker in (("dadez mode 1", "o"), ("dadez mode 0", "s")):
            points = []
            for tool in entry["tools"]:
                s = summarise(tool)
                if tool["name"].startswith(mode) and s.ok:
                    points.append((int(tool["name"].split(",")[1].split()[0]), s.wall))
            if points:
                xs, ys = zip(*points)
                left.plot(xs, ys, marker=marker, label=mode)
                left.plot(xs, [ys[0] / x for x in xs], linestyle=":", color="grey")
        left.set_xscale("log", base=2)
        left.set_xticks(list(SCALE_TICKS))
        left.set_xticklabels([str(t) for t in SCALE_TICKS])
        left.set_xlabel("threads (DADEZ_THREADS), pinned to %s" % results["meta"].get("scale_pinned", "?"))
        left.set_ylabel("wall time, s (median)")
        left.set_title("Small-files part: packing with 1-8 threads\n(dotted: perfect scaling)")
        left.legend()
        left.grid(True, alpha=0.3)
    if bars:
        labels, values = zip(*bars)
        right.barh(range(len(values)), values, color=["tab:green" if v <= 1 else "tab:red" for v in values])
        right.set_yticks(range(len(values)))
        right.set_yticklabels(labels, fontsize=7)
        right.axvline(1.0, color="black", linewidth=0.8)
        right.invert_yaxis()
        right.set_xlabel("wall time ours / peer (below 1: ours is faster)")
        cores = results["meta"].get("cores_used")
        right.set_title("Packing and unpacking against the peers (%s)" % (
            "%d cores" % cores if results["meta"].get("pinned") else "unpinned"))
        for i, v in enumerate(values):
            right.text(v, i, " %.2f" % v, va="center", fontsize=7)
    else:
        right.set_visible(False)
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)
    return True


SCALE_TICKS = (1, 2, 4, 8)


def draw_charts(results, stem):
    """The charts of a run beside its report STEM.md: STEM-chart.png, or for a
    run of several core counts STEM-chart-coresN.png each. Returns what
    render() takes: the file name, or {cores: file name}, None where none."""
    parts = by_cores(results)
    if len(parts) == 1:
        path = stem + "-chart.png"
        return os.path.basename(path) if draw_chart(results, path) else None
    names = {}
    if draw_targets_chart(results, stem + "-targets.png"):
        names["targets"] = os.path.basename(stem + "-targets.png")
    for cores, part in parts:
        path = "%s-chart-cores%d.png" % (stem, cores)
        if draw_chart(part, path):
            names[cores] = os.path.basename(path)
    return names


CODEC_STEP = {"pack0": "deflate-6", "unpack0": "inflate", "pack1": "lzma2-encode", "unpack1": "lzma2-decode"}
CODEC_TITLES = {
    "lzma2-encode": "LZMA2 encode (KX settings: level 5, 16 MiB dictionary reduced to the file, 2 match-finder "
                    "threads, one block)",
    "lzma2-decode": "LZMA2 decode",
    "deflate-6": "raw deflate, level 6 (zlib, as the standard writer asks for it)",
    "inflate": "inflate (zlib)",
}


def codec_step(results, step):
    for item in (results.get("codecs") or {}).get("steps", []):
        if item["step"] == step:
            return item
    return None


def codec_gap_seconds(results, row, part):
    """How much longer the row's codec takes over the part's files, in memory,
    built for the target and run under Wine, than the same code built natively:
    the share of the gap that is running the compression code as a 32-bit
    program under Wine."""
    parts = (results.get("codecs") or {}).get("parts") or {}
    steps = (parts.get(part) or {}).get("steps") or {}
    step = CODEC_STEP.get(row, "")
    wine, native = steps.get("wine:" + step), steps.get("native:" + step)
    if wine is None or native is None:
        return None
    return max(0.0, wine - native) / 1000.0


def copy_side_share(copy, row):
    """The part of the reference copy's work that a row does: packing opens,
    reads and closes every file, unpacking creates, writes and closes every
    file; the copy does both and times each side (its "sides" figures). The
    whole copy for a run whose copy did not report its sides."""
    sides = copy["tools"][0].get("sides") or {}
    read, write = sides.get("read_ms"), sides.get("write_ms")
    if read is None or write is None or read + write <= 0:
        return 1.0
    return (read if row.startswith("pack") else write) / (read + write)


def gaps_table(results):
    """How much of each wall-time gap the costs that are not our code's account
    for: Wine's file-system work (the reference copy less cp -r on the same
    files, the side the row does), Wine's start-up, and the codec's cost as a
    32-bit program under Wine against the same code built natively."""
    lines = ["| part | operation | peer | ours s | Wine file system s | Wine start-up s | ours less these s "
             "| ratio less these | codec as a 32-bit program under Wine, less the same code native s "
             "| ratio less that too |", "|---|---|---|---|---|---|---|---|---|---|"]
    start = startup_wall(results) or 0.0
    for entry in results["rows"]:
        if entry["row"] not in ("pack0", "unpack0", "pack1", "unpack1"):
            continue
        copy = find(results, "copy", entry["part"])
        if not copy:
            continue
        (_, wine_copy), natives = ours_and_peers(copy)
        (_, o), peers = ours_and_peers(entry)
        if not (o.ok and wine_copy.ok and natives and natives[0][1].ok and peers and peers[0][1].ok):
            continue
        peer, p = peers[0]
        wine_io = max(0.0, wine_copy.wall - start - natives[0][1].wall) * copy_side_share(copy, entry["row"])
        left = o.wall - wine_io - start
        codec = codec_gap_seconds(results, entry["row"], entry["part"])
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            PART_TITLES[entry["part"]], ROW_TITLES[entry["row"]], peer["name"], seconds(o.wall), seconds(wine_io),
            seconds(start), seconds(left), ratio(left, p.wall),
            seconds(codec), ratio(left - codec, p.wall) if codec is not None else "-"))
    return lines


def codecs_table(results):
    codecs = results.get("codecs") or {}
    lines = ["| step | ours: i686 build under Wine, in memory, ms | the same C code built for x86-64, native, "
             "in memory, ms | peer program on the one file | peer ms | i686 under Wine / peer | "
             "x86-64 native / peer | i686 under Wine / x86-64 native |", "|---|---|---|---|---|---|---|---|"]

    def figure(value):
        if not value:
            return "-"
        return "%.0f (%.0f–%.0f)" % (value["ms"], value["range"][0], value["range"][1])

    def over(a, b):
        return ratio(a["ms"], b["ms"]) if a and b else "-"

    for item in codecs.get("steps", []):
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
            CODEC_TITLES.get(item["step"], item["step"]), figure(item["wine"]), figure(item["native"]),
            item["peer"], figure(item["peer_figure"]), over(item["wine"], item["peer_figure"]),
            over(item["native"], item["peer_figure"]), over(item["wine"], item["native"])))
    return lines


def codec_parts_table(results):
    parts = (results.get("codecs") or {}).get("parts") or {}
    lines = ["| part | step | ours: i686 under Wine | the same code, x86-64 native | i686 under Wine / native "
             "| runs |", "|---|---|---|---|---|---|"]
    for part in ("all", "small"):
        data = parts.get(part)
        if not data:
            continue
        for step in ("lzma2-encode", "lzma2-decode", "deflate-6", "inflate"):
            wine, native = data["steps"].get("wine:" + step), data["steps"].get("native:" + step)
            lines.append("| %s (%s files) | %s | %s | %s | %s | %d |" % (
                PART_TITLES[part], "{:,}".format(data["files"]), CODEC_TITLES.get(step, step).split(" (")[0],
                "%.0f" % wine if wine is not None else "-", "%.0f" % native if native is not None else "-",
                ratio(wine, native), data["runs"]))
    return lines


def by_cores(results):
    """The run's parts, one per core count, each as a results dict of its own
    whose meta describes that count's pin: [(cores, results)]. A run of one
    count (or one written before runs could hold several) is one part."""
    runs = results.get("cores_runs") or []
    if len(runs) <= 1:
        return [(results["meta"].get("cores", results["meta"].get("cores_used")), results)]
    parts = []
    for run in runs:
        meta = dict(results["meta"], **run)
        parts.append((run["cores"], dict(results, meta=meta,
                                         rows=[r for r in results["rows"] if r.get("cores") == run["cores"]])))
    return parts


def render(results, chart=None):
    """RESULTS.md's text. CHART: the chart's file name, or {cores: name} for a
    run of several core counts."""
    parts = by_cores(results)
    charts = chart if isinstance(chart, dict) else {parts[0][0]: chart}
    out = render_header(results)
    if len(parts) == 1:
        return "\n".join(out + render_body(results, charts.get(parts[0][0])))
    if charts.get("targets"):
        out += ["![The speed targets: ours / peer against each limit](%s)" % charts["targets"], ""]
    for cores, _ in parts:
        if charts.get(cores):
            out += ["![%d cores: the pack and unpack rows' wall ratios ours / peer](%s)" % (cores, charts[cores]), ""]
    out += ["## The speed targets", ""] + speed_targets_table(results) + [""]
    out += windows_peers_lines(results)
    for cores, part in parts:
        meta = part["meta"]
        out += ["", "# %d cores (`%s`)" % (cores, meta["pinned"]) if cores else "# Not pinned", "",
                "Measured %s to %s; load average (1 minute) %.1f at start and %.1f at end." % (
                    meta["date"], meta.get("finished", "?"), meta["load_start"], meta.get("load_end", 0.0)), ""]
        body = render_body(part, None, peers_note=False)
        # Each core count's sections sit one level below its heading.
        out += ["#" + line if line.startswith("## ") else line for line in body]
    return "\n".join(out)


def render_header(results):
    meta = results["meta"]
    c = meta["corpus"]
    small = c["parts"].get("smallfiles", {"files": 0, "bytes": 0})
    runs = results.get("cores_runs") or []
    if len(runs) > 1:
        pinning = "programs pinned in turn to %s cores (%s), the wineserver pinned with them" % (
            " and ".join(str(r["cores"]) for r in runs), ", ".join("`%s`" % r["pinned"] for r in runs))
    elif meta["pinned"]:
        pinning = "programs pinned to %d cores (`%s`)" % (meta["cores_used"], meta["pinned"])
    else:
        pinning = "programs not pinned (all cores); the targets are judged on a two-core run (`--cores 2`)"
    windows = ["%s (Debian's %s, built for i686 with mingw-w64)" % (name, record["version"])
               for name, record in sorted((meta.get("windows_peers") or {}).items()) if record.get("path")]
    out = [
        "# Benchmark results",
        "",
        "Written by `bench/run.sh` (bench/runner.py); a new run replaces this file.",
        "",
        "- Date: %s (finished %s)" % (meta["date"], meta.get("finished", "?")),
        "- Machine: %s, %d cores online; %s" % (meta["cpu"], meta["cores_online"], pinning),
        "- Load average (1 minute) at start and end: %s; other work on the machine adds to the spread" % (
            " / ".join("%.1f" % meta[k] if k in meta else "?" for k in ("load_start", "load_end"))),
        "- Corpus: `%s`, %s files in %s folders, %s bytes, largest file %s bytes, fingerprint %s; "
        "small-files part: %s files, %s bytes" % (
            c["profile"], "{:,}".format(c["files"]), "{:,}".format(c["folders"]), "{:,}".format(c["bytes"]),
            "{:,}".format(c["largest"]), c["fingerprint"], "{:,}".format(small["files"]),
            "{:,}".format(small["bytes"])),
        "- Runs: %d alternating run(s) per tool (ours, peer, peer, ours, ...); each figure is the median, "
        "the spread is min–max%s" % (meta["runs"], "; partial run: --only %s" % ",".join(meta["only"])
                                     if meta["only"] else ""),
        "- Ours: %s under Wine (%s), build %s" % (meta["host"], meta["wine"], meta["commit"]),
        "- Peers: %s; %s; %s; %s with liblzma (%s)" % (meta["zip"], meta["unzip"], meta["7zz"], meta["python"],
                                                      meta["liblzma"]),
    ] + (["- Windows peers under the same Wine, pinned with ours: " + "; ".join(windows)] if windows else []) + [
        "",
        "What is measured: wall time around each program; CPU time = user + system time of the program and of "
        "all its waited-for descendants, as GNU time reports them (10 ms resolution), plus, for Wine programs, the CPU time the persistent "
        "wineserver spent during the run; peak memory = the largest resident set of any single process of the "
        "program's tree, which for a Wine program is its own process with Wine's libraries (the start-up row "
        "shows that idle size; the wineserver's memory is not counted). Wine programs run with a persistent "
        "wineserver started before the first measurement and their output goes to files. Every tool's first "
        "output is checked (archives with unzip -t, 7zz t or a Python lzma decode of every KX entry; extracted "
        "and copied trees compared byte for byte with the corpus).",
        "",
    ]
    return out


def render_body(results, chart, peers_note=True):
    meta = results["meta"]
    out = []
    if chart:
        out += ["![Packing with 1-8 threads, and the pack rows' wall ratios ours / peer](%s)" % chart, ""]
    out += [
        "## Ratios ours / peer (medians; below 1 means ours is faster or smaller)",
        "",
    ]
    out += ratios_table(results)
    if peers_note:
        out += [""] + windows_peers_lines(results)
    out += ["", "The Wine start-up row below is the fixed cost of starting any Windows program under Wine; "
            "the column that takes it off shows how much of a gap that accounts for. The Wine reference copy "
            "(not our code) shows what Wine's file I/O costs against a native copy.", "",
            "## Targets", ""]
    out += targets_table(results)
    if not results.get("cores_runs") or len(results["cores_runs"]) <= 1:
        out += ["", "### Speed where users meet it", ""]
        out += speed_targets_table(results)
    out += ["", "### Packing on every core", ""]
    out += worker_targets_table(results)
    scaling = scaling_table(results)
    if scaling:
        out += ["", "## Packing with 1, 2, 4 and 8 threads", "",
                "Both packs of the small-files part with `DADEZ_THREADS` set to 1, 2, 4 and 8, pinned to %s "
                "(alternating runs like every row). With 1 the calling thread does all the work; with more, "
                "workers compress files ahead of their turn while the calling thread writes the archive in "
                "order." % meta.get("scale_pinned", "?"), ""]
        out += scaling
    gaps = gaps_table(results)
    if len(gaps) > 2:
        out += ["", "## Where the wall-time gaps go", "",
                "Costs that are not our code's, taken off our wall time: Wine's extra file-system time for the "
                "same files (the Wine reference copy less its start-up and less cp -r; the copy opens and reads "
                "every file and creates and writes it again, so packing is charged the reading side and "
                "unpacking the writing side, split in proportion to the time the copy itself measured on each "
                "side, or the whole copy where a run's copy did not measure them) and Wine's start-up. "
                "\"ratio less these\" compares what is left with the peer's native run. The last two columns "
                "also take off how much longer the compression code takes, over the part's files in memory, "
                "built for the DLL's target and run under Wine than the same code built natively (see \"Codec "
                "speed\" below): the share of the gap that is running it as a 32-bit program under Wine. What "
                "is left then is the peer's own code against ours, natively, and our per-entry work, with the "
                "calls the reference copy does not make (setting each unpacked file's times, a large file's "
                "temporary file in mode 1 packing).", ""]
        out += gaps
    if (results.get("codecs") or {}).get("steps"):
        codecs = results["codecs"]
        out += ["", "## Codec speed", "",
                "The codecs alone, in memory, on the corpus's largest file (`%s`, %s bytes): bench/codec_probe.c "
                "built for the DLL's target (i686 with SSE2, the same compiler options as the library) and run "
                "under Wine, the same C source and the same LZMA SDK and zlib sources built natively for this "
                "machine (x86-64, -O3)%s, and each peer's own program on that one file (its wall time, file "
                "reading and writing included). Medians of %d runs, min–max in brackets." % (
                    codecs["file"], "{:,}".format(codecs["bytes"]),
                    "" if codecs.get("native_built") else " (not built: no native compiler or zlib here)",
                    max((i["wine"] or {}).get("runs", 0) for i in codecs["steps"])), ""]
        out += codecs_table(results)
        parts = codecs.get("parts") or {}
        if parts:
            out += ["", "Over every file of each part, one stream per file as the writers make them, memory kept "
                    "from file to file (bench/codec_probe.c's `--files` form); totals in ms:", ""]
            out += codec_parts_table(results)
    out += ["", "## Figures", ""]
    out += figures_table(results)
    for entry in results["rows"]:
        if entry.get("input"):
            out.append("")
            out.append("%s (%s) unpacks %s." % (ROW_TITLES[entry["row"]], PART_TITLES[entry["part"]],
                                                entry["input"]))
        sides = entry["tools"][0].get("sides") if entry["row"] == "copy" else None
        if sides:
            out += ["", "The Wine reference copy (%s) timed each side itself: opening, reading and closing the "
                    "sources %s s, creating, writing and closing the copies %s s (medians)." % (
                        PART_TITLES[entry["part"]], seconds(sides["read_ms"] / 1000.0),
                        seconds(sides["write_ms"] / 1000.0))]
    out += ["", "## Commands", "", "$BUILD is the build folder, $DATA its bench-data folder "
            "(corpus and work files). Wine paths are the same folders on drive Z:.", ""]
    seen = set()
    for entry in results["rows"]:
        for tool in entry["tools"]:
            if entry["part"] == "all" or entry["row"] == "startup":
                key = (entry["row"], tool["name"])
                if key not in seen:
                    seen.add(key)
                    command = re.sub(r"\S*/bench/", "bench/", tool["command"])
                    for path, name in ((meta["data"], "$DATA"), (meta["build"], "$BUILD")):
                        command = command.replace("Z:" + path.replace("/", "\\"), "Z:" + name)
                        command = command.replace(path, name)
                    out.append("- %s, %s: `%s`" % (ROW_TITLES[entry["row"]], tool["name"],
                                                   command.replace("|", "\\|")))
    out.append("")
    return out


def write(results, out):
    """The report of RESULTS into the file OUT, its charts beside it; the
    sections other scripts wrote there stay."""
    import sections

    charts = draw_charts(results, os.path.splitext(out)[0])
    text = sections.carry(out, render(results, charts))
    with open(out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    # Renders a saved run again: report.py BUILD/bench-data/results-PROFILE.json [OUT.md]
    # (without OUT, the text alone to standard output).
    import json
    import sys

    with open(sys.argv[1]) as f:
        saved = json.load(f)
    if len(sys.argv) > 2:
        write(saved, sys.argv[2])
    else:
        sys.stdout.write(render(saved))
