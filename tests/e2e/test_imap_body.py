"""Message bodies and saves through the real app's bridge, against a real Dovecot on 127.0.0.1.

Skipped against a build that does not trust the test CA (see test_imap.py).
"""

import base64
import os
import sys

import pytest

from harness import alice_imap_config, invoke, trusted_imap_app

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers", "dovecot"))
from fixture import Dovecot  # noqa: E402

FOLDER = "Bodies"
PDF = bytes(range(256)) * 3


def _crlf(text):
    return text.replace("\n", "\r\n").encode("utf-8")


def _b64_lines(data):
    b = base64.b64encode(data).decode()
    return "".join(b[i:i + 76] + "\n" for i in range(0, len(b), 76))


MESSAGE = _crlf(
    "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <juergen@example.test>\n"
    "To: Alice <alice@example.test>\n"
    "Subject: Rechnung\n"
    "Date: Tue, 1 Jul 2025 10:05:03 +0200\n"
    "Message-ID: <invoice-1@example.test>\n"
    "List-Unsubscribe: <mailto:stop@example.test>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"mix\"\n"
    "\n"
    "--mix\n"
    "Content-Type: multipart/related; boundary=\"rel\"\n"
    "\n"
    "--rel\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\n"
    "\n"
    "--alt\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "Anbei die Rechnung.\n"
    "--alt\n"
    "Content-Type: text/html; charset=utf-8\n"
    "\n"
    "<p>Anbei die <b>Rechnung</b>.<img src=\"cid:logo@example.test\"></p>\n"
    "--alt--\n"
    "--rel\n"
    "Content-Type: image/png\n"
    "Content-ID: <logo@example.test>\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "iVBORw0KGgo=\n"
    "--rel--\n"
    "--mix\n"
    "Content-Type: application/pdf\n"
    "Content-Disposition: attachment; filename*=UTF-8''Rechnung%20M%C3%A4rz.pdf\n"
    "Content-Transfer-Encoding: base64\n"
    "\n" + _b64_lines(PDF) +
    "--mix--\n")


@pytest.fixture(scope="module")
def dovecot():
    d = Dovecot()
    d.start()
    try:
        d.seed("alice@example.test", FOLDER, [(MESSAGE, [], None)])
        yield d
    finally:
        d.stop()


config = alice_imap_config


@pytest.fixture(scope="module")
def body_app(shared_app, dovecot):
    return trusted_imap_app(shared_app, config(dovecot))


def _only_message(d, dovecot):
    page = invoke(d, "imap_fetch_messages", {"config": config(dovecot), "folder": FOLDER, "limit": 10})["ok"]
    assert len(page) == 1
    return page[0]


def test_fetch_body_and_seen_unchanged(body_app, dovecot):
    d = body_app.driver
    uid = _only_message(d, dovecot)["uid"]
    r = invoke(d, "imap_fetch_message_body", {"config": config(dovecot), "folder": FOLDER, "uid": uid})
    body = r["ok"]
    # (The driver hands objects over with their keys re-sorted; the order itself is checked in the C++ tests.)
    assert sorted(body) == ["attachments", "headers", "html", "text", "uid", "unsubscribe"]
    assert body["uid"] == uid
    assert body["html"] == ("<p>Anbei die <b>Rechnung</b>.<img src=\"data:image/png;base64,iVBORw0KGgo=\"></p>")
    assert body["text"] == "Anbei die Rechnung."
    assert body["headers"][:2] == [["Subject", "Rechnung"], ["From", "Jürgen Müller <juergen@example.test>"]]
    assert ["Date", "2025-07-01T10:05:03+02:00"] in body["headers"]
    assert body["attachments"] == [
        {"index": 0, "filename": None, "contentType": "image/png", "size": 8},
        {"index": 1, "filename": "Rechnung März.pdf", "contentType": "application/pdf", "size": len(PDF)}]
    assert body["unsubscribe"] == {"mailto": "mailto:stop@example.test", "http": None, "oneClick": False}
    # BODY.PEEK[]: reading the message does not mark it read.
    assert "Seen" not in _only_message(d, dovecot)["flags"]

    missing = invoke(d, "imap_fetch_message_body", {"config": config(dovecot), "folder": FOLDER, "uid": 99999})
    assert missing == {"error": "imap: no body for UID 99999"}
    bad = invoke(d, "imap_fetch_message_body", {"config": config(dovecot), "folder": FOLDER, "uid": "1"})
    assert bad["error"].startswith("invalid args `uid` for command `imap_fetch_message_body`: "), bad


def test_save_attachment(body_app, dovecot, tmp_path):
    d = body_app.driver
    uid = _only_message(d, dovecot)["uid"]
    dest = tmp_path / "Rechnung März.pdf"
    dest.write_bytes(b"an older file, replaced whole" * 100)
    args = {"config": config(dovecot), "folder": FOLDER, "uid": uid, "index": 1, "destPath": str(dest)}
    assert invoke(d, "imap_save_attachment", args) == {"ok": None}
    assert dest.read_bytes() == PDF
    out_of_range = invoke(d, "imap_save_attachment", dict(args, index=2, destPath=str(tmp_path / "x")))
    assert out_of_range == {"error": "parse: attachment index 2 out of range"}
    nowhere = invoke(d, "imap_save_attachment", dict(args, destPath=str(tmp_path / "missing" / "a.pdf")))
    assert nowhere == {"error": "io: No such file or directory"}
    assert sorted(os.listdir(tmp_path)) == ["Rechnung März.pdf"]


def test_save_raw_message(body_app, dovecot, tmp_path):
    d = body_app.driver
    uid = _only_message(d, dovecot)["uid"]
    dest = tmp_path / "message.eml"
    args = {"config": config(dovecot), "folder": FOLDER, "uid": uid, "destPath": str(dest)}
    assert invoke(d, "imap_save_raw_message", args) == {"ok": None}
    assert dest.read_bytes() == MESSAGE
    missing = invoke(d, "imap_save_raw_message", dict(args, uid=99999, destPath=str(tmp_path / "gone.eml")))
    assert missing == {"error": "imap: no body for UID 99999"}
    assert sorted(os.listdir(tmp_path)) == ["message.eml"]
    assert "Seen" not in _only_message(d, dovecot)["flags"]
