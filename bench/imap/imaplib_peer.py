#!/usr/bin/python3
"""The peer side of bench_imap: the same IMAP work with Python's imaplib on one signed-in connection.

    imaplib_peer.py HOST PORT USER PASSWORD CAFILE fetch FOLDER COUNT RUNS
    imaplib_peer.py HOST PORT USER PASSWORD CAFILE status FOLDER RUNS

prints one JSON line of per-run seconds: {"runs": [...]}.
"""
import imaplib
import json
import ssl
import sys
import time


def main():
    host, port, user, password, cafile, what = sys.argv[1:7]
    ctx = ssl.create_default_context(cafile=cafile)
    m = imaplib.IMAP4_SSL(host, int(port), ssl_context=ctx)
    m.login(user, password)
    runs = []
    if what == "fetch":
        folder, count, n = sys.argv[7], int(sys.argv[8]), int(sys.argv[9])
        for _ in range(n):
            t = time.perf_counter()
            typ, data = m.select('"%s"' % folder)
            exists = int(data[0])
            start = max(1, exists - count + 1)
            typ, items = m.fetch("%d:%d" % (start, exists), "(UID FLAGS INTERNALDATE RFC822.HEADER)")
            assert typ == "OK" and len(items) >= count
            runs.append(time.perf_counter() - t)
    else:
        folder, n = sys.argv[7], int(sys.argv[8])
        for _ in range(n):
            t = time.perf_counter()
            typ, data = m.status('"%s"' % folder, "(UNSEEN MESSAGES)")
            assert typ == "OK"
            runs.append(time.perf_counter() - t)
    m.logout()
    print(json.dumps({"runs": runs}))


if __name__ == "__main__":
    main()
