"""The per-address IMAP commands through the real app's bridge, against a real Dovecot on 127.0.0.1: a page of the
messages to one address, and unread counts per address before and after a message is read.

Skipped against a build that does not trust the test CA (see test_imap.py).
"""

import os
import sys

import pytest

from harness import invoke, trusted_imap_app

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers", "dovecot"))
from fixture import Dovecot, make_message  # noqa: E402

USER = "alice@example.test"

# The answer as the page holds it, written back to JSON text in the page: the driver's own transfer does not keep
# the order of an object's keys, the page's objects do.
_INVOKE_TEXT = """
const [cmd, args, done] = arguments;
window.__PELORY_HOST__.invoke(cmd, args).then(v => done(JSON.stringify(v)), e => done("rejected: " + String(e)));
"""


def invoke_text(driver, cmd, args):
    return driver.execute_async_script(_INVOKE_TEXT, cmd, args)


@pytest.fixture(scope="module")
def dovecot():
    d = Dovecot()
    d.start()
    try:
        d.seed(USER, "Aliases", [
            (make_message(subject="to alice", sender="x@other.test", to="Alice <Alice@Example.test>"), [], 1750000000),
            (make_message(subject="to malice", sender="x@other.test", to="malice@example.test"), [], 1750000100),
            (make_message(subject="cc sales", sender="x@other.test", to="bob@example.test",
                          extra_headers=["Cc: Sales <SALES@example.test>"]), [], 1750000200),
            (make_message(subject="to sales, read", sender="x@other.test", to="sales@example.test"), ["\\Seen"],
             1750000300),
        ])
        yield d
    finally:
        d.stop()


def config(d):
    return {"host": d.host, "port": d.imaps_port, "username": USER, "password": "alicepass", "security": "ssl"}


@pytest.fixture(scope="module")
def imap_app(shared_app, dovecot):
    return trusted_imap_app(shared_app, config(dovecot))


def test_fetch_matching(imap_app, dovecot):
    d = imap_app.driver
    r = invoke(d, "imap_fetch_matching", {"config": config(dovecot), "folder": "Aliases",
                                          "addresses": [" alice@example.test "], "field": "recipients",
                                          "limit": 50})
    page = r["ok"]
    # The server's search also hits malice@; the exact comparison drops it.
    assert [m["subject"] for m in page["summaries"]] == ["to alice"]
    assert page["summaries"][0]["to"] == ["Alice <Alice@Example.test>"]
    assert page["more"] is False
    assert invoke_text(d, "imap_fetch_matching", {"config": config(dovecot), "folder": "Aliases",
                                                  "addresses": ["a b"], "field": "sender", "limit": 50,
                                                  "offset": None}) == '{"summaries":[],"more":false}'
    assert invoke(d, "imap_fetch_matching", {"config": config(dovecot), "folder": "Aliases", "addresses": [],
                                             "field": "from", "limit": 50}) == {
        "error": "invalid args `field` for command `imap_fetch_matching`: unknown variant `from`, "
                 "expected `recipients` or `sender`"}


def test_unread_by_address(imap_app, dovecot):
    d = imap_app.driver
    args = {"config": config(dovecot), "folder": "Aliases",
            "addresses": ["ALICE@example.test", "sales@example.test", " "]}
    r = invoke(d, "imap_unread_by_address", args)
    assert r == {"ok": {"counts": [1, 1, 0], "rest": 1}}, r
    dovecot.doveadm("flags", "add", "-u", USER, "\\Seen", "mailbox", "Aliases", "SUBJECT", "to alice")
    assert invoke_text(d, "imap_unread_by_address", args) == '{"counts":[0,1,0],"rest":1}'
    missing = invoke(d, "imap_unread_by_address", dict(args, folder="Nope"))
    assert missing["error"].startswith("imap: select Nope: no response: "), missing
    assert invoke(d, "imap_unread_by_address", dict(args, addresses="sales@example.test")) == {
        "error": "invalid args `addresses` for command `imap_unread_by_address`: invalid type: string "
                 "\"sales@example.test\", expected a sequence"}
