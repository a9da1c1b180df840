"""Prints the benchmark table from scripts/bench.sh's raw results.

usage: report.py PLUGIN_JSON LOOPBACK_JSON WRK_TXT

A Markdown table: figure, value, floor or peer, ratio, goal, met. The README's
performance section holds a copy of the latest one.
"""

import json
import platform
import re
import sys


def load_benchmarks(path):
    with open(path) as f:
        document = json.load(f)
    return document["context"], {b["name"]: b for b in document["benchmarks"]}


def median_cpu_ns(benchmarks, name):
    """CPU time of the median repetition, in ns (the machine is shared: wall time
    holds other developers' builds)."""
    entry = benchmarks.get(name + "_median")
    if entry is None:
        return None
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[entry.get("time_unit", "ns")]
    return entry["cpu_time"] * scale


def counter(benchmarks, name, key):
    entry = benchmarks.get(name)
    if entry is None or entry.get("error_occurred"):
        return None
    return entry.get(key)


def read_wrk(path):
    rates = {}
    pattern = re.compile(r"^(\w+) connections=(\d+) wrk-summary requests=(\d+) seconds=([\d.]+) failed=(\d+)")
    with open(path) as f:
        for line in f:
            match = pattern.match(line.strip())
            if match:
                server, connections, requests, seconds, failed = match.groups()
                rates[(server, int(connections))] = (int(requests) / float(seconds), int(failed))
    return rates


def fmt_us(ns):
    return "n/a" if ns is None else f"{ns / 1000:.2f} µs"


def main():
    plugin_context, plugin = load_benchmarks(sys.argv[1])
    _, loopback = load_benchmarks(sys.argv[2])
    wrk = read_wrk(sys.argv[3])
    rows = []

    def row(figure, value, peer="", ratio="", goal="", met=""):
        rows.append((figure, value, peer, ratio, goal, met))

    def yes(ok):
        return "n/a" if ok is None else ("yes" if ok else "**no**")

    # 1. per frame
    frame8 = median_cpu_ns(plugin, "BM_DrawFrame/8")
    row("1. drawable, 8 rows, all stored (CPU per frame)", fmt_us(frame8), "", "", "≤ 1 µs",
        yes(None if frame8 is None else frame8 <= 1000))
    row("1. drawable, 64 rows, all stored (CPU per frame)", fmt_us(median_cpu_ns(plugin, "BM_DrawFrame/64")))
    row("   one stored-picture lookup (GetPlayerImage)", fmt_us(median_cpu_ns(plugin, "BM_GetPlayerImage")))

    # 2. stall while pictures land
    for period, label in ((1000, "frames every 1 ms"), (0, "frames back to back")):
        name = f"BM_PicturesLanding/{period}/iterations:20/manual_time"
        p999 = counter(loopback, name, "frame_p999_us")
        if p999 is None:
            row(f"2. drawable while 8 pictures land ({label})", "n/a")
            continue
        values = "/".join(f"{counter(loopback, name, k):.1f}" for k in
                          ("frame_p50_us", "frame_p99_us", "frame_p999_us", "frame_max_us"))
        row(f"2. drawable while 8 pictures land ({label}): p50/p99/p99.9/max",
            f"{values} µs ({int(counter(loopback, name, 'frames'))} frames)", "", "",
            "p99.9 < 100 µs", yes(p999 < 100))
        lp999 = counter(loopback, name, "load_p999_us")
        values = "/".join(f"{counter(loopback, name, k):.1f}" for k in
                          ("load_p50_us", "load_p99_us", "load_p999_us", "load_max_us"))
        row(f"2. load step while 8 pictures land ({label}): p50/p99/p99.9/max",
            f"{values} µs ({int(counter(loopback, name, 'loads'))} steps)", "", "",
            "p99.9 < 100 µs", yes(lp999 < 100))
    name = "BM_CacheIndexRewriteUnderLock/8_median"
    held = [counter(plugin, name, k) for k in ("held_p50_us", "held_p99_us", "held_p999_us", "held_max_us")]
    if None not in held:
        row("   cacheMutex held over a cache.json rewrite: p50/p99/p99.9/max",
            "/".join(f"{v:.1f}" for v in held) + " µs")

    # 3. roster
    roster8 = median_cpu_ns(plugin, "BM_RebuildRoster/8")
    row("3. RebuildRoster, 8 players / 28 pairs (CPU)", fmt_us(roster8), "", "", "≤ 5 µs",
        yes(None if roster8 is None else roster8 <= 5000))
    row("3. RebuildRoster, 64 players / 2016 pairs (CPU)", fmt_us(median_cpu_ns(plugin, "BM_RebuildRoster/64")))

    # 4. time to pictures
    name = "BM_TimeToPictures/iterations:15/manual_time"
    plugin_ms = counter(loopback, name, "plugin_ms")
    floor_ms = counter(loopback, name, "floor_ms")
    if plugin_ms is None or not floor_ms:
        row("4. time to 8 pictures (median of 15)", "n/a")
    else:
        ratio = plugin_ms / floor_ms
        row("4. time to 8 pictures, scoreboard open to all drawn (median of 15)", f"{plugin_ms:.1f} ms",
            f"curl, 8 fresh sessions: {floor_ms:.1f} ms", f"{ratio:.2f}", "≤ 1.2 × floor", yes(ratio <= 1.2))

    # 5. service vs nginx
    for connections in (1, 16, 64):
        service = wrk.get(("service", connections))
        nginx = wrk.get(("nginx", connections))
        if not service or not nginx:
            row(f"5. pictures/s over HTTPS, {connections} connection(s)", "n/a")
            continue
        ratio = service[0] / nginx[0] if nginx[0] else 0.0
        failed = f" ({service[1]} failed)" if service[1] else ""
        nginx_failed = f" ({nginx[1]} failed)" if nginx[1] else ""
        row(f"5. service pictures/s over HTTPS, {connections} connection(s)", f"{service[0]:.0f}{failed}",
            f"nginx: {nginx[0]:.0f}{nginx_failed}", f"{ratio:.2f}" if ratio >= 0.1 else f"{ratio:.4f}", "≥ 0.5 × nginx", yes(ratio >= 0.5))

    header = ("figure", "value", "floor or peer", "ratio", "goal", "met")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for r in rows:
        print("| " + " | ".join(r) + " |")
    cpus = plugin_context.get("num_cpus")
    mhz = plugin_context.get("mhz_per_cpu")
    load = plugin_context.get("load_avg") or []
    print()
    print(f"Machine: {platform.node()}, {cpus} CPUs at {mhz} MHz, {platform.system()} {platform.release()}, "
          f"load average at start {', '.join(f'{v:.1f}' for v in load)}; {plugin_context.get('date', '')}")


if __name__ == "__main__":
    main()
