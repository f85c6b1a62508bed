#!/usr/bin/python3
"""A full account-sync run in the real app: 100 local accounts and 150 base-held keys deleted locally (250 items in
three PUT slices) against a service inside the page that answers at once, set against JSON.stringify of the same 250
items in the same run, with the longest stretch the run held the main thread (a heartbeat of empty tasks).

Usage: bench/cloud/cloud_sync_bench.py <pelory> [--runs 10] [--limit 5] [--block 50]

Starts the real app under Xvfb through WebKitWebDriver (the end-to-end harness) and runs the page's bench
(web/bench/cloudSyncBench.ts) through its automation hooks. Prints the figures, the ratio and whether the ratio is
within --limit and the longest block within --block milliseconds.
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import app_bench  # noqa: E402
from app_bench import harness  # noqa: E402

_PAGE = """
const [options, done] = arguments;
window.__PELORY_TEST__.cloud.runCloudSyncBench(options).then(done, e => done({ error: String(e && e.stack || e) }));
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pelory")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--limit", type=float, default=5.0)
    parser.add_argument("--block", type=float, default=50.0)
    args = parser.parse_args()
    r = harness.run_in_fresh_app(args.pelory, _PAGE, {"runs": args.runs}, timeout=600)
    if "error" in r:
        sys.exit("cloud sync bench failed: " + r["error"])
    print(f"full sync run: {r['accounts']} accounts, {r['deleted']} deleted keys, {r['items']} items in {r['puts']} PUTs")
    print(f"  run, main thread       {r['runMs']:8.3f} ms (mean of {args.runs})")
    print(f"  run, waits included    {r['wallMs']:8.3f} ms")
    print(f"  JSON.stringify items   {r['stringifyMs']:8.3f} ms")
    ratio, block = r["ratio"], r["longestBlockMs"]
    print(f"  run / stringify        {ratio:8.3f}x  (limit {args.limit}x: {'within' if ratio <= args.limit else 'OVER'})")
    print(f"  longest main-thread block {block:6.1f} ms (limit {args.block} ms: {'within' if block <= args.block else 'OVER'})")
    return 0 if ratio <= args.limit and block <= args.block else 1


if __name__ == "__main__":
    sys.exit(main())
