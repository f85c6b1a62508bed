#!/usr/bin/python3
"""Composer speed in the real app with a 1 MB quote, against the empty composer.

Usage: bench/compose/compose_bench.py <pelory> [--keys 200] [--quote-kb 1024] [--images 3]

Starts the real app under Xvfb through WebKitWebDriver (the end-to-end harness) with a gnome-keyring on its bus.
- keys: WebDriver types into the body; for each key the page records keydown's time stamp to the second animation
  frame after it (the key is on screen then). p95 of a reply quoting the newsletter below three pasted 4 MB
  screenshots over p95 of the empty composer; the goal is at most 1.5.
- autosave: a MessageChannel heartbeat runs while the autosave timer fires and the draft is written; the longest
  gap between beats is the longest main-thread block (WebKit reports no long tasks). Goal: under 50 ms.
- save: the draft write of that message over a bare bridge execute carrying the same text; goal at most 1.3.
"""

import argparse
import os
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

import harness  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

_SETUP = """
const [done] = arguments;
(async () => {
  const T = window.__PELORY_TEST__;
  await T.dataLayer.insertAccount({
    email: 'bench@example.test', displayName: 'Bench', color: '',
    imap: { host: 'imap.example.test', port: 993, security: 'ssl', username: 'bench', password: 'imap-pw' },
    sendingMode: 'smtp',
    smtp: { host: 'smtp.example.test', port: 465, security: 'ssl', username: 'bench', password: 'smtp-pw' },
    signatureHtml: 'Bench',
  });
  await T.accountsStore.getState().loadAccounts();
  return null;
})().then(done, e => done({ error: String(e && e.stack || e) }));
"""

_OPEN = """
const [kb, images, done] = arguments;
// A pasted screenshot: noise, so the PNG is as large as its pixels (1160 x 1160 x 3 bytes, about 4 MB).
function screenshot(seed) {
  const c = document.createElement('canvas');
  c.width = c.height = 1160;
  const g = c.getContext('2d');
  const im = g.createImageData(c.width, c.height);
  let x = seed;
  for (let i = 0; i < im.data.length; i++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    im.data[i] = (i & 3) === 3 ? 255 : x >>> 24;
  }
  g.putImageData(im, 0, 0);
  return '<img src="' + c.toDataURL('image/png') + '">';
}
(async () => {
  const C = window.__PELORY_TEST__.compose;
  let body = '<p></p>';
  if (kb > 0) {
    const row = '<tr><td style="padding:8px;color:#333">Item</td><td><a href="https://example.test/x">Read more</a></td></tr>';
    const block = '<h2>Weekly digest</h2><p>' + 'Lorem ipsum dolor sit amet, consectetur adipiscing elit. '.repeat(8) +
      '</p><table>' + row.repeat(6) + '</table>';
    let quote = '';
    while (quote.length < kb * 1024) quote += block;
    let shots = '';
    for (let i = 1; i <= images; i++) shots += screenshot(i);
    body = '<p></p>' + shots + '<p></p><blockquote><p><em>On Monday, News wrote:</em></p>' + quote + '</blockquote>';
  }
  C.composeStore.getState().openComposeWith({ to: 'x@example.test', subject: 'Bench', bodyHtml: body });
  return body.length;
})().then(done, e => done({ error: String(e && e.stack || e) }));
"""

_LISTEN = """
window.__benchKeys = [];
const el = document.querySelector('.compose-body');
el.addEventListener('keydown', (e) => {
  const t0 = e.timeStamp;
  requestAnimationFrame(() => requestAnimationFrame(() => window.__benchKeys.push(performance.now() - t0)));
}, true);
return true;
"""

_HEARTBEAT = """
const [ms, done] = arguments;
const ch = new MessageChannel();
let last = performance.now(), worst = 0, stop = performance.now() + ms;
ch.port1.onmessage = () => {
  const now = performance.now();
  worst = Math.max(worst, now - last);
  last = now;
  if (now < stop) ch.port2.postMessage(0); else done(worst);
};
ch.port2.postMessage(0);
"""

