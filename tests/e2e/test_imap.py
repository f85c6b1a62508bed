"""The IMAP commands through the real app's bridge, against a real Dovecot on 127.0.0.1.

The app trusts the system's roots only; a build configured with -DPELORY_TEST_SETTINGS=ON also trusts the test CA
(compiled in). Against any other build these tests are skipped: the server's certificate cannot be trusted, and
nothing at run time may change what the app trusts.
"""

import os
import sys

import pytest

from harness import invoke, trusted_imap_app

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers", "dovecot"))
from fixture import Dovecot  # noqa: E402

SUMMARY_KEYS = ["uid", "subject", "from", "to", "cc", "date", "snippet", "flags", "hasAttachments", "isBulk",
                "isAuto", "messageId", "inReplyTo", "references"]


@pytest.fixture(scope="module")
def dovecot():
    d = Dovecot()
    d.start()
    try:
        d.seed_generated("alice@example.test", "Paged", 120)
        yield d
    finally:
        d.stop()


def config(d, security="ssl", password="alicepass", user="alice@example.test"):
    if security == "starttls":
        return {"host": d.strict_host, "port": d.strict_port, "username": user, "password": password,
                "security": "starttls"}
    return {"host": d.host, "port": d.imaps_port, "username": user, "password": password, "security": security}


@pytest.fixture(scope="module")
def imap_app(shared_app, dovecot):
    return trusted_imap_app(shared_app, config(dovecot))


def test_connection_over_tls_and_starttls(imap_app, dovecot):
    d = imap_app.driver
    assert invoke(d, "imap_test_connection", {"config": config(dovecot)}) == {"ok": None}
    assert invoke(d, "imap_test_connection", {"config": config(dovecot, "starttls")}) == {"ok": None}
    # Without a security member the config means TLS from the first byte.
    plain = config(dovecot)
    del plain["security"]
    assert invoke(d, "imap_test_connection", {"config": plain}) == {"ok": None}


def test_plain_imap_and_bad_arguments_are_refused(imap_app, dovecot):
    d = imap_app.driver
    none = dict(config(dovecot, "none"), port=dovecot.imap_port)
    assert invoke(d, "imap_test_connection", {"config": none}) == {
        "error": "config: Plain IMAP is not supported — choose SSL or STARTTLS"}
    assert invoke(d, "imap_list_folders", {"config": {"host": "h", "port": 993, "password": "p"}}) == {
        "error": "invalid args `config` for command `imap_list_folders`: missing field `username`"}
    assert invoke(d, "imap_fetch_messages", {"config": config(dovecot), "folder": "INBOX", "limit": -1}) == {
        "error": "invalid args `limit` for command `imap_fetch_messages`: invalid value: integer `-1`, expected u32"}


def test_folder_list(imap_app, dovecot):
    r = invoke(imap_app.driver, "imap_list_folders", {"config": config(dovecot)})
    folders = {f["path"]: f for f in r["ok"]}
    assert {"INBOX", "Drafts", "Sent", "Trash", "Junk", "Archive", "Paged"} <= set(folders)
    assert "\\Sent" in folders["Sent"]["flags"]
    assert "\\Junk" in folders["Junk"]["flags"]
    for f in r["ok"]:
        assert sorted(f) == ["delimiter", "flags", "name", "path"]
        assert f["name"] == f["path"] and f["delimiter"] == "/"


def test_folder_status(imap_app, dovecot):
    r = invoke(imap_app.driver, "imap_folder_status", {"config": config(dovecot), "folder": "Paged"})
    status = r["ok"]
    assert {k: status[k] for k in ("unseen", "total")} == {"unseen": 60, "total": 120}
    assert isinstance(status["uidValidity"], int) and status["uidValidity"] > 0
    missing = invoke(imap_app.driver, "imap_folder_status", {"config": config(dovecot), "folder": "Nope"})
    assert missing["error"].startswith("imap: status Nope: no response: Mailbox doesn't exist: Nope"), missing


def test_message_pages(imap_app, dovecot):
    d = imap_app.driver
    first = invoke(d, "imap_fetch_messages", {"config": config(dovecot), "folder": "Paged", "limit": 50})["ok"]
    assert [m["subject"] for m in first] == ["Message %d" % i for i in range(120, 70, -1)]
    assert sorted(first[0]) == sorted(SUMMARY_KEYS)
    m = first[0]
    assert m["from"] == "Alice <alice@example.test>" and m["to"] == ["Bob <bob@example.test>"]
    assert "Seen" in m["flags"] and m["snippet"] is None and m["hasAttachments"] is False
    assert m["messageId"].startswith("seed-120-") and m["references"] == []
    assert [x["date"] for x in first] == sorted((x["date"] for x in first), reverse=True)
    last = invoke(d, "imap_fetch_messages", {"config": config(dovecot), "folder": "Paged", "limit": 50,
                                             "offset": 100})["ok"]
    assert [m["subject"] for m in last] == ["Message %d" % i for i in range(20, 0, -1)]
    same = invoke(d, "imap_fetch_messages", {"config": config(dovecot), "folder": "Paged", "limit": 50,
                                             "offset": None})["ok"]
    assert [m["uid"] for m in same] == [m["uid"] for m in first]
    assert invoke(d, "imap_fetch_messages", {"config": config(dovecot), "folder": "Paged", "limit": 50,
                                             "offset": 120}) == {"ok": []}
    missing = invoke(d, "imap_fetch_messages", {"config": config(dovecot), "folder": "Nope", "limit": 50})
    assert missing["error"].startswith("imap: select Nope: no response: Mailbox doesn't exist: Nope"), missing


def test_unread_page(imap_app, dovecot):
    r = invoke(imap_app.driver, "imap_fetch_unread", {"config": config(dovecot), "folder": "Paged", "limit": 3})
    assert [m["subject"] for m in r["ok"]] == ["Message 119", "Message 117", "Message 115"]
    assert all("Seen" not in m["flags"] for m in r["ok"])


def test_wrong_password_then_blocked(imap_app, dovecot):
    # Last in this module: Dovecot slows the sign-ins from an address after a refusal.
    # Bob has no pooled session (alice's slot would serve any password until its session fails).
    d = imap_app.driver
    wrong = config(dovecot, user="bob@example.test", password="pw-not-bobs")
    assert invoke(d, "imap_test_connection", {"config": wrong}) == {
        "error": "imap: login: no response: [AUTHENTICATIONFAILED] Authentication failed."}
    assert invoke(d, "imap_list_folders", {"config": wrong}) == {
        "error": "imap: login: password refused; trying again in 30 min"}
    with open(imap_app.log_path, errors="replace") as f:
        log = f.read()
    assert "IMAP sign-in refused by 127.0.0.1; waiting before the next" in log
    assert "pw-not-bobs" not in log and "alicepass" not in log
