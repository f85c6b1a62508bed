#!/usr/bin/python3
"""The reader in the real page against a private Dovecot, each figure against its floor, in one run.

Usage: bench/reader/reader_bench.py <pelory> [--runs 8]

The app runs under Xvfb through WebKitWebDriver (harness.run_in_fresh_app, with a gnome-keyring for the
account's password); a newsletter of about 200 KB and 2,000 elements, one of 10,000, and a conversation of
100 messages are seeded.
- open: selection to the frame painted (its document loaded, then one animation frame), newest path first:
  from the server (bodyStore empty, no stored body) against the open from memory plus twice the bare
  imap_fetch_message_body round trip, goal at most 1x; from the database (memory emptied) against the open from
  memory, goal at most 1.2x; from memory against the browser's own parse and layout of the same mail document in
  a plain frame, goal at most 2x. Each path also prints, as medians from the selection, the return of the
  selection call, the first task after it (React draws before it), the page's marks along the open (body
  requested, database answered, account at hand, server answered, frame document built), its first animation
  frame and the frame's load event (document parsed, fonts in).
- pipeline: sanitise + block + adapt (renderMailHtml, one walk) against one DOMParser parse and serialise of
  the same HTML (the floor of any DOM pass), goal at most 3x; the 10k newsletter's time over the 2k one's, goal
  at most 6; the longest gap of a 10 ms heartbeat while the 2k newsletter first opens, goal at most 50 ms.
  The server and database paths and the gap start with no rendered frame cached.
- conversation: selection to the 100 cards painted with their rows against the bare conversationRows round
  trip, goal at most 3x; the auto-height poll of 5 expanded cards as a share of one core, goal under 2%.
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
sys.path.insert(0, os.path.join(REPO, "tests", "servers", "dovecot"))

import harness  # noqa: E402
from fixture import Dovecot  # noqa: E402

USER, PASSWORD = "alice@example.test", "alicepass"
CONVERSATION = 100


def newsletter(elements):
    """About 100 bytes per element: rows of a product table with inline colours, links and remote images."""
    words = "A short description of this week's offer, with the details a reader skims before clicking. " * 4
    row = ('<tr><td style="color:#333333;background-color:#ffffff;padding:8px">Item {i}: ' + words + '</td>'
           '<td><a href="https://shop.example.test/p/{i}">See offer</a></td>'
           '<td><img src="https://cdn.example.test/i/{i}.png" width="40" alt="p{i}"></td></tr>')
    rows = "".join(row.format(i=i) for i in range(elements // 6))  # six elements a row
    return ('<h1 style="color:#222">Weekly offers</h1><table style="background:#fafafa">' + rows +
            '</table><p>Unsubscribe at any time.</p>')


def message(uid, subject, html, message_id, in_reply_to=None):
    refs = f"In-Reply-To: <{in_reply_to}>\nReferences: <{in_reply_to}>\n" if in_reply_to else ""
    text = (f"From: Sender {uid} <s{uid}@news.test>\nTo: Alice <{USER}>\nSubject: {subject}\n"
            f"Date: Tue, 1 Jul 2025 10:05:03 +0200\nMessage-ID: <{message_id}>\n{refs}"
            "MIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n" + html + "\n")
    return text.replace("\n", "\r\n").encode("utf-8")


PAGE = r"""
const [imap, conversation, runs, done] = arguments;
const T = window.__PELORY_TEST__, L = T.dataLayer, R = T.reader, host = window.__PELORY_HOST__;
const raf = () => new Promise((r) => requestAnimationFrame(() => r()));
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const FRAME = 'iframe[title="Email content"]';
const OPEN_MARKS = { requested: 'pelory:body-requested', database: 'pelory:body-database',
  account: 'pelory:body-account', server: 'pelory:body-server', rendered: 'pelory:body-rendered' };

async function until(test, what, ms = 30000) {
  const end = performance.now() + ms;
  for (;;) {
    if (test()) return;
    if (performance.now() > end) throw 'timed out waiting for ' + (typeof what === 'function' ? what() : what);
    await raf();
  }
}

// The mail's own document, not the empty one a new frame starts with (it is complete at once).
function painted(marker) {
  const f = document.querySelector(FRAME);
  const doc = f && f.contentDocument;
  return !!doc && doc.URL === 'about:srcdoc' && doc.readyState === 'complete' && !!doc.body &&
    (doc.body.lastElementChild?.textContent || '').includes(marker);
}

