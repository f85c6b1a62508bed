#!/usr/bin/python3
"""The data layer's statements through the real bridge from the page, against better-sqlite3 in Node.

Usage: bench/db/page_vs_node.py <pelory> [--rows 10000] [--rounds 20] [--limit 1.5]

Starts the real app under Xvfb through WebKitWebDriver (the end-to-end harness). Once the app has created and
migrated its database, a copy of that file is taken beside it (SQLite's backup, so the WAL is included); the page
then runs the bench over its own bridge handle on the app's file, the app is stopped, and the Node bench
(web/bench/run-data-layer-bench.mjs --db) runs the same functions, hence the same statements, on the copy: both
sides start from the same bytes on the same file system. Prints both reports and, per phase, the page's mean time
per statement over Node's, with whether it is within --limit.

WebKit coarsens performance.now() in the page (the step is printed); a phase's mean is its total over its
statements, which stays exact to the step over the whole phase.
"""

import argparse
import json
import os
import sqlite3
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source tree clean of __pycache__
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

import harness  # noqa: E402

_PAGE = """
const [rows, rounds, done] = arguments;
(async () => {
  const T = window.__PELORY_TEST__;
  let step = Infinity;  // the clock's step: the smallest difference between two different readings
  for (let i = 0; i < 20; i++) {
    const a = performance.now(); let b;
    do { b = performance.now(); } while (b === a);
    step = Math.min(step, b - a);
  }
  const db = await T.dataLayer.getDatabase();
  const [{ v: sqliteVersion }] = await db.select('SELECT sqlite_version() AS v');
  const report = await T.runDataLayerBench({ rows, readRounds: rounds });
  return { report, text: T.formatBenchReport(report), step, sqliteVersion };
})().then(done, e => done({ error: String(e && e.stack || e) }));
"""


def copy_database(src, dst):
    """A consistent copy of the live file (the app keeps it open in WAL mode)."""
    with sqlite3.connect(f"file:{src}?mode=ro", uri=True) as a, sqlite3.connect(dst) as b:
        a.backup(b)
    a.close()
    b.close()


def run_page(app, x, rows, rounds, node_copy):
    try:
        app.start()
        harness.wait_until(lambda: app.driver.execute_script("return typeof window.__PELORY_TEST__") == "object",
                           10, what="window.__PELORY_TEST__ (the page's automation hooks)")
        copy_database(app.db_path, node_copy)
        harness.RemoteConnection.set_timeout(1900)
        app.driver.set_script_timeout(1800)
        r = app.driver.execute_async_script(_PAGE, rows, rounds)
    finally:
        app.stop()
        x.stop()
    if "error" in r:
        sys.exit("page bench failed: " + r["error"] + "\n" + app.diagnostics())
    return r


def run_node(db_file, rows, rounds, out):
    cmd = ["node", os.path.join("bench", "run-data-layer-bench.mjs"), "--db", db_file, "--json", out,
           "--rows", str(rows), "--rounds", str(rounds)]
    p = subprocess.run(cmd, cwd=os.path.join(REPO, "web"), capture_output=True, text=True, timeout=1800)
    if p.returncode != 0:
        sys.exit(f"node bench failed ({p.returncode}):\n{p.stdout}{p.stderr}")
    with open(out) as f:
        return p.stdout.rstrip("\n"), json.load(f)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("pelory")
    ap.add_argument("--rows", type=int, default=10_000)
    ap.add_argument("--rounds", type=int, default=20, help="repetitions of each folder read (x10 for limit 50)")
    ap.add_argument("--limit", type=float, default=1.5, help="the goal: page / node at most this")
    a = ap.parse_args()

    x = harness.Xvfb()
    app = harness.App(os.path.abspath(a.pelory), x.display)
    try:
        # Beside the app's own file: the same file system.
        node_copy = os.path.join(app.data_dir, "node-copy.db")
        page = run_page(app, x, a.rows, a.rounds, node_copy)
        node_text, node = run_node(node_copy, a.rows, a.rounds, os.path.join(app.root, "node.json"))
    finally:
        app.cleanup()

    print(f"page: SQLite {page['sqliteVersion']} in the host, page clock step {page['step'] * 1000:.0f} us")
    print(page["text"])
    print()
    print(f"node: SQLite {node.get('sqliteVersion', '?')} (better-sqlite3), on a copy of the app's migrated file")
    print(node_text)
    print()
    print(f"page bridge / node better-sqlite3, mean per statement (goal: at most {a.limit:g}x)")
    worst = 0.0
    for p in page["report"]["phases"]:
        n = next((x for x in node["phases"] if x["phase"] == p["phase"]), None)
        if n is None or n["meanMs"] == 0:
            print(f"{p['phase']:<40} no node figure")
            continue
        ratio = p["meanMs"] / n["meanMs"]
        worst = max(worst, ratio)
        verdict = "within" if ratio <= a.limit else "OVER"
        print(f"{p['phase']:<40} {p['meanMs']:9.3f} ms / {n['meanMs']:9.3f} ms = {ratio:6.2f}x  "
              f"{verdict} {a.limit:g}x")
    print(f"worst {worst:.2f}x: {'all within' if worst <= a.limit else 'not all within'} {a.limit:g}x")


if __name__ == "__main__":
    main()
