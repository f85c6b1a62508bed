#!/usr/bin/python3
"""The conversation engine's speed in the real page: threading cached rows and matching rules.

Usage: bench/mail_list/mail_list_bench.py <pelory> [--rounds 20]

Starts the real app under Xvfb through WebKitWebDriver (the end-to-end harness) and runs
`window.__PELORY_TEST__.runMailListBench` there, on rows made in the page (30% replies, 5% to a parent the folder
never had, 20% bulk). performance.now() is coarse in WebKit, so every figure is a mean over interleaved rounds.
- threading 10k rows (threadsFromRows) over JSON.parse of the same rows as text: at most 3x;
- threading 50k rows over threading 10k: at most 6 (no worse than linear with some slack);
- 50 rules (20 of them a regex) over 100 messages, as one engine run (each rule compiled once), over lower-casing
  the same fields and `includes` of each rule's value: at most 3x.
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import app_bench  # noqa: E402
from app_bench import harness  # noqa: E402

_RUN = """
const [rounds, done] = arguments;
Promise.resolve().then(() => window.__PELORY_TEST__.runMailListBench({rounds}))
  .then(done, e => done({error: String(e && e.stack || e)}));
"""


def main():
    p = argparse.ArgumentParser()
    p.add_argument("pelory")
    p.add_argument("--rounds", type=int, default=20)
    a = p.parse_args()
    r = harness.run_in_fresh_app(a.pelory, _RUN, a.rounds, timeout=600,
                                 ready="window.__PELORY_TEST__.runMailListBench")
    if "error" in r:
        raise SystemExit(r["error"])

    t, rules = r["threading"], r["rules"]
    rows = [
        (f"threading 10k rows ({t['threads10k']} conversations) / JSON.parse of the same rows",
         t["rows10k"], t["parse10k"], 3.0, "x"),
        ("threading 50k rows / threading 10k rows", t["rows50k"], t["rows10k"], 6.0, ""),
        (f"rules {rules['rules']} x {rules['messages']} ({rules['regexes']} regex) / lower-case + includes",
         rules["engine"], rules["includes"], 3.0, "x"),
    ]
    failed = False
    for name, value, base, limit, unit in rows:
        ratio = value / base if base else float("inf")
        ok = ratio <= limit
        failed |= not ok
        print(f"{name}: {value:.2f} ms / {base:.2f} ms = {ratio:.2f}{unit} (limit {limit}{unit}) "
              f"{'ok' if ok else 'OVER'}")
    print(f"(JSON.parse of 50k rows: {t['parse50k']:.2f} ms)")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