const threads = {};
function thread(id, members, subject) {
  return threads[id] = { id, memberUids: members, unreadUids: [], accountId: 0, folderId: 0, subject, snippet: '',
    participants: ['Sender <s@news.test>'], messageCount: members.length, hasUnread: false, isPinned: false,
    isImportant: false, hasAttachments: false, lastMessageAt: 1751357103000, category: 'primary' };
}

// Selection to the frame painted with the message of `uid` (its text holds `marker`). Marks on the way, in
// ms from the selection: `pane`, the first animation frame (the pane drawn); `loaded`, the frame's load event
// (its document parsed, its fonts in).
const marks = {};
const mark = (path, name, ms) => ((marks[path] ??= {})[name] ??= []).push(ms);
async function open(id, marker, path) {
  T.prefsStore.getState().selectThread(null);
  await until(() => !document.querySelector(FRAME), 'the pane to empty');
  // The list's own loads replace them; put back and drawn before the selection, which is what is timed.
  // Each row as the list reads it from the database: in the open folder, its body stored except on the server path.
  const folderId = T.accountsStore.getState().activeFolderId;
  const bodyStored = path === 'server' ? false : path ? true : undefined;
  T.mailListStore.setState({ threads: Object.values(threads).map((t) => ({ ...t, folderId, bodyStored })) });
  await raf();
  await raf();
  const watch = new MutationObserver(() => {
    const f = document.querySelector(FRAME);
    if (!f || f.dataset.benchWatched) return;
    f.dataset.benchWatched = '1';
    f.addEventListener('load', () => f.contentDocument?.URL === 'about:srcdoc' && path && mark(path, 'loaded', performance.now() - t));
  });
  watch.observe(document.body, { childList: true, subtree: true });
  const t = performance.now();
  T.prefsStore.getState().selectThread(id);
  // The selection's own synchronous work (its subscribers), then the drawing React does before the next task.
  if (path) mark(path, 'selected', performance.now() - t);
  setTimeout(() => path && mark(path, 'task', performance.now() - t), 0);
  requestAnimationFrame(() => path && mark(path, 'pane', performance.now() - t));
  await until(() => painted(marker), 'the frame of ' + id);
  await raf();
  watch.disconnect();
  const end = performance.now() - t;
  // The page's own marks along the open (each kept once, the latest), in ms from the selection.
  for (const [step, name] of Object.entries(OPEN_MARKS)) {
    const m = performance.getEntriesByName(name).at(-1);
    if (path && m && m.startTime >= t) mark(path, step, m.startTime - t);
  }
  return end;
}

// The browser's own parse and layout of the same mail document in a plain frame of the reader frame's size:
// srcdoc set to the load event, then one animation frame, as the reader's paths are timed.
async function plainFrame(srcdoc, width, height) {
  const f = document.createElement('iframe');
  f.setAttribute('sandbox', 'allow-same-origin allow-popups');
  f.style.cssText = `position:fixed;left:0;top:0;border:0;width:${width}px;height:${height}px`;
  document.body.appendChild(f);  // its empty document loads at once
  await raf();
  const t = performance.now();
  const loaded = new Promise((r) => f.addEventListener('load', r, { once: true }));
  f.srcdoc = srcdoc;
  await loaded;
  await raf();
  const ms = performance.now() - t;
  f.remove();
  return ms;
}

