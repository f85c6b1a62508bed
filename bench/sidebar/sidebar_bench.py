#!/usr/bin/python3
"""The sidebar in the real app: the first drawing of 10 accounts x 50 folders (three-level trees, two accounts with
address entries), and the commit of one unread-count change, each change in its own task, against the bare bridge
round trip (a ping) of the same run.

Usage: bench/sidebar/sidebar_bench.py <pelory> [--changes 500] [--renders 20] [--limit 1.0]

Starts the real app under Xvfb through WebKitWebDriver (the end-to-end harness) and runs the page's sidebar bench
(web/bench/sidebarBench.ts) through its automation hooks. WebKit's clock is 1 ms coarse: figures are means over many
runs; beside a change's commit, the time it adds to a heartbeat of empty tasks (the frame drawn) is printed. Prints the figures and the ratio of a
change to a round trip, with whether it is within --limit.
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
window.__PELORY_TEST__.runSidebarBench(options).then(done, e => done({ error: String(e && e.stack || e) }));
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pelory")
    parser.add_argument("--changes", type=int, default=500)
    parser.add_argument("--renders", type=int, default=20)
    parser.add_argument("--limit", type=float, default=1.0)
    args = parser.parse_args()
    r = harness.run_in_fresh_app(args.pelory, _PAGE, {"changes": args.changes, "renders": args.renders},
                                 timeout=600, ready="document.querySelector('.sidebar')")
    if "error" in r:
        sys.exit("sidebar bench failed: " + r["error"])
    print(f"sidebar of {r['accounts']} accounts x {r['folders']} folders")
    print(f"  first drawing          {r['firstRenderMs']:8.3f} ms (mean of {args.renders})")
    print(f"  one count change       {r['changeMs']:8.3f} ms to commit (mean of {args.changes}, each in its own task)")
    print(f"    of a folder row {r['folderRowMs']:.3f} ms, of an account entry {r['entryRowMs']:.3f} ms")
    print(f"  an update no row reads {r['selectorsMs']:8.3f} ms (the subscriptions' selectors alone)")
    print(f"  its task gap           {r['taskGapMs']:8.3f} ms (with the browser's drawing of the frame)")
    print(f"  bridge round trip      {r['roundTripMs']:8.3f} ms (mean of {args.changes} pings)")
    ratio = r["changeOverRoundTrip"]
    print(f"  change / round trip    {ratio:8.3f}x  (limit {args.limit}x: {'within' if ratio <= args.limit else 'OVER'})")
    return 0 if ratio <= args.limit else 1


if __name__ == "__main__":
    sys.exit(main())
