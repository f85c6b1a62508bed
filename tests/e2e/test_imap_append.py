"""Appending through the real app's bridge: a message file imported into a folder, and a message sent with
smtp_send whose Sent copy lands in Dovecot with \\Seen. Dovecot and aiosmtpd run on 127.0.0.1.

Like test_imap.py these need a build that trusts the test CA (-DPELORY_TEST_SETTINGS=ON); other builds skip.
"""

import pytest

from harness import invoke, newest_message, trusted_imap_app, wait_until

USER, PASSWORD = "alice@example.test", "alicepass"


def imap_config(d):
    return {"host": d.host, "port": d.imaps_port, "username": USER, "password": PASSWORD, "security": "ssl"}


@pytest.fixture(scope="module")
def append_app(shared_app, dovecot):
    return trusted_imap_app(shared_app, imap_config(dovecot))


def newest(d, folder):
    """(flags, bytes) of the folder's newest message, read back over IMAP."""
    return newest_message(d, USER, PASSWORD, folder)


def test_import_of_a_message_file(append_app, dovecot, tmp_path):
    raw = (b"From: Carol <carol@example.test>\r\nTo: alice@example.test\r\nSubject: Imported \xc3\xa9\r\n"
           b"Date: Mon, 1 Jan 2001 10:00:00 +0000\r\n\r\nBody line\r\n.\r\nlast\r\n")
    path = tmp_path / "imported.eml"
    path.write_bytes(raw)
    before = dovecot.message_count(USER, "Archive")
    r = invoke(append_app.driver, "imap_import_eml",
               {"config": imap_config(dovecot), "folder": "Archive", "filePath": str(path)})
    assert r == {"ok": None}, r
    assert dovecot.message_count(USER, "Archive") == before + 1
    flags, body = newest(dovecot, "Archive")
    assert body == raw
    assert b"\\Seen" not in flags

    missing = invoke(append_app.driver, "imap_import_eml",
                     {"config": imap_config(dovecot), "folder": "Archive", "filePath": str(tmp_path / "none.eml")})
    assert missing == {"error": "io: No such file or directory"}
    nope = invoke(append_app.driver, "imap_import_eml",
                  {"config": imap_config(dovecot), "folder": "Nope", "filePath": str(path)})
    assert nope["error"].startswith("imap: append to Nope: no response: [TRYCREATE] Mailbox doesn't exist: Nope"), nope
    bad = invoke(append_app.driver, "imap_import_eml", {"config": imap_config(dovecot), "folder": "Archive"})
    assert bad == {"error": "invalid args `filePath` for command `imap_import_eml`: "
                          "command imap_import_eml missing required key filePath"}, bad


def test_smtp_send_keeps_a_seen_copy_in_sent(append_app, dovecot, smtpd):
    before = dovecot.message_count(USER, "Sent")
    smtp = {"host": smtpd.host, "port": smtpd.submission_port, "username": USER, "password": PASSWORD,
            "security": "starttls"}
    message = {"from": "Alice <alice@example.test>", "to": ["bob@example.test"], "bcc": ["hidden@example.test"],
               "subject": "Sent from the app", "text": "Hello Bob\r\n.dot line\r\n", "html": None}
    r = invoke(append_app.driver, "smtp_send",
               {"config": smtp, "message": message, "saveToSent": {"imap": imap_config(dovecot), "folder": "Sent"}})
    assert "ok" in r, r
    # Answered once the server took the message: the copy follows on its own, so the answer says nothing of it.
    assert "imapAppended" not in r["ok"]
    assert r["ok"]["messageId"].startswith("2.0.0 Ok: queued as ")
    mails = smtpd.wait_for_messages(1)
    assert mails, smtpd.log()
    wait_until(lambda: dovecot.message_count(USER, "Sent") == before + 1, 15, what="the Sent copy")
    flags, body = newest(dovecot, "Sent")
    assert b"\\Seen" in flags
    assert body == mails[-1]["data"]
    assert b"hidden@" not in body

    # A folder that does not exist: delivered all the same, no copy, a warning in the log.
    r = invoke(append_app.driver, "smtp_send",
               {"config": smtp, "message": message, "saveToSent": {"imap": imap_config(dovecot), "folder": "Nope"}})
    assert "imapAppended" not in r["ok"], r
    assert len(smtpd.wait_for_messages(len(mails) + 1)) == len(mails) + 1
    warning = "[pelory_lib::smtp::transport][WARN] APPEND to Sent folder Nope failed: imap: append to Nope: "

    def log_text():
        with open(append_app.log_path, errors="replace") as f:
            return f.read()
    wait_until(lambda: warning in log_text(), 15, what="the copy's warning")
    log = log_text()
    assert "alicepass" not in log
