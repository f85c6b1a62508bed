#!/usr/bin/python3
"""loadAccounts in the real app against a real Dovecot of 10 users x 50 folders, cold and warm.

Usage: bench/sidebar/load_accounts_bench.py <pelory> [--users 10] [--folders 50] [--runs 3]

The accounts are written through the data layer (passwords in a keyring on the app's bus) and listed once. The page's
bench (web/bench/loadAccountsBench.ts) then empties the accounts store and times loadAccounts from the call:
- the sidebar's commit of every account from the database, against the same statements back to back (at most 1.5x);
- the last unread count applied, against the bare LIST and STATUS round trips of every account in turn (at most
  0.3x: the accounts run side by side) and against the slowest account's own chain (at most 1.3x).
Cold: after Dovecot has dropped every session of the users (doveadm kick), so each account signs in again; warm: on
the pooled sessions, the mean of --runs.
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


def folder_paths(count):
    """INBOX and the rest in three-level trees: Area n / Year m / Part k."""
    paths = ["INBOX"]
    i = 0
    while len(paths) < count:
        paths.append("Area %d/Year %d/Part %d" % (i % 4, i % 3, i))
        i += 1
    return paths


def seed(d, users, folders):
    now = int(time.time())
    for user, _ in users:
        for n, path in enumerate(folder_paths(folders)):
            d.seed(user, path, [(make_message(subject="In %s" % path, to=user), [] if n % 3 else ["\\Seen"], now)])


def mean(rows, key):
    return sum(r[key] for r in rows) / len(rows)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("pelory")
    p.add_argument("--users", type=int, default=10)
    p.add_argument("--folders", type=int, default=50)
    p.add_argument("--runs", type=int, default=3)
    a = p.parse_args()
    users = [("user%d@example.test" % i, "pass%d" % i) for i in range(a.users)]
    d = Dovecot(users=users)
    d.start()
    try:
        seed(d, users, a.folders)
        with harness.fresh_app(a.pelory, keyring=True) as app:
            app_bench.sign_in(app, d, users)
            configs = [app_bench.imap_config(d, u, pw) for u, pw in users]
            time.sleep(2)  # the start's own counts and address discovery end first
            for user, _ in users:
                d.doveadm("kick", user)
            cold = app_bench.call(app, "runLoadAccountsBench", {"configs": configs, "bare": False})
            warm = [app_bench.call(app, "runLoadAccountsBench", {"configs": configs, "bare": i == 0})
                    for i in range(a.runs)]
    finally:
        d.stop()

    bare = warm[0]
    print(f"loadAccounts of {cold['accounts']} accounts x {cold['folders'] // cold['accounts']} folders "
          f"(bare chains warm: all in turn {bare['bareSum']:.1f} ms, slowest account {bare['slowestChain']:.1f} ms, "
          f"all side by side {bare['bareSideBySide']:.1f} ms, with three statuses in flight each "
          f"{bare['bareSideBySideThree']:.1f} ms)")
    met = True
    for name, runs in (("cold", [cold]), (f"warm (mean of {len(warm)})", warm)):
        print(f"{name}: the store's own calls {runs[-1]['lists']} LIST, {runs[-1]['statuses']} STATUS")
        met &= app_bench.print_ratios([
            ("sidebar from the database / its statements back to back (ms)", mean(runs, "sidebar"),
             mean(runs, "statements"), 1.5),
            ("all counts shown / every LIST and STATUS in turn (ms)", mean(runs, "counts"), bare["bareSum"], 0.3),
            ("all counts shown / the slowest account's chain (ms)", mean(runs, "counts"), bare["slowestChain"], 1.3),
        ])
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
