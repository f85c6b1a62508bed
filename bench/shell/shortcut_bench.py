#!/usr/bin/python3
"""A single-key shortcut with a long list loaded, in the real page.

Usage: bench/shell/shortcut_bench.py <pelory> [--threads 10000] [--presses 400]

Starts the real app under Xvfb (the end-to-end harness), loads that many conversations into the mail list store and
presses "j"/"k" through the window-wide handler. performance.now() is coarse in WebKit, so the figures are means
over many presses.
- the handler's time per press (shortcut rules, store updates and their listeners) over one filter pass over the same
  conversations: at most 3x;
- a press to the second animation frame after it over two idle frames (shown for scale: the list's own drawing).
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import harness  # noqa: E402

_RUN = """
const [threads, presses, done] = arguments;
window.__PELORY_TEST__.runShortcutBench({threads, presses}).then(done, e => done({error: String(e && e.stack || e)}));
"""


def main():
    p = argparse.ArgumentParser()
    p.add_argument("pelory")
    p.add_argument("--threads", type=int, default=10_000)
    p.add_argument("--presses", type=int, default=400)
    a = p.parse_args()
    r = harness.run_in_fresh_app(a.pelory, _RUN, a.threads, a.presses, ready="window.__PELORY_TEST__.runShortcutBench")
    if "error" in r:
        raise SystemExit(r["error"])
    ratio = r["ratios"]["keyVsFilter"]
    print(f'"j" with {r["threads"]} conversations: {r["key"]:.3f} ms per press / filter pass {r["filter"]:.3f} ms '
          f'= {ratio:.2f}x (limit 3x) {"ok" if ratio <= 3 else "OVER"}')
    print(f'press to the second frame: {r["keyToFrames"]:.1f} ms / two idle frames {r["idleFrames"]:.1f} ms '
          f'= {r["ratios"]["framesVsIdle"]:.2f}x')
    sys.exit(0 if ratio <= 3 else 1)


if __name__ == "__main__":
    main()