(async () => {
  const accountId = await L.insertAccount({
    email: imap.username, displayName: 'Alice', color: '', sendingMode: 'smtp', signatureHtml: '',
    imap: { host: imap.host, port: imap.port, security: 'ssl', username: imap.username, password: imap.password },
    smtp: { host: imap.host, port: 1, security: 'ssl', username: '', password: '' },
  });
  const folderId = await L.upsertFolder({ accountId, path: 'INBOX', name: 'Inbox', delimiter: '/', specialUse: 'inbox' });
  const uids = Array.from({ length: 2 + conversation }, (_, i) => i + 1);
  await L.upsertMessageSummariesBulk(uids.map((uid) => ({
    accountId, folderId, imapUid: uid, fromAddress: `Sender ${uid} <s${uid}@news.test>`, toAddresses: imap.username,
    subject: uid <= 2 ? 'Weekly offers' : 'Plan', snippet: 'Snippet ' + uid, receivedAt: 1751357103 + uid, flags: [],
    isUnread: false, isStarred: false, isImportant: false, hasAttachments: false, isBulk: uid <= 2, isAuto: false,
  })));
  T.accountsStore.setState({
    accounts: [], folders: [{ id: folderId, accountId, name: 'Inbox', path: 'INBOX', delimiter: '/', specialUse: 'inbox', unreadCount: 0 }],
    activeAccountId: accountId, activeFolderId: folderId,
  });
  const convMembers = uids.slice(2).reverse();  // newest first
  thread(1, [1], 'Weekly offers'); thread(2, [2], 'Weekly offers'); thread(convMembers[0], convMembers, 'Plan');
  for (const t of Object.values(threads)) { t.accountId = accountId; t.folderId = folderId; }
  // The list's own loads (after each body write-back) replace the threads with its view of the folder: the
  // bench's threads are put back whenever they go.
  const pin = () => T.mailListStore.setState({ threads: Object.values(threads) });
  T.mailListStore.subscribe((st) => { if (!st.threads.some((t) => t.id === convMembers[0])) pin(); });
  pin();
  T.prefsStore.setState({ remoteImages: 'ask' });
  const config = { host: imap.host, port: imap.port, username: imap.username, password: imap.password, security: 'ssl' };

  // The bare round trip, on a warm pooled connection.
  const warm = await Promise.race([host.invoke('imap_fetch_message_body', { config, folder: 'INBOX', uid: 1 }),
                                   new Promise((r) => setTimeout(() => r('timeout'), 20000))]);
  if (warm === 'timeout') throw 'imap_fetch_message_body did not answer in 20 s';
  const bareTimes = [];
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    await host.invoke('imap_fetch_message_body', { config, folder: 'INBOX', uid: 1 });
    bareTimes.push(performance.now() - t);
  }
  const out = { bare: median(bareTimes) };

  // Server, database and memory paths of the 2k newsletter. The server path needs a row without a stored
  // body: the body written by one run is cleared before the next.
  const server = [], database = [], memory = [];
  const db = await L.getDatabase();
  for (let i = 0; i < runs; i++) {
    await db.execute('UPDATE messages SET body_fetched_at = NULL, html_body = NULL, text_body = NULL WHERE folder_id = $1 AND imap_uid = 1', [folderId]);
    R.bodyStore.getState().clear();
    R.mailHtml.clearRenderCache();  // a first read: the pipeline runs
    server.push(await open(1, 'Unsubscribe at any time', 'server'));
    // The write-back is not awaited by the store: wait until the row has it.
    const end = performance.now() + 10000;
    while (!(await L.getMessageBody(folderId, 1)) && performance.now() < end) await new Promise((r) => setTimeout(r, 20));
    R.bodyStore.getState().clear();
    R.mailHtml.clearRenderCache();
    database.push(await open(1, 'Unsubscribe at any time', 'database'));
    memory.push(await open(1, 'Unsubscribe at any time', 'memory'));
  }
  Object.assign(out, { server: median(server), database: median(database), memory: median(memory) });
  {
    const f = document.querySelector(FRAME);
    const box = f.getBoundingClientRect();
    const srcdoc = f.getAttribute('srcdoc');
    const plain = [];
    for (let i = 0; i < runs; i++) plain.push(await plainFrame(srcdoc, box.width, box.height));
    out.plain = median(plain);
  }
  // What reading the account took before it was kept: its row and its password from the credential store.
  {
    const rowTimes = [], secretTimes = [], bodyTimes = [];
    for (let i = 0; i < runs; i++) {
      let t = performance.now();
      await L.getMessageBody(folderId, 1);
      bodyTimes.push(performance.now() - t);
      t = performance.now();
      await db.select('SELECT * FROM accounts WHERE id = $1', [accountId]);
      rowTimes.push(performance.now() - t);
      t = performance.now();
      await host.invoke('secrets_load', { key: 'imap.' + accountId });
      secretTimes.push(performance.now() - t);
    }
    Object.assign(out, { accountRow: median(rowTimes), secret: median(secretTimes), bodyRead: median(bodyTimes) });
  }
  out.marks = Object.fromEntries(Object.entries(marks).map(([p, m]) => [p, Object.fromEntries(Object.entries(m).map(([k, xs]) => [k, median(xs)]))]));

  // The pipeline against a parse and serialise, on the two newsletters (bodies from memory now).
  await R.bodyStore.getState().fetchBody(accountId, 'INBOX', 2);
  const key = (uid) => `${accountId}:INBOX:${uid}`;
  const html2k = R.bodyStore.getState().bodies[key(1)].html, html10k = R.bodyStore.getState().bodies[key(2)].html;
  const M = R.mailHtml, colours = M.readThemeColours();
  const pipeline = (html) => M.renderMailHtml(html, false, colours);
  const parse = (html) => new XMLSerializer().serializeToString(new DOMParser().parseFromString(html, 'text/html'));
  const timeOf = (f, html) => { f(html); const xs = []; for (let i = 0; i < runs; i++) { const t = performance.now(); f(html); xs.push(performance.now() - t); } return median(xs); };
  Object.assign(out, {
    pipeline2k: timeOf(pipeline, html2k), parse2k: timeOf(parse, html2k),
    pipeline10k: timeOf(pipeline, html10k), parse10k: timeOf(parse, html10k),
    bytes2k: html2k.length, bytes10k: html10k.length,
  });

  // The longest gap of a 10 ms heartbeat while the 2k newsletter opens from memory for the first time.
  M.clearRenderCache();
  let last = performance.now(), gap = 0, beating = true;
  const beat = () => { const now = performance.now(); gap = Math.max(gap, now - last); last = now; if (beating) setTimeout(beat, 10); };
  setTimeout(beat, 10);
  await open(1, 'Unsubscribe at any time');
  beating = false;
  out.gap = gap;

  // The conversation: bodies of the newest five fetched first, so the cards' paint is what is timed.
  for (const uid of convMembers.slice(0, 5)) await R.bodyStore.getState().fetchBody(accountId, 'INBOX', uid);
  const rowsTimes = [], convTimes = [];
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    await R.conversationRows(folderId, convMembers);
    rowsTimes.push(performance.now() - t);
  }
  const lastSender = `Sender 3`;  // the oldest member's card, drawn only once its row has arrived
  for (let i = 0; i < runs; i++) {
    T.prefsStore.getState().selectThread(null);
    await until(() => !document.querySelector('.conversation'), 'the pane to empty');
    await raf();
    T.mailListStore.setState({ threads: Object.values(threads) });
    const t = performance.now();
    T.prefsStore.getState().selectThread(convMembers[0]);
    await until(() => document.querySelectorAll('.conversation__slot').length === conversation &&
                      document.querySelector('.conversation__slot')?.textContent.includes(lastSender),
                () => 'the cards: ' + document.querySelectorAll('.conversation__slot').length + ' ' +
                      document.querySelector('.conversation__slot')?.textContent);
    await raf();
    convTimes.push(performance.now() - t);
  }
  Object.assign(out, { rows: median(rowsTimes), conversation: median(convTimes) });

  // Five expanded cards: what one poll reads, timed over many polls, at the poll's rate of 2.5 a second.
  // The list's own loads may have dropped the conversation and its selection meanwhile: both again.
  T.mailListStore.setState({ threads: Object.values(threads) });
  T.prefsStore.getState().selectThread(convMembers[0]);
  await until(() => document.querySelector('.conversation-card--expanded iframe'), 'the newest card');
  const collapsed = [...document.querySelectorAll('button[aria-label="Expand message"]')].slice(-4);
  for (const [i, b] of collapsed.entries()) {
    b.click();
    await until(() => document.querySelectorAll('.conversation-card--expanded').length >= i + 2, 'an expanded card');
  }
  await until(() => document.querySelectorAll('.auto-height-body iframe').length >= 5,
              () => 'five expanded cards: ' + collapsed.length + ' clicked, ' +
                    document.querySelectorAll('.auto-height-body iframe').length + ' frames, ' +
                    document.querySelectorAll('iframe').length + ' in all; ' +
                    document.querySelectorAll('.conversation-card--expanded').length + ' expanded: ' +
                    (document.querySelector('.conversation-card--expanded')?.textContent || '').slice(0, 300) +
                    ' selected ' + T.prefsStore.getState().selectedThreadId + ' threads ' +
                    T.mailListStore.getState().threads.map((t) => t.id + '/' + t.memberUids.length).join(','));
  await until(() => [...document.querySelectorAll('.auto-height-body iframe')].every((f) => f.contentDocument && f.contentDocument.body), 'their frames');
  const wrappers = [...document.querySelectorAll('.auto-height-body')];
  const polls = 2000;
  let sink = 0;
  const t = performance.now();
  for (let i = 0; i < polls; i++)
    for (const w of wrappers) {
      const f = w.querySelector('iframe');
      sink += f.contentDocument.body.scrollHeight;
      for (const c of w.children) if (c !== f) sink += c.getBoundingClientRect().height;
    }
  out.pollMs = (performance.now() - t) / polls;
  out.cards = wrappers.length;
  out.sink = sink > 0;
  return out;
})().then(done, (e) => done({ error: String(e && e.stack || e) }));
"""


def main():
    p = argparse.ArgumentParser()
    p.add_argument("pelory")
    p.add_argument("--runs", type=int, default=8)
    a = p.parse_args()
    with Dovecot() as dove:
        seeds = [(message(1, "Weekly offers", newsletter(2000), "n2k@news.test"), [], None),
                 (message(2, "Weekly offers", newsletter(10000), "n10k@news.test"), [], None)]
        for i in range(CONVERSATION):
            uid = 3 + i
            seeds.append((message(uid, "Plan" if i == 0 else "Re: Plan", f"<p>Message {uid} of the plan.</p>" * 8,
                                  f"plan-{uid}@x.test", None if i == 0 else f"plan-{uid - 1}@x.test"), [], None))
        dove.seed(USER, "INBOX", seeds)
        imap = {"host": dove.host, "port": dove.imaps_port, "username": USER, "password": PASSWORD}
        r = harness.run_in_fresh_app(a.pelory, PAGE, imap, CONVERSATION, a.runs, timeout=600, keyring=True)
    if not isinstance(r, dict) or "error" in r:
        raise SystemExit(f"bench failed: {r}")
    frame = 1000 / 60
    print(f"bare imap_fetch_message_body (2k newsletter, {r['bytes2k'] / 1024:.0f} KB of HTML): {r['bare']:.1f} ms")
    print(f"plain frame, same mail document (srcdoc to load, then one frame): {r['plain']:.1f} ms")
    server_floor = r['memory'] + 2 * r['bare']
    print(f"open from the server:   {r['server']:.1f} ms = {r['server'] / server_floor:.2f}x from memory + 2x the "
          f"round trip ({server_floor:.1f} ms; goal <= 1) {'met' if r['server'] <= server_floor else 'NOT met'}")
    print(f"open from the database: {r['database']:.1f} ms = {r['database'] / r['memory']:.2f}x from memory "
          f"(goal <= 1.2) {'met' if r['database'] <= 1.2 * r['memory'] else 'NOT met'}")
    print(f"open from memory:       {r['memory']:.1f} ms = {r['memory'] / r['plain']:.2f}x the plain frame "
          f"(goal <= 2) {'met' if r['memory'] <= 2 * r['plain'] else 'NOT met'}; "
          f"{r['memory'] / (r['pipeline2k'] + frame):.2f}x the pipeline plus one frame ({r['pipeline2k'] + frame:.1f} ms)")
    steps = ("selected", "task", "requested", "database", "account", "server", "rendered", "pane", "loaded")
    for path, m in r["marks"].items():
        trail = ", ".join(f"{k} {m[k]:.0f}" for k in sorted((k for k in steps if k in m), key=lambda k: m[k]))
        print(f"  {path}, ms from the selection: {trail}, painted {r[path]:.0f}")
    print(f"  bare reads: the stored body {r['bodyRead']:.1f} ms; the account, before it was kept: row "
          f"{r['accountRow']:.1f} ms, password from the credential store {r['secret']:.1f} ms")
    print(f"pipeline 2k:  {r['pipeline2k']:.1f} ms = {r['pipeline2k'] / r['parse2k']:.2f}x parse + serialise "
          f"({r['parse2k']:.1f} ms; goal <= 3)")
    print(f"pipeline 10k: {r['pipeline10k']:.1f} ms = {r['pipeline10k'] / r['parse10k']:.2f}x parse + serialise "
          f"({r['parse10k']:.1f} ms; goal <= 3); 10k / 2k = {r['pipeline10k'] / r['pipeline2k']:.2f} (goal <= 6)")
    print(f"longest heartbeat gap opening the 2k newsletter: {r['gap']:.0f} ms (goal <= 50)")
    print(f"conversation of {CONVERSATION}: {r['conversation']:.1f} ms = {r['conversation'] / r['rows']:.2f}x "
          f"the bare conversationRows ({r['rows']:.1f} ms; goal <= 3)")
    share = r["pollMs"] * 2.5 / 1000 * 100
    print(f"auto-height poll of {r['cards']} cards: {r['pollMs'] * 1000:.0f} us a poll = {share:.3f}% of a core "
          "(goal < 2%)")


if __name__ == "__main__":
    main()
