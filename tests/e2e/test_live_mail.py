"""Mail arriving while the app runs, in the real app against a real Dovecot with python3-dbusmock's notification
daemon and a dock recorder on the app's bus: what is announced, what its click does on the server, the badge."""

import re
import time

import pytest

import desktop_bus
import harness
import xwin
from harness import invoke, trusted_imap_app, wait_until
from test_mail_list import Dovecot, USER, imap, imap_config, mail, make_message

run = harness.page_run


class LiveApp(harness.App):
    """The keyring, the notification daemon and the dock recorder, all on the app's bus before it starts."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, keyring=True, **kwargs)
        self.services = None

    def _start_dbus(self):
        super()._start_dbus()
        self.services = desktop_bus.Services(self.env, self.root)

    def stop(self):
        if self.services is not None:
            self.services.stop()
            self.services = None
        super().stop()


@pytest.fixture(scope="module")
def dovecot():
    d = Dovecot()
    d.start()
    try:
        d.seed(USER, "INBOX", [
            mail("Kick-off", 120, "<kick@example.test>"),
            mail("Agenda", 60, "<agenda@example.test>"),
            mail("Read already", 30, "<read@example.test>", seen=True),
        ])
        yield d
    finally:
        d.stop()


@pytest.fixture(scope="module")
def page(pelory_bin, xserver, tmp_parent, dovecot):
    app = LiveApp(pelory_bin, xserver.display, tmp_parent, folder="live-mail")
    try:
        app.start()
        trusted_imap_app(app, imap_config(dovecot))
        d = app.driver
        wait_until(lambda: d.execute_script("return typeof window.__PELORY_TEST__") == "object", 10,
                   what="window.__PELORY_TEST__")
        app.account = run(d, """
            const [config] = args;
            return await L.insertAccount({email: config.username, displayName: 'Alice', color: '',
              imap: config, sendingMode: 'smtp',
              smtp: {host: '127.0.0.1', port: 465, security: 'ssl', username: config.username,
                     password: config.password},
              signatureHtml: ''});
        """, imap_config(dovecot))
        harness.reload_page(app)
        wait_until(lambda: d.execute_script(
            "const T = window.__PELORY_TEST__; const a = T.accountsStore.getState(), m = T.mailListStore.getState();"
            "return a.activeFolderId > 0 && !m.loading && m.threads.length === 3"
            " && m.threads[0].folderId === a.activeFolderId"), 30, what="the listed inbox's conversations")
        yield app
    finally:
        app.stop()


def refresh_inbox(d):
    run(d, """
        const s = A.getState(); const f = s.folders.find(f => f.id === s.activeFolderId);
        await M.getState().fetchFolder(s.activeAccountId, f.path, f.id, {silent: true});
    """)


def deliver_together(d, messages):
    """Both messages in one MULTIAPPEND, so that the server announces them in one change."""
    m = imap(d)
    try:
        parts = []
        for raw in messages:
            parts.append(b" {%d+}\r\n" % len(raw) + raw)
        m.send(b"L1 APPEND INBOX" + b"".join(parts) + b"\r\n")
        while True:
            line = m.readline()
            if line.startswith(b"L1 "):
                assert line.startswith(b"L1 OK"), line
                break
    finally:
        m.logout()


def flags_by_subject(d):
    m = imap(d)
    try:
        m.select("INBOX", readonly=True)
        _, data = m.fetch("1:*", "(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        out = {}
        for item in data:
            if isinstance(item, tuple):
                flags = re.search(rb"FLAGS \(([^)]*)\)", item[0]).group(1).decode().split()
                out[item[1].decode().split(":", 1)[1].strip()] = flags
        return out
    finally:
        m.logout()


def test_the_first_open_announces_nothing(page):
    d = page.driver
    refresh_inbox(d)
    time.sleep(1)
    assert page.services.bus().notify_calls() == []


def test_the_badge_counts_the_inbox_and_goes_off_with_its_setting(page):
    d = page.driver
    last = lambda: (page.services.events("launcher") or [{}])[-1].get("props")
    wait_until(lambda: last() == {"count": 2, "count-visible": True}, 40, what="the badge at 2")
    run(d, "P.getState().setTaskbarBadgeEnabled(false);")
    wait_until(lambda: last() == {"count": 0, "count-visible": False}, 10, what="the badge off")
    run(d, "P.getState().setTaskbarBadgeEnabled(true);")
    wait_until(lambda: last() == {"count": 2, "count-visible": True}, 10, what="the badge back")


SUBJECTS = ("Deals <b>today</b> & more", "Second <i>one</i>")


def test_two_deliveries_while_hidden_give_one_escaped_notification_whose_click_reads_it(page, dovecot):
    d = page.driver
    bus = page.services.bus()
    win = page.main_window()
    assert invoke(d, "host:window|hide", {}) == {"ok": None}
    wait_until(lambda: page.map_state(win) == xwin.IS_UNMAPPED, 5, what="the window hidden")
    wait_until(lambda: d.execute_script("return document.visibilityState") == "hidden", 5,
               what="the page to see itself hidden")
    # The IDLE watch of the open inbox needs its connection before the delivery.
    time.sleep(2)
    deliver_together(dovecot, [make_message(subject=s, sender='"Tom & Jerry" <tj@example.test>',
                                            to="alice@example.test") for s in SUBJECTS])
    wait_until(lambda: bus.notify_calls(), 30, what="the Notify call")
    time.sleep(1.5)  # a second announcement would come with the next fetch
    calls = bus.notify_calls()
    assert len(calls) == 1, calls
    _, _, _, summary, body, actions, _, _ = calls[0]
    assert summary == "2 new messages for Alice"
    # The daemon reads markup in bodies, so the sender's and the subject's own &, < and > arrive escaped once.
    escape = lambda t: t.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    sender = "Tom & Jerry <tj@example.test>"
    notified = [s for s in SUBJECTS if body == escape(sender) + ": " + escape(s)]
    assert len(notified) == 1, body
    assert "default" in actions

    bus.notification_signal("ActionInvoked", "us", bus.dbus.Array([bus.dbus.UInt32(len(calls)), "default"], signature="v"))
    wait_until(lambda: page.map_state(win) == xwin.IS_VIEWABLE, 5, what="the window shown by the click")
    wait_until(lambda: "\\Seen" in flags_by_subject(dovecot).get(notified[0], []), 20,
               what="the notified message read on the server")
    other = [s for s in SUBJECTS if s != notified[0]][0]
    assert "\\Seen" not in flags_by_subject(dovecot)[other]
