#!/usr/bin/python3
"""Start-up of the page: from the moment the main script runs to the window shown, against the bare chain of the
same host calls made from the same page in the same run; also the first frame and the bundle size.

Usage: bench/shell/startup.py <pelory> [--starts 6] [--chains 40] [--dist web/dist]

Each start is the second start of a fresh app (own data folder, database already created) under Xvfb through WebKitWebDriver. The page marks its own timeline
("pelory:script-start", "pelory:window-shown", "pelory:first-frame"); after the start the bench runs, in the page,
the host calls start-up makes before the window shows (database URL and load, the two settings reads, the monitor
list, centring, show) one after another, --chains times, and takes their mean. WebKit's clock steps by 1 ms, so
every figure is a mean over the starts (and chains).
"""

import argparse
import gzip
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))

import harness  # noqa: E402

_MARKS = """
const get = n => (performance.getEntriesByName(n)[0] || {}).startTime ?? null;
return {script: get('pelory:script-start'), startUp: get('pelory:start-up'), prefs: get('pelory:preferences-loaded'),
        shown: get('pelory:window-shown'), drawn: get('pelory:drawn'), frame: get('pelory:first-frame')};
"""

_CHAIN = """
const [chains, done] = arguments;
const host = window.__PELORY_HOST__;
const PREFS = ['theme', 'reading_pane', 'density', 'sidebar_collapsed', 'message_list_width', 'sync_interval_ms',
  'notifications_enabled', 'taskbar_badge_enabled', 'remote_images', 'launch_at_login', 'close_to_tray',
  'undo_send_seconds', 'confirm_before_send', 'compose_compact_spacing', 'dont_mark_read_on_open',
  'quiet_hours_enabled', 'quiet_hours_start', 'quiet_hours_end'];
const WIN = ['win_x', 'win_y', 'win_w', 'win_h', 'win_maximized'];
const marks = n => Array.from({length: n}, (_, i) => '$' + (i + 1)).join(', ');
(async () => {
  let total = 0;
  for (let i = 0; i < chains; i++) {
    // The window is hidden at start-up's show too; hiding it is not part of the chain.
    await host.invoke('host:window|hide', {});
    await new Promise(r => setTimeout(r, 30));
    const t0 = performance.now();
    const url = await host.invoke('get_database_url', {});
    const db = await host.invoke('host:sql|load', {db: url});
    await host.invoke('host:sql|select', {db, query: `SELECT key, value FROM settings WHERE key IN (${marks(PREFS.length)})`, values: PREFS});
    await host.invoke('host:sql|select', {db, query: `SELECT key, value FROM settings WHERE key IN (${marks(WIN.length)})`, values: WIN});
    await host.invoke('host:window|available_monitors', {});
    await host.invoke('host:window|center', {});
    await host.invoke('host:window|show', {});
    total += performance.now() - t0;
  }
  done({mean: total / chains});
})().catch(e => done({error: String(e)}));
"""


def bundle(dist):
    rows = []
    for name in sorted(os.listdir(os.path.join(dist, "assets"))):
        if name.endswith((".js", ".css")) and not name.startswith("automation"):
            with open(os.path.join(dist, "assets", name), "rb") as f:
                data = f.read()
            rows.append((name, len(data), len(gzip.compress(data, 9))))
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("pelory")
    ap.add_argument("--starts", type=int, default=6)
    ap.add_argument("--chains", type=int, default=40)
    ap.add_argument("--dist", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web",
                                                   "dist"))
    a = ap.parse_args()

    x = harness.Xvfb()
    starts, chains = [], []
    try:
        for _ in range(a.starts):
            app = harness.App(a.pelory, x.display)
            try:
                # The measured start is the second: the data folder and its migrated database exist, as for a user.
                app.start()
                app.stop()
                if os.path.exists(app.exit_file):
                    os.remove(app.exit_file)
                app.start()
                got = {}

                def marked():
                    got.update(app.driver.execute_script(_MARKS))
                    return None not in got.values()
                try:
                    harness.wait_until(marked, 10, what="the start marks")
                except TimeoutError:
                    pass
                m = dict(got)
                if None in m.values():
                    raise SystemExit(f"the page has no start marks: {m}")
                starts.append(m)
                c = app.driver.execute_async_script(_CHAIN, a.chains)
                if "error" in c:
                    raise SystemExit(f"bare chain failed: {c['error']}")
                chains.append(c["mean"])
            finally:
                app.stop()
                app.cleanup()
    finally:
        x.stop()

    mean = lambda v: sum(v) / len(v)
    to_shown = mean([s["shown"] - s["script"] for s in starts])
    to_frame = mean([s["frame"] - s["script"] for s in starts])
    nav_frame = mean([s["frame"] for s in starts])
    bare = mean(chains)
    print(f"starts: {len(starts)}, bare chains: {a.chains} per start")
    print(f"script start -> window shown: {to_shown:.2f} ms (mean): modules "
          f"{mean([s['startUp'] - s['script'] for s in starts]):.2f}, preferences "
          f"{mean([s['prefs'] - s['startUp'] for s in starts]):.2f}, window "
          f"{mean([s['shown'] - s['prefs'] for s in starts]):.2f}")
    print(f"bare chain of the same host calls: {bare:.2f} ms (mean)")
    print(f"ratio: {to_shown / bare:.2f}x (goal <= 1.5x)")
    print(f"script start -> first frame: {to_frame:.2f} ms (drawing {mean([s['drawn'] - s['shown'] for s in starts]):.2f}, "
          f"then to the frame {mean([s['frame'] - s['drawn'] for s in starts]):.2f}); "
          f"navigation start -> first frame: {nav_frame:.2f} ms")
    total = gz = 0
    for name, size, zipped in bundle(os.path.realpath(a.dist)):
        total, gz = total + size, gz + zipped
        print(f"  {name}: {size / 1024:.1f} kB ({zipped / 1024:.1f} kB gzip)")
    print(f"bundle (start-up js + css): {total / 1024:.1f} kB ({gz / 1024:.1f} kB gzip)")


if __name__ == "__main__":
    main()
