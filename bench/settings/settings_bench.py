#!/usr/bin/python3
"""Settings speed in the real app: a theme switch and opening the settings against idle frames, and the export of
10 accounts against the bare backup_seal of the same text.

Usage: bench/settings/settings_bench.py <pelory> [--runs 30] [--exports 8]

Starts the real app under Xvfb through WebKitWebDriver (the end-to-end harness) with a gnome-keyring on its bus.
performance.now() is coarse in WebKit, so every figure is a mean over many runs.
- frames: right after an animation frame, the change, then two more frames (the change is on screen when the
  second one runs); the same with no change is the idle pair, two frame intervals. The change shows within two
  idle frames when its pair takes at most three intervals: a ratio to the idle pair of at most 1.5.
- export: sealAccounts (build the export of 10 accounts, secrets from the keyring, then backup_seal) over
  backup_seal of the very same plaintext, interleaved; the goal is at most 1.3.
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import app_bench  # noqa: E402
from app_bench import harness  # noqa: E402

_FRAMES = """
const [runs, done] = arguments;
(async () => {
  const S = window.__PELORY_TEST__.settings;
  const frame = () => new Promise(r => requestAnimationFrame(() => r()));
  const pair = async (change) => {
    await frame();
    const t0 = performance.now();
    change();
    await frame();
    await frame();
    return performance.now() - t0;
  };
  const mean = xs => xs.reduce((a, b) => a + b, 0) / xs.length;
  const idle = [], theme = [], open = [];
  for (let i = 0; i < runs; i++) {
    idle.push(await pair(() => {}));
    theme.push(await pair(() => S.setTheme(i % 2 ? 'light' : 'dark')));
    open.push(await pair(() => S.openSettings()));
    S.closeSettings();
    await frame();
  }
  S.setTheme('light');
  return { idle: mean(idle), theme: mean(theme), open: mean(open) };
})().then(done, e => done({ error: String(e && e.stack || e) }));
"""

_EXPORT = """
const [runs, done] = arguments;
(async () => {
  const T = window.__PELORY_TEST__;
  const ids = [];
  for (let i = 0; i < 10; i++) {
    ids.push(await T.dataLayer.insertAccount({
      email: `user${i}@example.test`, displayName: `User ${i}`, color: '',
      imap: { host: 'imap.example.test', port: 993, security: 'ssl', username: `user${i}`, password: `imap-${i}-pw` },
      sendingMode: 'smtp',
      smtp: { host: 'smtp.example.test', port: 465, security: 'ssl', username: `user${i}`, password: `smtp-${i}-pw` },
      signatureHtml: `<p>User ${i}</p>`,
      identities: [{ email: `alias${i}@example.test`, displayName: `Alias ${i}` }],
    }));
  }
  const plaintext = JSON.stringify(await T.dataLayer.buildAccountsExport(ids));
  const host = window.__PELORY_HOST__;
  let whole = 0, bare = 0;
  for (let i = 0; i < runs; i++) {
    let t = performance.now();
    await T.settings.sealAccounts(ids, 'bench password');
    whole += performance.now() - t;
    t = performance.now();
    await host.invoke('backup_seal', { password: 'bench password', plaintext });
    bare += performance.now() - t;
  }
  return { whole: whole / runs, bare: bare / runs, bytes: plaintext.length };
})().then(done, e => done({ error: String(e && e.stack || e) }));
"""


def main():
    p = argparse.ArgumentParser()
    p.add_argument("pelory")
    p.add_argument("--runs", type=int, default=30)
    p.add_argument("--exports", type=int, default=8)
    a = p.parse_args()
    with harness.fresh_app(a.pelory, keyring=True, ready="window.__PELORY_TEST__.settings") as app:
        frames = harness.run_script(app, _FRAMES, a.runs)
        if "error" in frames:
            raise SystemExit(frames["error"])
        export = harness.run_script(app, _EXPORT, a.exports)
        if "error" in export:
            raise SystemExit(export["error"])

    rows = [
        ("theme switch / idle frame pair", frames["theme"], frames["idle"], 1.5),
        ("settings open / idle frame pair", frames["open"], frames["idle"], 1.5),
        (f"export of 10 accounts / bare backup_seal ({export['bytes']} bytes)", export["whole"], export["bare"], 1.3),
    ]
    sys.exit(0 if app_bench.print_ratios(rows) else 1)


if __name__ == "__main__":
    main()
