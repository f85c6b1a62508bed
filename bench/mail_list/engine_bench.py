#!/usr/bin/python3
"""The conversation engine against a real Dovecot, in the real page: each action against the bare calls it makes.

Usage: bench/mail_list/engine_bench.py <pelory> [--messages 10000] [--runs 5]

One Dovecot user with a folder of --messages (cached whole in the page's database, as many loaded pages leave it),
a small folder to click away to, and a folder of 200 single messages; the account is written through the data layer
with its password in a keyring on the app's bus. The page's bench (web/bench/engineBench.ts) times, means over runs:
- click on the cached folder's sidebar row to the list's commit of its rows, against the bare `host:sql|select` of the
  cache read (at most 3x) and against the data layer's read of those 200 rows (at most 2x); the reply's bytes
  against SELECT * of the same rows;
- loadMore with 10 pages loaded (its read of 2,200 rows) against that read (at most 3x) and against the read plus
  its server page; the largest gap of a 10 ms heartbeat (at most 50 ms);
- the first server page of a warm folder (a silent fetchFolder) against the bare imap_fetch_messages (at most 1.2x);
- archiveMany of 200 conversations: gone from the list at the first frame, heartbeat gap at most 50 ms, total at
  most 1.2x the same moves made one after another;
- the snooze sweep of 5 inboxes of 500 cached rows against its 5 bare selects (at most 1.5x).
"""

import argparse
import os
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import app_bench  # noqa: E402
from app_bench import harness  # noqa: E402
from fixture import Dovecot, make_message  # noqa: E402

USER, PASSWORD = "alice@example.test", "alicepass"
BIG, SMALL, MOVES, ARCHIVE = "Bench", "Small", "Moves", "Archive"
MOVED = 200


def seed(d, messages):
    d.seed_generated(USER, BIG, messages)
    d.seed_generated(USER, SMALL, 20)
    now = int(time.time())
    d.seed(USER, MOVES, ((make_message(subject="Bench move %d" % i, to=USER), ["\\Seen"], now - 60 * i)
                         for i in range(MOVED)))
    d.seed(USER, ARCHIVE, [(make_message(subject="Archived before", to=USER), ["\\Seen"], now - 86400)])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("pelory")
    p.add_argument("--messages", type=int, default=10000)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--only", default="click,loadmore,first,archive,sweep", help="a comma-separated choice of these")
    a = p.parse_args()
    only = set(a.only.split(","))
    d = Dovecot()
    d.start()
    try:
        seed(d, a.messages)
        with harness.fresh_app(a.pelory, keyring=True) as app:
            [account] = app_bench.sign_in(app, d, [(USER, PASSWORD)])
            config = app_bench.imap_config(d, USER, PASSWORD)
            base = {"config": config, "accountId": account}
            cached = harness.run_script(app, """
                const [config, accountId, folders, done] = arguments;
                (async () => { const out = {};
                  for (const [path, n] of folders) out[path] = await window.__PELORY_TEST__.listBenches.cacheFolder(config, accountId, path, n);
                  return out; })().then(done, e => done({error: String(e && e.stack || e)}));
            """, config, account, [[BIG, a.messages], [MOVES, MOVED]], timeout=600)
            if "error" in cached:
                sys.exit("caching failed: " + cached["error"])
            click = more = first = archive = sweep = None
            if "click" in only:
                click = app_bench.call(app, "runClickBench", {"accountId": account, "path": BIG, "otherPath": SMALL,
                                                              "runs": a.runs * 4})
            if "loadmore" in only:
                more = app_bench.call(app, "runLoadMoreBench", dict(base, path=BIG, page=10, runs=a.runs))
            if "first" in only:
                first = app_bench.call(app, "runServerPageBench", dict(base, path=BIG, runs=a.runs * 4))
            if "archive" in only:
                archive = app_bench.call(app, "runArchiveBench", dict(base, path=MOVES, archivePath=ARCHIVE))
            if "sweep" in only:
                sweep = app_bench.call(app, "runSweepBench", {"accountId": account, "rows": 500, "runs": a.runs * 4,
                                                              "paths": ["Sweep %d" % i for i in range(5)]})
    finally:
        d.stop()

    met = True
    if click:
        print(f"click on a folder of {cached[BIG]:,} cached messages ({click['rows']} conversations drawn first)")
        met &= app_bench.print_ratios([
            ("to the list's commit / bare host:sql|select of the cache read (ms)", click["toCommit"], click["select"], 3),
            ("to the list's commit / the data layer's read of its 200 rows (ms)", click["toCommit"],
             click["listMessages"], 2),
        ])
        print(f"  to the list's call of fetchFolder {click['toFetch']:.2f} ms (the click's own drawing first), "
              f"to its cached rows read {click['toRows']:.2f} ms, to the store update {click['toStore']:.2f} ms, to the frame after the commit "
              f"{click['toFrame']:.2f} ms; reply {click['bytes']:,} bytes, SELECT * {click['bytesSelectAll']:,} bytes "
              f"({click['bytes'] / click['bytesSelectAll']:.2f}x)")
    if more:
        print(f"loadMore with {more['page']} pages loaded (reads {more['readLimit']:,} rows; "
              f"{more['rows']:,} conversations)")
        met &= app_bench.print_ratios([
            ("loadMore / its read (ms)", more["loadMore"], more["select"], 3),
            ("loadMore / its read + its server page (ms)", more["loadMore"], more["select"] + more["serverPage"], 1.2),
            ("largest heartbeat gap / 50 ms", more["gap"], 50, 1),
        ])
    if first:
        print(f"first server page, warm (the account's settings read alone: {first['configRead']:.2f} ms)")
        met &= app_bench.print_ratios([
            ("silent fetchFolder / bare imap_fetch_messages (ms)", first["fetchFolder"], first["bare"], 1.2),
            ("largest heartbeat gap / 50 ms", first["gap"], 50, 1),
        ])
    if archive:
        print(f"archiveMany of {archive['conversations']} conversations: gone at the first frame: "
              f"{'yes' if archive['oneFrame'] else 'NO'}")
        met &= archive["oneFrame"]
        met &= app_bench.print_ratios([
            ("total / the same moves one after another (ms)", archive["total"], archive["bareMoves"], 1.2),
            ("largest heartbeat gap / 50 ms", archive["gap"], 50, 1),
        ])
    if sweep:
        print(f"snooze sweep of {sweep['folders']} inboxes x {sweep['rows']} rows")
        met &= app_bench.print_ratios([("sweep / its bare selects (ms)", sweep["sweep"], sweep["bareSelects"], 1.5)])
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
