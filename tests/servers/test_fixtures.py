"""The Python twins of the server fixtures: they start, take and serve mail, and stop leaving nothing behind.
Run with /usr/bin/python3 -m pytest (Debian's aiosmtpd imports only there)."""
import importlib.util
import imaplib
import os
import smtplib
import socket
import ssl

HERE = os.path.dirname(os.path.abspath(__file__))
CA = os.path.join(HERE, "..", "fixtures", "tls", "ca.crt")


def _load(name, path):
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


dovecot = _load("dovecot_fixture", os.path.join(HERE, "dovecot", "fixture.py"))
smtp = _load("smtp_fixture", os.path.join(HERE, "smtp", "fixture.py"))


def _port_open(host, port):
    try:
        with socket.create_connection((host, port), timeout=0.2):
            return True
    except OSError:
        return False


def test_dovecot_seeds_serves_and_stops_clean():
    d = dovecot.Dovecot().start()
    try:
        assert d.seed_generated("alice@example.test", "INBOX", 1000) == 1000
        d.seed("alice@example.test", "Archive",
               [(dovecot.make_message("kept"), ["\\Flagged", "$Important"], 1700000000)])
        ctx = ssl.create_default_context(cafile=CA)
        c = imaplib.IMAP4_SSL("localhost", d.imaps_port, ssl_context=ctx)
        c.login("alice@example.test", "alicepass")
        assert c.status("INBOX", "(MESSAGES UNSEEN)")[1][0] == b"INBOX (MESSAGES 1000 UNSEEN 500)"
        c.select("Archive")
        flags = c.fetch("1", "(FLAGS INTERNALDATE)")[1][0]
        assert b"\\Flagged" in flags and b"$Important" in flags and b"14-Nov-2023 22:13:20 +0000" in flags
        c.logout()

        s = imaplib.IMAP4(d.strict_host, d.strict_port)
        assert "LOGINDISABLED" in s.capabilities
        s.starttls(ssl.create_default_context(cafile=CA))
        s.login("bob@example.test", "bobpass")
        s.logout()
        assert d.message_count("alice@example.test") == 1000
    finally:
        pid, root, port = d.proc.pid, d.root, d.imaps_port
        d.stop()
    assert dovecot.group_members(pid) == []
    assert not os.path.exists(root)
    assert not _port_open("127.0.0.1", port)


def test_smtp_records_and_stops_clean():
    with smtp.SmtpServer(offer_plain=False) as s:
        ctx = ssl.create_default_context(cafile=CA)
        with smtplib.SMTP("localhost", s.submission_port) as c:
            c.starttls(context=ctx)
            c.ehlo()
            assert c.esmtp_features["auth"].strip() == "LOGIN"
            c.login("bob@example.test", "bobpass")
            c.sendmail("bob@example.test", ["alice@example.test"], b"Subject: hi\r\n\r\n.dot\r\n")
        mails = s.wait_for_messages(1)
        assert len(mails) == 1
        m = mails[0]
        assert (m["listener"], m["tls"], m["auth_user"], m["auth_mechanism"]) == ("submission", True, "bob@example.test", "LOGIN")
        assert m["data"] == b"Subject: hi\r\n\r\n.dot\r\n"
        proc, port = s.proc, s.smtps_port
    assert proc.poll() is not None
    assert not _port_open("127.0.0.1", port)
