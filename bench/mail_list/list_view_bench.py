#!/usr/bin/python3
"""The message list drawn in the real page: 10,000 conversations against 200, scrolling, a search keystroke.

Usage: bench/mail_list/list_view_bench.py <pelory> [--runs 30] [--frames 240]

A fresh app (no account) under Xvfb through WebKitWebDriver; the page's list bench (web/bench/listViewBench.ts) fills
the mail list store as after many loaded pages and times in the page:
- the first drawing (store update to React's commit) of 10,000 conversations over that of 200: at most 1.5x;
- the p95 frame while scrolling the 10,000 (three rows a frame) over the median idle frame: at most 1.25x;
- a keystroke in the search field to the frame that draws it, over two idle frames: at most 1x.
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import app_bench  # noqa: E402
from app_bench import harness  # noqa: E402


def main():
    p = argparse.ArgumentParser()
    p.add_argument("pelory")
    p.add_argument("--runs", type=int, default=30)
    p.add_argument("--frames", type=int, default=240)
    a = p.parse_args()
    with harness.fresh_app(a.pelory, ready="document.querySelector('.list-scroll')") as app:
        r = app_bench.call(app, "runListViewBench", {"runs": a.runs, "frames": a.frames})
    print(f"message list, {r['threads']:,} conversations (idle frame median {r['idleFrame']:.2f} ms, "
          f"p95 {r['idleP95']:.2f} ms)")
    met = app_bench.print_ratios([
        ("first drawing of 10,000 / of 200 (ms)", r["draw10k"], r["draw200"], 1.5),
        (f"scroll p95 frame over {r['scrollFrames']} frames / idle frame (ms)", r["scrollP95"], r["idleFrame"], 1.25),
        ("search keystroke to its frame / two idle frames (ms)", r["keyToFrame"], 2 * r["idleFrame"], 1.0),
    ])
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
