#!/usr/bin/python3
"""How fast answers reach the page: folder summaries, a 20 MB message body and the bridge itself, each against
its floor and its peer, in one run.

Usage: bench/answers.py <build folder> [--messages 10000] [--runs 5]

  summaries  imap_fetch_messages of the whole folder (10,000 messages on a private Dovecot over TLS), timed in the
             page from invoke to the parsed array on a warm pooled connection; floor: the raw read of the same FETCH
             off a TLS socket (sign-in and SELECT included); peer: Python imaplib + email header parsing.
             Goal: at most 1.3x the raw read.
  body       the reading-pane answer of a 20 MB message (2 MB of HTML, 10 inline images), parse to answer text
             (<build>/bench/parser_body/bench_body); peer: Python's email. Goal: at most 0.15x its time, peak memory
             at most 3x the message.
  bridge     a 5 MB JSON answer from the host to a parsed value in the page (floor: JSON.parse of the same text in
             the page), goal at least 300 MB/s; listMessages of 50 rows against better-sqlite3, goal at most 1.5x;
             ping, goal a median of at most 200 us.

The real app runs under Xvfb through WebKitWebDriver (the end-to-end harness); WebKit coarsens the page's clock, so
times are taken over many calls where one call is short.
"""

import argparse
import email
import email.policy
import imaplib
import json
import os
import re
import socket
import ssl
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean of __pycache__
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
sys.path.insert(0, os.path.join(REPO, "tests", "servers", "dovecot"))
sys.path.insert(0, os.path.join(HERE, "db"))

import harness  # noqa: E402
from fixture import Dovecot  # noqa: E402
import page_vs_node  # noqa: E402

USER, PASSWORD, FOLDER = "alice@example.test", "alicepass", "Bench"
ITEMS = "(UID FLAGS INTERNALDATE RFC822.HEADER)"
CA = os.path.join(REPO, "tests", "fixtures", "tls", "ca.crt")

_PAGE_SUMMARIES = """
const [config, folder, limit, runs, done] = arguments;
const host = window.__PELORY_HOST__;
(async () => {
  const args = {config, folder, limit, offset: 0};
  const first = await host.invoke('imap_fetch_messages', args);  // signs in: the pooled connection is warm after
  if (first.length !== limit) throw 'short page: ' + first.length;
  const times = [];
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    const got = await host.invoke('imap_fetch_messages', args);
    times.push(performance.now() - t);
    if (got.length !== limit) throw 'short page: ' + got.length;
  }
  return {times, bytes: JSON.stringify(first).length};
})().then(done, e => done({error: String(e && e.stack || e)}));
"""

_PAGE_BRIDGE = """
const [rows, runs, pings, done] = arguments;
const host = window.__PELORY_HOST__;
(async () => {
  const url = await host.invoke('get_database_url');
  // About 5 MB of rows shaped like message summaries, made on the host.
  const args = {db: url, values: [rows], query:
    'WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < $1) ' +
    "SELECT i AS uid, 'Quarterly report ' || i || ' – Grüße' AS subject, 'Sender ' || i || ' <s' || i || " +
    "'@example.test>' AS sender, 1700000000 + i AS date, 'msg' || i || '@example.test' AS messageId, " +
    "'ref' || i || '@example.test ref' || (i + 1) || '@example.test' AS refs FROM r"};
  const first = await host.invoke('host:sql|select', args);
  const text = JSON.stringify(first);
  const answer = [], parse = [];
  for (let i = 0; i < runs; i++) {
    let t = performance.now();
    const v = await host.invoke('host:sql|select', args);
    answer.push(performance.now() - t);
    if (v.length !== rows) throw 'short answer';
    t = performance.now();
    JSON.parse(text);
    parse.push(performance.now() - t);
  }
  for (let i = 0; i < 200; i++) await host.invoke('ping');
  const batch = 20, per = [];
  for (let i = 0; i < pings / batch; i++) {
    const t = performance.now();
    for (let k = 0; k < batch; k++) await host.invoke('ping');
    per.push((performance.now() - t) / batch);
  }
  return {bytes: new TextEncoder().encode(text).length, answer, parse, ping: per};
})().then(done, e => done({error: String(e && e.stack || e)}));
"""


