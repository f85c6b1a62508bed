"""The IDLE watch through the real app's bridge: a message appended to a real Dovecot from another connection
reaches the page as an imap-update event, and a stop ends the watch and its connection.

Runs against a build configured with -DPELORY_TEST_SETTINGS=ON (the test CA compiled in); skipped otherwise.
"""

import imaplib
import os
import ssl
import sys
import time

import pytest

from harness import invoke, trusted_imap_app, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers", "dovecot"))
from fixture import TLS_DIR, Dovecot, make_message  # noqa: E402

USER, PASSWORD = "bob@example.test", "bobpass"

LISTEN = """
const done = arguments[arguments.length - 1];
window.__e2eUpdates = [];
window.__PELORY_HOST__.listen('imap-update', p => window.__e2eUpdates.push(p)).then(() => done(true));
"""


@pytest.fixture(scope="module")
def dovecot():
    d = Dovecot()
    d.start()
    try:
        d.seed_generated(USER, "Watched", 1)
        yield d
    finally:
        d.stop()


def config(d, password=PASSWORD):
    return {"host": d.host, "port": d.imaps_port, "username": USER, "password": password, "security": "ssl"}


@pytest.fixture(scope="module")
def idle_app(shared_app, dovecot):
    return trusted_imap_app(shared_app, config(dovecot))


def append(d, folder, subject):
    ctx = ssl.create_default_context(cafile=os.path.join(TLS_DIR, "ca.crt"))
    with imaplib.IMAP4_SSL(d.host, d.imaps_port, ssl_context=ctx, timeout=10) as m:
        m.login(USER, PASSWORD)
        typ, _ = m.append(folder, None, None, make_message(subject=subject))
        assert typ == "OK"
        m.logout()


def sessions(d):
    """Bob's open IMAP sessions as Dovecot counts them."""
    for line in d.doveadm("who").splitlines():
        parts = line.split()
        if parts and parts[0] == USER:
            return int(parts[1])
    return 0


def updates(driver):
    return driver.execute_script("return window.__e2eUpdates")


def test_new_message_reaches_the_page_and_stop_ends_the_watch(idle_app, dovecot, artifacts):
    d = idle_app.driver
    assert d.execute_async_script(LISTEN) is True
    args = {"accountId": 31, "config": config(dovecot), "folder": "Watched"}
    assert invoke(d, "imap_idle_start", args) == {"ok": None}
    wait_until(lambda: sessions(dovecot) == 1, 10, what="the watch's connection at Dovecot")

    # The watch may still be selecting when the first message lands; that one is then simply part of the
    # folder it sees. Append until one is reported.
    deadline = time.monotonic() + 20
    n = 0
    while not updates(d) and time.monotonic() < deadline:
        n += 1
        append(dovecot, "Watched", "Pushed %d" % n)
        try:
            wait_until(lambda: updates(d), 3, what="an imap-update event")
        except TimeoutError:
            pass
    got = updates(d)
    assert got, "no imap-update event after %d appends" % n
    assert all(p == {"accountId": 31, "folder": "Watched"} for p in got), got
    assert list(got[0]) == ["accountId", "folder"]
    idle_app.screenshot(idle_app.main_window(), os.path.join(artifacts, "imap_idle_watching.png"))

    # After the event the watch signs in again and idles on; the stop ends it (DONE, LOGOUT, no new cycle).
    wait_until(lambda: sessions(dovecot) == 1, 10, what="the watch's next cycle")
    assert invoke(d, "imap_idle_stop", {"accountId": 31, "folder": "Watched"}) == {"ok": None}
    wait_until(lambda: sessions(dovecot) == 0, 10, what="the watch's connection to end")
    before = len(updates(d))
    append(dovecot, "Watched", "After the stop")
    time.sleep(1.5)
    assert len(updates(d)) == before
    assert sessions(dovecot) == 0

    # A stop without a watch answers null as well; a start with a bad account id is refused by its argument.
    assert invoke(d, "imap_idle_stop", {"accountId": 31, "folder": "Watched"}) == {"ok": None}
    bad = invoke(d, "imap_idle_start", {"accountId": "31", "config": config(dovecot), "folder": "Watched"})
    assert bad["error"].startswith("invalid args `accountId` for command `imap_idle_start`: "), bad
    with open(idle_app.log_path, errors="replace") as f:
        assert PASSWORD not in f.read()
