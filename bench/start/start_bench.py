#!/usr/bin/python3
"""Cold start and memory of the app against the floor of its embedding, side by side in one run.

Usage: bench/start/start_bench.py <pelory> <bench_start_floor> [--runs 2] [--settle 5]

The floor (floor.c, built beside the benches) is one GTK 3 window holding one WebKitWebView that loads a two-line
page. Each start runs under its own Xvfb and D-Bus session bus, with its own HOME; the app starts on an empty
profile (a fresh data folder beside a fresh copy of the binary). A start is timed from the spawn to the first map
of a top-level window (MapNotify on the root, override-redirect windows left out); --settle seconds after the map
the PSS of the process tree (the process and every descendant, /proc/<pid>/smaps_rollup) is summed. Starts
alternate app, floor, app, floor...; the medians and both ratios are printed, and each process of the last start
with its share (anonymous / file-backed).
Goals: start <= 1.3x the floor, PSS <= 1.1x the floor.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import harness  # noqa: E402
import xwin  # noqa: E402

GOAL_START, GOAL_PSS = 1.3, 1.1


def descendants(pid):
    """pid and every process whose parent chain reaches it."""
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                parents[int(name)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            pass
    tree, grew = {pid}, True
    while grew:
        grew = False
        for child, parent in parents.items():
            if parent in tree and child not in tree:
                tree.add(child)
                grew = True
    return sorted(tree)


def rollup(pid):
    """(command name, {field: kB}) from smaps_rollup, or None when the process is gone."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            comm = f.read().strip()
        fields = {}
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 3 and parts[2] == "kB":
                    fields[parts[0].rstrip(":")] = int(parts[1])
        return comm, fields
    except OSError:
        return None


class Start:
    """One start of a program under its own X server and bus."""

    def __init__(self, binary, copy):
        self.x = harness.Xvfb()
        # harness.App gives the private HOME, XDG folders, D-Bus and a fresh copy of the binary (and so an empty
        # data folder beside it); WebDriver is not used, the program starts as a user starts it.
        self.app = harness.App(binary, self.x.display)
        self.argv = [self.app.exe if copy else binary]
        self.proc = None

    def run(self, settle):
        self.app._start_dbus()
        recorder = xwin.RootRecorder(self.x.display).start()
        t0 = time.time()
        self.proc = subprocess.Popen(self.argv, env=self.app.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        mapped = None
        deadline = time.monotonic() + 60
        with xwin.Display(self.x.display) as d:
            while mapped is None:
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    raise SystemExit(f"{self.argv[0]} mapped no window (exit {self.proc.poll()})")
                for t, kind, window, _ in recorder.snapshot():
                    a = d.attributes(window) if kind == xwin.MAP_NOTIFY else None
                    if a is not None and not a.override_redirect:
                        mapped = t
                        break
                time.sleep(0.002)
        recorder.stop()
        time.sleep(max(0.0, mapped + settle - time.time()))
        procs = [r for r in (rollup(p) for p in descendants(self.proc.pid)) if r]
        return (mapped - t0) * 1000, procs

    def stop(self):
        if self.proc is not None:
            harness.stop_process(self.proc)
        self.app.stop()
        self.app.cleanup()
        self.x.stop()


def measure(binary, copy, settle):
    s = Start(binary, copy)
    try:
        return s.run(settle)
    finally:
        s.stop()


def pss_mib(procs):
    return sum(f.get("Pss", 0) for _, f in procs) / 1024


def anon_mib(procs):
    return sum(f.get("Pss_Anon", 0) for _, f in procs) / 1024


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("pelory")
    ap.add_argument("floor")
    ap.add_argument("--runs", type=int, default=2)
    ap.add_argument("--settle", type=float, default=5.0)
    a = ap.parse_args()
    pelory, floor = os.path.realpath(a.pelory), os.path.realpath(a.floor)

    rows = {"pelory": [], "floor": []}
    last = {}
    for i in range(a.runs):
        for name, binary in (("pelory", pelory), ("floor", floor)):
            ms, procs = measure(binary, name == "pelory", a.settle)
            rows[name].append((ms, pss_mib(procs), anon_mib(procs)))
            last[name] = procs
            print(f"run {i + 1} {name}: first window mapped {ms:.0f} ms; PSS "
                  f"{pss_mib(procs):.1f} MiB, of it anonymous {anon_mib(procs):.1f} MiB ({len(procs)} processes)",
                  flush=True)

    med = {n: tuple(statistics.median(r[k] for r in v) for k in range(3)) for n, v in rows.items()}
    for name, procs in last.items():
        print(f"{name}, last run, by process (PSS / anon / file, MiB):")
        for comm, f in sorted(procs, key=lambda p: -p[1].get("Pss", 0)):
            print(f"  {comm:<20} {f.get('Pss', 0) / 1024:7.1f} {f.get('Pss_Anon', 0) / 1024:7.1f} "
                  f"{f.get('Pss_File', 0) / 1024:7.1f}")
    start_ratio = med["pelory"][0] / med["floor"][0]
    pss_ratio = med["pelory"][1] / med["floor"][1]
    print(f"medians of {a.runs}: pelory {med['pelory'][0]:.0f} ms, {med['pelory'][1]:.1f} MiB; "
          f"floor {med['floor'][0]:.0f} ms, {med['floor'][1]:.1f} MiB")
    print(f"start: {start_ratio:.2f}x the floor (goal <= {GOAL_START}x) "
          f"{'met' if start_ratio <= GOAL_START else 'NOT met'}")
    print(f"PSS:   {pss_ratio:.2f}x the floor (goal <= {GOAL_PSS}x) {'met' if pss_ratio <= GOAL_PSS else 'NOT met'}")
    # File-backed pages are shared with any other WebKit process running meanwhile: the anonymous share is the steadier.
    print(f"anonymous PSS: {med['pelory'][2] / med['floor'][2]:.2f}x the floor "
          f"({med['pelory'][2]:.1f} / {med['floor'][2]:.1f} MiB)")


if __name__ == "__main__":
    main()