_SAVE = """
const [runs, done] = arguments;
(async () => {
  const T = window.__PELORY_TEST__;
  const L = T.dataLayer;
  // The body as the draft holds it (a long quote is drawn in a shadow root, outside innerHTML).
  const html = document.querySelector('.compose-body').editor.getHTML();
  const acc = T.accountsStore.getState().accounts[0].id;
  const fields = { accountId: acc, mode: 'new', replyUid: null, replyFolderId: null, to: 'x@example.test', cc: '',
                   bcc: '', subject: 'Bench', htmlBody: html, textBody: '', fromAddress: '' };
  const id = await L.insertDraft(fields);
  const db = await L.getDatabase();
  let save = 0, bare = 0;
  for (let i = 0; i < runs; i++) {
    let t = performance.now();
    await L.updateDraft(id, { ...fields, subject: 'Bench ' + i });
    save += performance.now() - t;
    t = performance.now();
    await db.execute('UPDATE drafts SET html_body = $1 WHERE id = $2', [html, id]);
    bare += performance.now() - t;
  }
  await L.deleteDraft(id);
  return { save: save / runs, bare: bare / runs, bytes: html.length };
})().then(done, e => done({ error: String(e && e.stack || e) }));
"""


def p95(xs):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(round(0.95 * (len(xs) - 1))))]


def measure(d, kb, images, keys):
    size = d.execute_async_script(_OPEN, kb, images)
    harness.wait_until(lambda: d.execute_script(
        "return !!document.querySelector('.compose-body[contenteditable=true]')"), 30, what="the composer ready")
    d.execute_script(_LISTEN)
    d.find_element(By.CSS_SELECTOR, ".compose-body > p").click()
    for i in range(keys):
        ActionChains(d).send_keys("abcdefghij"[i % 10]).perform()
    time.sleep(0.5)
    key_times = d.execute_script("return window.__benchKeys")
    # The autosave fires 3 s after the last key: watch the main thread across it.
    worst = d.execute_async_script(_HEARTBEAT, 4500)
    d.execute_script("window.__PELORY_TEST__.compose.composeStore.getState().close()")
    time.sleep(0.5)
    return size, key_times, worst


def run(app, a):
    d = app.driver
    r = d.execute_async_script(_SETUP)
    if r and "error" in r:
        raise SystemExit(r["error"])
    _, empty_keys, empty_worst = measure(d, 0, 0, a.keys)
    size, big_keys, big_worst = measure(d, a.quote_kb, a.images, a.keys)
    d.execute_async_script(_OPEN, a.quote_kb, a.images)
    harness.wait_until(lambda: d.execute_script(
        "return !!document.querySelector('.compose-body[contenteditable=true]')"), 30, what="the composer ready")
    save = d.execute_async_script(_SAVE, a.saves)
    if "error" in save:
        raise SystemExit(save["error"])
    return empty_keys, empty_worst, size, big_keys, big_worst, save


def main():
    p = argparse.ArgumentParser()
    p.add_argument("pelory")
    p.add_argument("--keys", type=int, default=200)
    p.add_argument("--quote-kb", type=int, default=1024)
    p.add_argument("--images", type=int, default=3)
    p.add_argument("--saves", type=int, default=10)
    a = p.parse_args()
    with harness.fresh_app(a.pelory, keyring=True) as app:
        app.driver.set_script_timeout(300)
        empty_keys, empty_worst, size, big_keys, big_worst, save = run(app, a)

    failed = False

    def row(name, value, base, limit, unit="ms"):
        nonlocal failed
        ratio = value / base if base else float("inf")
        ok = ratio <= limit
        failed |= not ok
        print(f"{name}: {value:.2f} {unit} / {base:.2f} {unit} = {ratio:.2f}x (limit {limit}x) {'ok' if ok else 'OVER'}")

    row(f"keypress to paint p95, {size // 1024} KB body / empty composer", p95(big_keys), p95(empty_keys), 1.5)
    ok = big_worst < 50
    failed |= not ok
    print(f"longest main-thread block around the autosave, {size // 1024} KB body: {big_worst:.1f} ms "
          f"(empty composer {empty_worst:.1f} ms; limit 50 ms) {'ok' if ok else 'OVER'}")
    row(f"draft save of {save['bytes'] // 1024} KB / bare bridge execute of the same text", save["save"], save["bare"], 1.3)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