def median(v):
    return statistics.median(v)


def verdict(ok):
    return "met" if ok else "NOT met"


# -- summaries --------------------------------------------------------------------------------------------------

def raw_read(port, count):
    """Seconds from the TCP connect to the FETCH's tagged completion, reading every byte off the TLS socket."""
    t = time.perf_counter()
    ctx = ssl.create_default_context(cafile=CA)
    with socket.create_connection((Dovecot.host, port)) as plain, ctx.wrap_socket(plain, server_hostname="localhost") as s:
        buf = bytearray()

        def until(tag):
            # Generated messages hold no line that begins with a tag, so the first "\r\nTAG " ends the answer.
            start = 0
            while True:
                at = buf.find(b"\r\n" + tag + b" ", max(0, start - len(tag) - 3))
                if at >= 0 or (start == 0 and buf.startswith(tag + b" ")):
                    end = buf.find(b"\r\n", at + 2)
                    if end >= 0:
                        return
                start = len(buf)
                chunk = s.recv(1 << 20)
                if not chunk:
                    raise RuntimeError("connection closed")
                buf.extend(chunk)

        s.sendall(b"a1 LOGIN %s %s\r\n" % (USER.encode(), PASSWORD.encode()))
        until(b"a1")
        s.sendall(b'a2 SELECT "%s"\r\n' % FOLDER.encode())
        until(b"a2")
        s.sendall(b"a3 FETCH 1:%d %s\r\n" % (count, ITEMS.encode()))
        until(b"a3")
        size = len(buf)
    return time.perf_counter() - t, size


def python_peer(port, count):
    """imaplib's FETCH and the email package's header parsing of every message, with the fields a summary uses."""
    t = time.perf_counter()
    m = imaplib.IMAP4_SSL(Dovecot.host, port, ssl_context=ssl.create_default_context(cafile=CA))
    m.login(USER, PASSWORD)
    m.select('"%s"' % FOLDER)
    typ, items = m.fetch("1:%d" % count, ITEMS)
    parser = email.parser.BytesHeaderParser(policy=email.policy.default)
    n = 0
    for item in items:
        if isinstance(item, tuple):
            h = parser.parsebytes(item[1])
            _ = (h["subject"], h["from"], h["to"], h["cc"], h["date"], h["message-id"], h["references"])
            n += 1
    m.logout()
    if n != count:
        raise RuntimeError(f"imaplib fetched {n} of {count}")
    return time.perf_counter() - t


