#!/usr/bin/python3
"""Account set-up speed in the real app, each figure against its floor, in one run.

Usage: bench/setup/setup_bench.py <pelory of a -DPELORY_TEST_SETTINGS=ON build> [--runs 12] [--opens 20]

- discovery: in the manual form, the whole address set at once (its last keystroke) until both server fields hold
  the discovered hosts, against the 500 ms debounce plus a bare discover_mail_settings round trip to the same
  stand-ins (the loopback DNS server and autoconfig server the build compiles in). Every run asks a domain never
  asked before, so no cache answers. Goal: at most 1.1x.
- accounts page: with the settings open on another page, choosing the Accounts page with 50 accounts until the 50
  rows are painted (the frame after they are in the document), against the bare listAccounts round trip. Goal: at most 2x, and no
  main-thread task over 50 ms meanwhile (a heartbeat of posted messages: a gap between two beats is a task that
  held the thread).
performance.now() is coarse in WebKit; every figure is a mean over many runs.
"""

import argparse
import os
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import app_bench  # noqa: E402
from app_bench import harness  # noqa: E402
from setup_stand_ins import AutoconfigServer, DnsServer, build_settings, port_of  # noqa: E402

_SCRIPT = """
const [runs, opens, done] = arguments;
const T = window.__PELORY_TEST__;
const host = window.__PELORY_HOST__;
const frame = () => new Promise(r => requestAnimationFrame(() => r()));
const sleep = ms => new Promise(r => setTimeout(r, ms));
const mean = xs => xs.reduce((a, b) => a + b, 0) / xs.length;
const until = async (test, limit = 20000) => {
  const start = performance.now();
  while (!test()) {
    if (performance.now() - start > limit) throw new Error('timed out');
    await sleep(1);
  }
};
const click = (text) => [...document.querySelectorAll('button')].find(b => b.textContent.trim() === text).click();
const hostField = (title) => [...document.querySelectorAll('section')]
  .find(s => s.querySelector('h3')?.textContent === title)
  .querySelector('input');
const setValue = (el, text) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, text);
  el.dispatchEvent(new Event('input', { bubbles: true }));
};
// The longest gap between two beats of a posted-message heartbeat while `work` runs.
const longestTask = async (work) => {
  const channel = new MessageChannel();
  let last = performance.now(), longest = 0, beating = true;
  channel.port1.onmessage = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (beating) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  const value = await work();
  beating = false;
  return { value, longest };
};
(async () => {
  // Discovery.
  T.settings.openSettings();
  await until(() => document.querySelector('.setup-list-header'));
  [...document.querySelectorAll('.setup-list-header button')].find(b => b.textContent.includes('Add mail account')).click();
  await until(() => document.querySelector('.setup-picker-row'));
  [...document.querySelectorAll('.setup-picker-row')].find(b => b.textContent.includes('Other')).click();
  await until(() => document.getElementById('setup-email'));
  const email = document.getElementById('setup-email');
  const filled = [], bare = [];
  for (let i = 0; i < runs; i++) {
    await frame();
    let t = performance.now();
    setValue(email, `user@d${i}.test`);
    await until(() => hostField('Incoming mail (IMAP)').value === `imap.d${i}.test` &&
                      hostField('Outgoing mail').value === `smtp.d${i}.test`);
    filled.push(performance.now() - t);
    t = performance.now();
    const r = await host.invoke('discover_mail_settings', { domain: `f${i}.test` });
    if (!r.autoconfig || !r.autoconfig.imap) throw new Error('no autoconfig answer: ' + JSON.stringify(r));
    bare.push(performance.now() - t);
  }
  click('Cancel');
  T.settings.closeSettings();

  // The Accounts page with 50 accounts.
  for (let i = 0; i < 50; i++) {
    await T.dataLayer.insertAccount({
      email: `user${i}@example.test`, displayName: `User ${i}`, color: '',
      imap: { host: 'imap.example.test', port: 993, security: 'ssl', username: `user${i}`, password: `pw-${i}` },
      sendingMode: 'smtp',
      smtp: { host: 'smtp.example.test', port: 465, security: 'ssl', username: `user${i}`, password: `pw-${i}` },
      signatureHtml: '',
    });
  }
  const nav = (page) => document.querySelector(`.settings-nav-item[data-page='${page}']`).click();
  T.settings.openSettings();
  await until(() => document.querySelector(".settings-nav-item[data-page='general']"));
  const painted = [], listed = [];
  let longest = 0;
  for (let i = 0; i < opens; i++) {
    nav('general');
    await until(() => !document.querySelector('.setup-row'));
    await frame();
    const open = await longestTask(async () => {
      const t = performance.now();
      nav('accounts');
      await until(() => document.querySelectorAll('.setup-row').length === 50);
      await frame();
      return performance.now() - t;
    });
    painted.push(open.value);
    longest = Math.max(longest, open.longest);
    const t = performance.now();
    const rows = await T.dataLayer.listAccounts();
    if (rows.length !== 50) throw new Error('rows: ' + rows.length);
    listed.push(performance.now() - t);
  }
  T.settings.closeSettings();
  return { filled: mean(filled), bare: mean(bare), painted: mean(painted), listed: mean(listed), longest };
})().then(done, e => done({ error: String(e && e.stack || e) }));
"""


