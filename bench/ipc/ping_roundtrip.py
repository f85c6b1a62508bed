#!/usr/bin/python3
"""Round trip of invoke('ping') from the page to the host and back, measured in the page with performance.now().

Usage: bench/ipc/ping_roundtrip.py <pelory> [--calls 2000] [--warmup 200] [--batch 20]

Starts the real app under Xvfb through WebKitWebDriver (the end-to-end harness), then runs the calls one after
another, each awaited before the next.

WebKit coarsens performance.now() to 1 ms unless the page is cross-origin isolated, and a ping takes a fraction of
that, so a single call reads as 0 or 1 ms. The mean comes from the whole run (exact to 1 ms / calls). The
percentiles are those of the per-call time over consecutive batches of --batch calls (resolution: clock step /
batch); with a fine clock (20 us or better) they are taken call by call instead.
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True  # keep the source tree clean of __pycache__
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))

import harness  # noqa: E402

_RUN = """
const [calls, warmup, batch, done] = arguments;
const host = window.__PELORY_HOST__;
(async () => {
  let res = Infinity;  // the clock's step: the smallest difference between two different readings
  for (let i = 0; i < 20; i++) {
    const a = performance.now(); let b;
    do { b = performance.now(); } while (b === a);
    res = Math.min(res, b - a);
  }
  for (let i = 0; i < warmup; i++) if (await host.invoke('ping') !== 'pong') throw 'bad answer in warm-up';
  const each = new Array(calls);
  const batches = [];
  const t0 = performance.now();
  let b0 = t0;
  for (let i = 0; i < calls; i++) {
    const s = performance.now();
    const v = await host.invoke('ping');
    const e = performance.now();
    if (v !== 'pong') throw 'bad answer: ' + JSON.stringify(v);
    each[i] = e - s;
    if ((i + 1) % batch === 0) { batches.push((e - b0) / batch); b0 = e; }
  }
  done({res, total: performance.now() - t0, each, batches});
})().catch(e => done({error: String(e)}));
"""


def pct(values, p):
    """The nearest-rank percentile."""
    s = sorted(values)
    return s[min(len(s) - 1, max(0, -(-len(s) * p // 100) - 1))]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("pelory")
    ap.add_argument("--calls", type=int, default=2000)
    ap.add_argument("--warmup", type=int, default=200)
    ap.add_argument("--batch", type=int, default=20)
    a = ap.parse_args()

    x = harness.Xvfb()
    app = harness.App(os.path.abspath(a.pelory), x.display)
    try:
        app.start()
        harness.RemoteConnection.set_timeout(400)
        app.driver.set_script_timeout(300)
        r = app.driver.execute_async_script(_RUN, a.calls, a.warmup, a.batch)
    finally:
        app.stop()
        app.cleanup()
        x.stop()
    if "error" in r:
        sys.exit("bench failed: " + r["error"])

    step = r["res"] * 1000.0
    fine = step <= 20.0
    samples = [v * 1000.0 for v in (r["each"] if fine else r["batches"])]
    how = "per call" if fine else f"per-call time over batches of {a.batch} calls, resolution {step / a.batch:.0f} us"
    print(f"ping round trip: {a.calls} sequential invoke('ping') after {a.warmup} warm-up calls; "
          f"page clock step {step:.0f} us")
    print(f"  mean {r['total'] * 1000.0 / a.calls:8.1f} us   (whole run {r['total']:.1f} ms)")
    print(f"  p50  {pct(samples, 50):8.1f} us")
    print(f"  p99  {pct(samples, 99):8.1f} us   ({how})")


if __name__ == "__main__":
    main()