def summaries(app, count, runs):
    d = Dovecot()
    d.start()
    try:
        d.seed_generated(USER, FOLDER, count)
        config = {"host": Dovecot.host, "port": d.imaps_port, "username": USER, "password": PASSWORD,
                  "security": "ssl"}
        raw_read(d.imaps_port, count)  # Dovecot builds its index on the first FETCH
        harness.RemoteConnection.set_timeout(900)
        app.driver.set_script_timeout(600)
        r = app.driver.execute_async_script(_PAGE_SUMMARIES, config, FOLDER, count, runs)
        if "error" in r:
            sys.exit("summaries in the page failed: " + r["error"])
        raws = [raw_read(d.imaps_port, count) for _ in range(runs)]
        peer = [python_peer(d.imaps_port, count) for _ in range(max(1, runs // 2))]
    finally:
        d.stop()
    ours, floor, py = median(r["times"]) / 1000, median(x[0] for x in raws), median(peer)
    ratio = ours / floor
    print(f"summaries: imap_fetch_messages of {count:,} (answer {r['bytes'] / 1e6:.1f} MB of JSON, "
          f"FETCH {raws[0][1] / 1e6:.1f} MB), median of {runs}")
    print(f"  pelory, invoke to parsed array (warm) {ours * 1e3:9.1f} ms")
    print(f"  raw TLS read (sign-in, SELECT, FETCH)  {floor * 1e3:9.1f} ms   ours / raw {ratio:5.2f}x  "
          f"goal <= 1.3x: {verdict(ratio <= 1.3)}")
    print(f"  Python imaplib + email headers        {py * 1e3:9.1f} ms   ours / peer {ours / py:5.2f}x")
    return ratio <= 1.3


# -- body -------------------------------------------------------------------------------------------------------

def body(build, runs):
    exe = os.path.join(build, "bench", "parser_body", "bench_body")
    out = subprocess.run([exe, str(runs)], capture_output=True, text=True, timeout=900, check=True).stdout
    m = re.search(r"message ([\d.]+) MB", out)
    ours = re.search(r"ours\s+([\d.]+) ms\s+([\d.]+) MB/s\s+peak \+(\d+) KiB \(([\d.]+)x", out)
    py = re.search(r"python\s+([\d.]+) ms", out)
    if not (m and ours and py):
        sys.exit("bench_body printed something unexpected:\n" + out)
    t, rate, factor, pt = float(ours[1]), float(ours[2]), float(ours[4]), float(py[1])
    ratio = t / pt
    print(f"body: a {m[1]} MB message (2 MB of HTML, 10 inline images), parse to answer text, best of {runs}")
    print(f"  pelory {t:9.1f} ms  {rate:7.1f} MB/s   Python email {pt:9.1f} ms   ours / peer {ratio:5.2f}x  "
          f"goal <= 0.15x: {verdict(ratio <= 0.15)}")
    print(f"  peak memory added {factor:.2f}x the message   goal <= 3x: {verdict(factor <= 3)}")
    return ratio <= 0.15 and factor <= 3


# -- bridge -----------------------------------------------------------------------------------------------------

def bridge(app, runs):
    harness.RemoteConnection.set_timeout(900)
    app.driver.set_script_timeout(600)
    r = app.driver.execute_async_script(_PAGE_BRIDGE, 26000, runs, 4000)
    if "error" in r:
        sys.exit("bridge bench failed: " + r["error"])
    mb = r["bytes"] / 1e6
    answer, parse = median(r["answer"]) / 1000, median(r["parse"]) / 1000
    rate, floor = mb / answer, mb / parse
    ping = median(r["ping"]) * 1000
    print(f"bridge: a {mb:.1f} MB JSON answer, host to parsed value in the page, median of {runs}")
    print(f"  answer {answer * 1e3:8.1f} ms = {rate:6.1f} MB/s   JSON.parse of the same text {parse * 1e3:8.1f} ms = "
          f"{floor:6.1f} MB/s (the floor)   goal >= 300 MB/s: {verdict(rate >= 300)}")
    print(f"  ping median {ping:6.1f} us (over batches of 20 calls)   goal <= 200 us: {verdict(ping <= 200)}")
    return rate >= 300, ping <= 200


def list_messages(pelory):
    """page_vs_node's run with few rounds, on an app of its own (it stops the app and its X server)."""
    x = harness.Xvfb()
    app = harness.App(pelory, x.display)
    try:
        node_copy = os.path.join(app.data_dir, "node-copy.db")
        page = page_vs_node.run_page(app, x, 10000, 5, node_copy)
        _, node = page_vs_node.run_node(node_copy, 10000, 5, os.path.join(app.root, "node.json"))
    finally:
        app.cleanup()
    name = "listMessages (limit 50)"
    p = next(p for p in page["report"]["phases"] if p["phase"] == name)
    n = next(n for n in node["phases"] if n["phase"] == name)
    ratio = p["meanMs"] / n["meanMs"]
    print(f"  listMessages of 50 rows {p['meanMs']:.3f} ms, better-sqlite3 {n['meanMs']:.3f} ms   "
          f"page / node {ratio:5.2f}x   goal <= 1.5x: {verdict(ratio <= 1.5)}")
    return ratio <= 1.5


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build")
    ap.add_argument("--messages", type=int, default=10000)
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    pelory = os.path.join(build, "pelory")

    met = {}
    met["body"] = body(build, a.runs)
    print()
    x = harness.Xvfb()
    app = harness.App(pelory, x.display)
    try:
        app.start()
        met["summaries"] = summaries(app, a.messages, a.runs)
        print()
        met["answer"], met["ping"] = bridge(app, a.runs)
    finally:
        app.stop()
        app.cleanup()
        x.stop()
    met["listMessages"] = list_messages(pelory)
    print()
    print("goals: " + ", ".join(f"{k} {verdict(v)}" for k, v in met.items()))


if __name__ == "__main__":
    main()