def autoconfig(domain):
    return {"status": 200, "body": (
        '<?xml version="1.0"?>\n<clientConfig version="1.1"><emailProvider id="x">'
        f'<incomingServer type="imap"><hostname>imap.{domain}</hostname><port>993</port>'
        '<socketType>SSL</socketType></incomingServer>'
        f'<outgoingServer type="smtp"><hostname>smtp.{domain}</hostname><port>465</port>'
        '<socketType>SSL</socketType></outgoingServer></emailProvider></clientConfig>\n')}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("pelory")
    p.add_argument("--runs", type=int, default=12)
    p.add_argument("--opens", type=int, default=20)
    a = p.parse_args()
    pelory = os.path.abspath(a.pelory)
    settings = build_settings(pelory)
    if settings.get("PELORY_TEST_SETTINGS") != "ON":
        raise SystemExit("needs a build configured with -DPELORY_TEST_SETTINGS=ON")

    domains = [f"{k}{i}.test" for i in range(a.runs) for k in ("d", "f")]
    with tempfile.TemporaryDirectory(prefix="pelory-setup-bench-") as folder:
        dns = DnsServer(os.path.join(os.path.dirname(pelory), "tests", "servers", "pelory_test_dns_server"),
                        port_of(settings["PELORY_TEST_DNS_SERVER"]), folder, [])
        ac = AutoconfigServer(port_of(settings["PELORY_TEST_AUTOCONFIG_CONNECT_TO"]), folder,
                              ["autoconfig." + d for d in domains] + domains,
                              {f"autoconfig.{d}/mail/config-v1.1.xml": autoconfig(d) for d in domains})
        try:
            r = harness.run_in_fresh_app(pelory, _SCRIPT, a.runs, a.opens, keyring=True,
                                         ready="window.__PELORY_TEST__.settings")
        finally:
            ac.stop()
            dns.stop()
    if "error" in r:
        raise SystemExit(r["error"])

    rows = [
        ("discovered servers filled / 500 ms debounce + bare discover_mail_settings", r["filled"], 500 + r["bare"], 1.1),
        ("Accounts page with 50 rows painted / bare listAccounts", r["painted"], r["listed"], 2.0),
    ]
    failed = not app_bench.print_ratios(rows)
    long_ok = r["longest"] <= 50
    failed |= not long_ok
    print(f"longest main-thread task while opening: {r['longest']:.1f} ms (limit 50 ms) {'ok' if long_ok else 'OVER'}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
