"""The reader in the real app against a real Dovecot: no request leaves a mail unless the user loads images, cards
follow their mail's height.

The account's password lives in an unlocked gnome-keyring on the app's own session bus.
"""

import ctypes
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

import pytest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

import harness
import xwin
from conftest import running_app
from harness import (alice_imap_config, install_fake_browser, install_fake_handler, invoke, opened_urls,
                     trusted_imap_app, wait_until)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers", "dovecot"))
from fixture import Dovecot  # noqa: E402


class Tracker:
    """A loopback listener that counts accepted connections; it never answers, so a TLS handshake fails, and still
    counts."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.hits = 0
        self._stop = False
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        self.sock.settimeout(0.2)
        while not self._stop:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.hits += 1
            conn.close()

    def close(self):
        self._stop = True
        self.sock.close()


def _crlf(text):
    return text.replace("\n", "\r\n").encode("utf-8")


def tracked_html(port):
    u = lambda name: f"https://127.0.0.1:{port}/{name}"  # noqa: E731
    return (
        "<h1 style=\"color:#333333\">Weekly digest</h1>"
        "<p>Readable newsletter text for the print check.</p>"
        f"<img src=\"{u('pixel.gif')}\" width=\"1\" height=\"1\">"
        f"<img src=\"{u('hero.png')}\" alt=\"Hero image\">"
        f"<img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\" srcset=\"data:image/gif;base64,R0lGODlhAQABAAAAACw= 1x, {u('srcset2x.png')} 2x\" alt=\"s\">"
        f"<svg width=\"10\" height=\"10\"><image href=\"{u('svg-image.png')}\" width=\"10\" height=\"10\"/>"
        f"<filter id=\"f\"><feImage href=\"{u('feimage.png')}\"/></filter><rect width=\"10\" height=\"10\" filter=\"url(#f)\"/></svg>"
        f"<table background=\"{u('table.png')}\"><tr><td background=\"{u('td.png')}\">cell</td></tr></table>"
        f"<input type=\"image\" src=\"{u('input.png')}\" alt=\"i\">"
        f"<video poster=\"{u('poster.png')}\" src=\"{u('video.mp4')}\"><track src=\"{u('track.vtt')}\" default></video>"
        f"<audio src=\"{u('audio.mp3')}\" autoplay></audio>"
        f"<math><mglyph src=\"{u('mglyph.png')}\"/></math>"
        f"<div style=\"background-image:image-set(url({u('imageset.png')}) 1x);height:4px\"></div>"
        f"<div style=\"background:URL({u('upper.png')});height:4px\"></div>"
        f"<div style=\"background:url(\\68 ttps://127.0.0.1:{port}/escaped.png);height:4px\"></div>"
        f"<link rel=\"stylesheet\" href=\"{u('style.css')}\">"
        "<p><a href=\"https://example.test/read-more\">Read more</a> <a href=\"page.html\">Relative</a> "
        "<a href=\"#top\">Anchor</a> <a href=\"mailto:editor@news.test?subject=Hello\">Write to us</a></p>"
        "<svg width=\"120\" height=\"24\"><a href=\"page.html\"><text x=\"0\" y=\"16\">SVG link</text></a></svg>"
        "<math><mi href=\"page.html\">MathML link</mi></math>")


def html_message(subject, html, message_id, in_reply_to=None, extra=""):
    refs = f"In-Reply-To: <{in_reply_to}>\nReferences: <{in_reply_to}>\n" if in_reply_to else ""
    return _crlf(
        f"From: Digest Team <digest@news.test>\nTo: Alice <alice@example.test>\nSubject: {subject}\n"
        f"Date: Tue, 1 Jul 2025 10:05:03 +0200\nMessage-ID: <{message_id}>\n{refs}{extra}"
        "MIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n" + html + "\n")


NOTES = b"Packing list\r\n- tent\r\n- stove\r\n"


def attachment_message():
    import base64
    return _crlf(
        "From: Bo Builder <bo@x.test>\nTo: Alice <alice@example.test>\nSubject: Trip notes\n"
        "Date: Tue, 1 Jul 2025 10:05:03 +0200\nMessage-ID: <notes-1@x.test>\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\nContent-Type: text/html; charset=utf-8\n\n"
        "<p>The list is attached.</p>\n--b1\nContent-Type: text/plain; name=\"notes.txt\"\n"
        "Content-Disposition: attachment; filename=\"notes.txt\"\nContent-Transfer-Encoding: base64\n\n"
        + base64.b64encode(NOTES).decode() + "\n--b1--\n")


TALL = "".join(f"<p>Paragraph {i} of a long reply that makes the card tall.</p>" for i in range(30))


@pytest.fixture(scope="module")
def tracker():
    t = Tracker()
    yield t
    t.close()


@pytest.fixture(scope="module")
def dovecot(tracker):
    with Dovecot() as d:
        d.seed("alice@example.test", "INBOX", [
            (html_message("Weekly digest", tracked_html(tracker.port), "digest-1@news.test"), [], None),
            (html_message("Plan", "<p>First message of the plan.</p>", "plan-1@x.test",
                          extra="List-Unsubscribe: <mailto:leave@news.test>\n"), [], None),
            (html_message("Re: Plan", TALL, "plan-2@x.test", "plan-1@x.test"), [], None),
            (html_message("Offers", "<p>This week's offers.</p>", "offers-1@news.test",
                          extra=f"List-Unsubscribe: <https://127.0.0.1:{tracker.port}/unsub>\n"
                                "List-Unsubscribe-Post: List-Unsubscribe=One-Click\n"), [], None),
            (attachment_message(), [], None),
            (html_message("Trip", "<p>Shall we go?</p>", "trip-1@x.test"), [], None),
            (html_message("Re: Trip", "<p>Yes, on Friday.</p>", "trip-2@x.test", "trip-1@x.test"), [], None),
        ])
        yield d


SET_UP = """
const [host, port, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
(async () => {
  const L = window.__PELORY_TEST__.dataLayer;
  const R = window.__PELORY_TEST__;
  const id = await L.insertAccount({
    email: 'alice@example.test', displayName: 'Alice', color: '', sendingMode: 'smtp', signatureHtml: '',
    imap: { host, port, security: 'ssl', username: 'alice@example.test', password: 'alicepass' },
    smtp: { host, port: 1, security: 'ssl', username: '', password: '' },
  });
  const folderId = await L.upsertFolder({ accountId: id, path: 'INBOX', name: 'Inbox', delimiter: '/', specialUse: 'inbox' });
  // The list's rows of the three messages, as a sync would have stored them: bodies are written into them.
  await L.upsertMessageSummariesBulk([[1, 'Weekly digest', 'This week in short'], [2, 'Plan', 'First message of the plan.'],
                                      [3, 'Re: Plan', 'Paragraph 0 of a long reply']].map(([uid, subject, snippet]) => ({
    accountId: id, folderId, imapUid: uid, fromAddress: uid === 1 ? 'Digest Team <digest@news.test>' : 'Bo Builder <bo@x.test>',
    toAddresses: 'alice@example.test', subject, snippet, receivedAt: 1751357103, flags: [], isUnread: uid === 2,
    isStarred: false, isImportant: false, hasAttachments: false, isBulk: uid === 1, isAuto: false,
  })));
  // The tests put their own conversations in the list; the timed refresh would replace them with the server's
  // (grouped otherwise) and close the open one under a test.
  R.prefsStore.getState().setSyncIntervalMs(0);
  R.accountsStore.setState({
    accounts: [], folders: [{ id: folderId, accountId: id, name: 'Inbox', path: 'INBOX', delimiter: '/', specialUse: 'inbox', unreadCount: 0 }],
    activeAccountId: id, activeFolderId: folderId,
  });
  // The list's first load lands before any test puts its own conversation in: the cached rows are drawn first, then
  // the server's page, the only one to hold the trip.
  const served = () => R.mailListStore.getState().threads.some((t) => t.memberUids.includes(7));
  for (let i = 0; i < 400 && !served(); i++) await new Promise((r) => setTimeout(r, 50));
  return { id, folderId };
})().then(done, (e) => done({ error: String(e) }));
"""

SHOW = """
const [thread, mode, theme] = arguments;
const R = window.__PELORY_TEST__;
R.prefsStore.getState().setTheme(theme);
R.prefsStore.setState({ remoteImages: mode });
R.mailListStore.setState({ threads: [thread] });
R.prefsStore.setState({ selectedThreadId: null });
R.prefsStore.setState({ selectedThreadId: thread.id });
return true;
"""


def thread(ids, uid, subject, members=None, participants=("Digest Team <digest@news.test>",)):
    return {"id": uid, "memberUids": members or [uid], "unreadUids": [], "accountId": ids["id"], "folderId": ids["folderId"],
            "subject": subject, "snippet": "", "participants": list(participants), "messageCount": len(members or [uid]),
            "hasUnread": False, "isPinned": False, "isImportant": False, "hasAttachments": False,
            "lastMessageAt": 1751357103000, "category": "newsletters"}


@pytest.fixture(scope="module")
def reader_app(pelory_bin, xserver, tmp_parent, request):
    """The module's app, with an unlocked gnome-keyring on its own bus for the account's password."""
    if shutil.which("gnome-keyring-daemon") is None:
        pytest.skip("gnome-keyring is not installed")
    yield from running_app(pelory_bin, xserver, tmp_parent, request, folder="reader", keyring=True)


@pytest.fixture(scope="module")
def reader(reader_app, dovecot):
    app = trusted_imap_app(reader_app, alice_imap_config(dovecot))
    app.driver.set_script_timeout(30)
    ids = app.driver.execute_async_script(SET_UP, dovecot.host, dovecot.imaps_port)
    assert "error" not in ids, ids
    return app, ids


def frame_doc(d):
    return d.execute_script("const f = document.querySelector('iframe[title=\"Email content\"]');"
                            "return f ? f.getAttribute('srcdoc') : null;")


MAIL_MARKER = "Readable newsletter text"

FRAME_STATE = """
const f = document.querySelector('iframe[title="Email content"]');
const doc = f && f.contentDocument;
return doc ? [f.contentWindow.location.href, doc.body ? doc.body.textContent : ''] : null;
"""


def frame_keeps_mail(d):
    """Whether the mail frame still shows the digest's own document (it did not navigate away)."""
    state = d.execute_script(FRAME_STATE)
    return bool(state) and state[0] == "about:srcdoc" and MAIL_MARKER in state[1]


FRAME_SETTLED = """
const f = document.querySelector('iframe[title="Email content"]');
const b = f && f.contentDocument && f.contentDocument.body;
return !!b && getComputedStyle(b).backgroundColor === getComputedStyle(f).backgroundColor;
"""


def show(d, t, mode="ask", theme="light"):
    d.execute_script(SHOW, t, mode, theme)
    wait_until(lambda: (frame_doc(d) or "").find("</body>") > 0, 20, what="the mail frame")
    # The frame's document is the one written for this theme (its body on the card colour).
    wait_until(lambda: d.execute_script(FRAME_SETTLED), 20, what="the frame's document in the theme")
    time.sleep(0.5)  # transitions of the theme switch


def shot(app, artifacts, name):
    app.screenshot(app.main_window(), os.path.join(artifacts, name))


def test_no_request_leaves_a_mail_until_images_are_loaded(reader, tracker, artifacts):
    app, ids = reader
    d = app.driver
    digest = thread(ids, 1, "Weekly digest")
    for mode in ("ask", "never"):
        show(d, digest, mode)
        time.sleep(2)
        assert tracker.hits == 0, mode
    show(d, digest, "ask")
    assert "blocked to prevent tracking pixels." in d.find_element("css selector", ".mail-html__blocked").text
    shot(app, artifacts, "reader-blocked-images-light.png")
    show(d, digest, "ask", "dark")
    shot(app, artifacts, "reader-newsletter-dark.png")
    show(d, digest, "ask", "light")
    d.find_element("xpath", "//button[normalize-space()='Load images']").click()
    wait_until(lambda: tracker.hits > 0, 20, what="a tracker hit after Load images")
    shot(app, artifacts, "reader-newsletter-light.png")


def test_conversation_card_follows_its_mail(reader, artifacts):
    app, ids = reader
    d = app.driver
    for theme in ("light", "dark"):
        show(d, thread(ids, 3, "Re: Plan", members=[3, 2], participants=("Bo Builder <bo@x.test>",)), theme=theme)

        def fitted():
            return d.execute_script(
                "const f = document.querySelector('.auto-height-body iframe');"
                "const b = f && f.contentDocument && f.contentDocument.body;"
                "return b ? [f.getBoundingClientRect().height, b.scrollHeight] : null;")
        wait_until(lambda: (fitted() or [0, 1])[1] > 120 and abs(fitted()[0] - fitted()[1]) <= 1, 20,
                   what="the card's frame at its body's height")
        shot(app, artifacts, f"reader-conversation-{theme}.png")


# Server fetches of bodies, as the store starts them (the host's bridge is frozen, so the calls are not wrapped).
COUNT_FETCHES = """
if (window.__readerFetches === undefined) {
  window.__readerFetches = 0;
  window.__PELORY_TEST__.reader.bodyStore.subscribe((s, prev) => {
    for (const k of Object.keys(s.loading)) if (s.loading[k] && !prev.loading[k]) window.__readerFetches++;
  });
}
return window.__readerFetches;
"""


RESTORE = """
const [folderId, accountId] = arguments;
window.__PELORY_TEST__.accountsStore.setState({
  accounts: [], folders: [{ id: folderId, accountId, name: 'Inbox', path: 'INBOX', delimiter: '/', specialUse: 'inbox', unreadCount: 0 }],
  activeAccountId: accountId, activeFolderId: folderId,
});
return true;
"""


def test_a_body_read_once_comes_from_memory_then_from_the_database(reader):
    app, ids = reader
    d = app.driver
    plan = thread(ids, 2, "Plan", participants=("Bo Builder <bo@x.test>",))
    # The digest's body is stored once, so that showing it below reads its row and only the plan is fetched.
    show(d, thread(ids, 1, "Weekly digest"))
    # Nothing open while the store empties: a clear fetches the open message again.
    d.execute_script("const R = window.__PELORY_TEST__; R.prefsStore.setState({ selectedThreadId: null });"
                     "R.reader.bodyStore.getState().clear(); return 1;")
    d.execute_script(COUNT_FETCHES)
    show(d, plan)
    wait_until(lambda: d.find_elements("css selector", ".unsubscribe-bar"), 20, what="the unsubscribe bar")
    show(d, thread(ids, 1, "Weekly digest"))
    show(d, plan)
    assert d.execute_script(COUNT_FETCHES) == 1

    # A new page life: the body comes from its row, which keeps no unsubscribe data.
    d.refresh()
    app.wait_for_page()
    d.execute_script(RESTORE, ids["folderId"], ids["id"])
    assert d.execute_script(COUNT_FETCHES) == 0
    show(d, plan)
    assert "First message of the plan." in frame_doc(d)
    assert d.execute_script(COUNT_FETCHES) == 0
    assert d.find_elements("css selector", ".unsubscribe-bar") == []


COMPOSER_TEXT = """
const body = document.querySelector('.compose-body');
return body ? body.textContent : null;
"""


@pytest.mark.parametrize("key", ["r", "f"])
def test_the_reply_keys_quote_the_open_mail(reader, key):
    app, ids = reader
    d = app.driver
    show(d, thread(ids, 6, "Trip", participants=("Bo Builder <bo@x.test>",)))
    # The key goes to the window, not to the mail's frame.
    d.execute_script("document.activeElement && document.activeElement.blur(); return 1;")
    ActionChains(d).send_keys(key).perform()
    try:
        wait_until(lambda: "Shall we go?" in (d.execute_script(COMPOSER_TEXT) or ""), 10, what="the mail's text quoted")
    finally:
        d.execute_script("window.__PELORY_TEST__.compose.composeStore.getState().close(); return 1;")
        wait_until(lambda: not d.find_elements("css selector", ".compose-body"), 10, what="the composer closed")


LINK_POINT = """
const f = document.querySelector('iframe[title="Email content"]');
const a = f.contentDocument.querySelector(arguments[0]);
const fr = f.getBoundingClientRect(), ar = a.getBoundingClientRect();
return [fr.width, fr.height, ar.left + ar.width / 2, ar.top + ar.height / 2];
"""


def test_a_pointer_click_on_a_link_reaches_the_browser(reader):
    app, ids = reader
    d = app.driver
    opened = install_fake_browser(app)
    show(d, thread(ids, 1, "Weekly digest"))
    assert frame_keeps_mail(d)
    frame = d.find_element("css selector", 'iframe[title="Email content"]')

    def click(selector):
        fw, fh, x, y = d.execute_script(LINK_POINT, selector)
        # Offsets from the frame's centre (WebDriver's pointer origin for an element).
        ActionChains(d).move_to_element_with_offset(frame, int(x - fw / 2), int(y - fh / 2)).click().perform()

    # A relative link, an anchor and the links outside HTML (which would move the frame itself).
    for selector in ('a[href="page.html"]', 'a[href="#top"]', "svg a", "math mi"):
        click(selector)
        time.sleep(0.5)
        assert frame_keeps_mail(d), selector
    click('a[href="https://example.test/read-more"]')
    wait_until(lambda: "https://example.test/read-more" in opened_urls(opened), 20, what="the link in the browser")
    time.sleep(1)
    # Once, not twice; the other links opened nothing.
    assert opened_urls(opened) == ["https://example.test/read-more"]
    assert frame_keeps_mail(d) and d.current_url.startswith("pelory://app/")


# A document that moves by itself: a refresh and a script's navigation, neither started by the user. (In a mail
# frame the page's frame-src and the sanitiser already stop them; the host must not hand them over either.)
SELF_MOVING = """
const [refreshTo, scriptTo] = arguments;
const meta = document.createElement('meta');
meta.id = 'e2e-refresh';
meta.httpEquiv = 'refresh';
meta.content = `0;url=${refreshTo}`;
document.head.append(meta);
setTimeout(() => { location.href = scriptTo; }, 0);
return 1;
"""

A_LINK = """
const a = document.createElement('a');
a.id = 'e2e-link';
a.href = arguments[0];
a.textContent = 'a link the user clicks';
Object.assign(a.style, {position: 'fixed', left: '300px', top: '200px', zIndex: 1000, background: '#fff'});
document.body.append(a);
return 1;
"""


def test_only_the_users_own_navigation_reaches_the_browser(reader):
    app, _ = reader
    d = app.driver
    opened = install_fake_browser(app)
    before = opened_urls(opened)
    try:
        d.execute_script(SELF_MOVING, "https://example.test/refreshed", "https://example.test/scripted")
        time.sleep(2)
        assert d.current_url.startswith("pelory://app/")
        # The control: a click of the user's on a link does reach the browser.
        d.execute_script(A_LINK, "https://example.test/clicked")
        d.find_element("css selector", "#e2e-link").click()
        wait_until(lambda: opened_urls(opened) != before, 20, what="the clicked link in the browser")
        time.sleep(1)
        assert opened_urls(opened)[len(before):] == ["https://example.test/clicked"]
    finally:
        d.execute_script("for (const id of ['e2e-refresh', 'e2e-link']) document.getElementById(id)?.remove();"
                         "return 1;")


def _pdf_text(path):
    r = subprocess.run(["pdftotext", path, "-"], capture_output=True, text=True, timeout=30)
    return r.stdout if r.returncode == 0 else ""


def test_printing_writes_the_mail_and_not_the_window(reader, tracker, artifacts):
    app, ids = reader
    d = app.driver
    show(d, thread(ids, 1, "Weekly digest"), "ask")
    hits = tracker.hits
    before = set(os.listdir(app.data_dir))
    d.find_element("css selector", "button[aria-label='Print']").click()

    def printed():
        new = sorted(f for f in set(os.listdir(app.data_dir)) - before if f.startswith("print-") and f.endswith(".pdf"))
        text = _pdf_text(os.path.join(app.data_dir, new[-1])) if new else ""
        return (new[-1], text) if "Readable newsletter text" in text else None
    name, text = wait_until(printed, 30, interval=0.3, what="the printed PDF")
    shutil.copy(os.path.join(app.data_dir, name), os.path.join(artifacts, "reader-print.pdf"))
    assert "Weekly digest" in text and "From: Digest Team" in text
    # The window around the mail is not printed: the blocked-images bar and the toolbar's names.
    assert "Load images" not in text and "Message actions" not in text
    # A query in the page: an element handle for a frame that goes meanwhile fails as stale.
    wait_until(lambda: d.execute_script("return !document.querySelector('iframe.print-frame')"), 20,
               what="the print frame to go")
    assert tracker.hits == hits


def test_one_click_to_a_loopback_literal_is_refused(reader, tracker):
    app, ids = reader
    d = app.driver
    show(d, thread(ids, 4, "Offers"))
    wait_until(lambda: d.find_elements("css selector", ".unsubscribe-bar"), 20, what="the unsubscribe bar")
    hits = tracker.hits
    d.find_element("xpath", "//button[normalize-space()='Unsubscribe']").click()
    wait_until(lambda: d.find_elements("css selector", ".unsubscribe-bar__failed"), 20, what="the failed mark")
    mark = d.find_element("css selector", ".unsubscribe-bar__failed")
    assert mark.get_attribute("title") == (
        "http: refusing an unsubscribe address on this computer or a private network (127.0.0.1)")
    assert "This is a mailing list." in d.find_element("css selector", ".unsubscribe-bar").text
    time.sleep(1)
    assert tracker.hits == hits


@pytest.mark.parametrize("answer, text", [
    ("next tuesday", "Invalid date — expected YYYY-MM-DD HH:MM"),
    ("2001-01-01 08:00", "Snooze time must be in the future"),
])
def test_the_custom_snooze_prompt_words_bad_answers(reader, answer, text):
    app, ids = reader
    d = app.driver
    show(d, thread(ids, 2, "Plan", participants=("Bo Builder <bo@x.test>",)))
    d.find_element("css selector", "button[aria-label='Snooze']").click()
    d.find_element("xpath", "//button[normalize-space()='Pick a date and time…']").click()
    alert = wait_until(lambda: _alert(d), 10, what="the snooze prompt")
    assert alert.text == "Snooze until (YYYY-MM-DD HH:MM, local time):"
    alert.send_keys(answer)
    alert.accept()
    wait_until(lambda: text in [t.text for t in d.find_elements("css selector", ".toast-error .toast-message")], 10,
               what="the error toast")
    # Nothing was sent: the conversation is still selected.
    assert d.execute_script("return window.__PELORY_TEST__.prefsStore.getState().selectedThreadId") == 2


def test_enter_on_a_focused_mailto_link_reaches_the_mail_program(reader):
    app, ids = reader
    d = app.driver
    opened = install_fake_handler(app, "mail", ("mailto",))
    show(d, thread(ids, 1, "Weekly digest"))
    d.execute_script("document.querySelector('iframe[title=\"Email content\"]').contentDocument"
                     ".querySelector('a[href^=\"mailto:\"]').focus(); return 1;")
    ActionChains(d).send_keys(Keys.ENTER).perform()
    wait_until(lambda: opened_urls(opened), 20, what="the mailto link in the mail program")
    time.sleep(1)
    assert opened_urls(opened) == ["mailto:editor@news.test?subject=Hello"]
    assert frame_keeps_mail(d) and d.current_url.startswith("pelory://app/")


def _popups(display):
    """The viewable override-redirect windows (menus, tooltips) on the display."""
    with xwin.Display(display) as x:
        return [w for w in x.children() if (a := x.attributes(w)) is not None and a.override_redirect
                and a.map_state == xwin.IS_VIEWABLE]


ELEMENT_POINT = """
const f = document.querySelector('iframe[title="Email content"]');
const el = f.contentDocument.querySelector(arguments[0]);
if (arguments[1]) f.contentDocument.getSelection().selectAllChildren(el);
const fr = f.getBoundingClientRect(), r = el.getBoundingClientRect();
return [fr.width, fr.height, r.left + Math.min(r.width / 2, 20), r.top + r.height / 2];
"""


class Pointer:
    """The real X pointer (XTest), so a right-click goes through GTK as a user's does: WebDriver's synthesized
    clicks never open the view's own context menu."""

    def __init__(self, display):
        self._x = ctypes.CDLL("libX11.so.6")
        self._t = ctypes.CDLL("libXtst.so.6")
        self._x.XOpenDisplay.restype = ctypes.c_void_p
        self._x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x.XFlush.argtypes = [ctypes.c_void_p]
        self._x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                 ctypes.c_ulong]
        self._t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self._d = self._x.XOpenDisplay(display.encode())
        if not self._d:
            raise RuntimeError(f"cannot open {display}")

    def move(self, x, y):
        self._t.XTestFakeMotionEvent(self._d, -1, int(x), int(y), 0)
        self._x.XFlush(self._d)

    def click(self, button):
        for press in (1, 0):
            self._t.XTestFakeButtonEvent(self._d, button, press, 0)
        self._x.XFlush(self._d)

    def close(self):
        self._x.XCloseDisplay(self._d)


WATCH_POINTER = """
window.__pointerSeen = null;
addEventListener('mousemove', (e) => { window.__pointerSeen = [e.screenX - e.clientX, e.screenY - e.clientY,
                                                               e.clientX, e.clientY]; });
return 1;
"""


def _page_origin(app, pointer):
    """Where the page's (0, 0) is on the screen: the pointer moved over the window, read back by the page."""
    d = app.driver
    d.execute_script(WATCH_POINTER)
    _, (wx, wy, ww, wh) = app.window_state(app.main_window())
    point = (wx + ww // 2, wy + wh // 2)
    pointer.move(point[0] - 5, point[1])
    pointer.move(*point)
    seen = wait_until(lambda: d.execute_script("return window.__pointerSeen"), 10, what="the pointer in the page")
    return point[0] - seen[2], point[1] - seen[3]


ELEMENT_POINT = """
const f = document.querySelector('iframe[title="Email content"]');
const el = f.contentDocument.querySelector(arguments[0]);
if (arguments[1]) f.contentDocument.getSelection().selectAllChildren(el);
const fr = f.getBoundingClientRect(), r = el.getBoundingClientRect();
return [fr.left + r.left + Math.min(r.width / 2, 20), fr.top + r.top + r.height / 2];
"""


def test_a_right_click_in_the_mail_opens_no_menu_but_on_a_selection(reader):
    app, ids = reader
    d = app.driver
    show(d, thread(ids, 1, "Weekly digest"), "always")
    pointer = Pointer(app.display)
    try:
        ox, oy = _page_origin(app, pointer)

        def right_click(selector, select=False):
            x, y = d.execute_script(ELEMENT_POINT, selector, select)
            pointer.move(ox + x, oy + y)
            pointer.click(3)

        assert frame_keeps_mail(d)
        assert _popups(app.display) == []
        for selector in ('a[href="https://example.test/read-more"]', 'img[alt="Hero image"]'):
            right_click(selector)
            time.sleep(1)
            assert _popups(app.display) == [], selector
        # The control: selected text keeps its editing menu (Copy), so a menu would have been seen.
        right_click("p", select=True)
        wait_until(lambda: _popups(app.display), 20, what="the editing menu on a selection")
        pointer.move(ox + 5, oy + 5)
        pointer.click(1)  # a click outside closes the menu
        wait_until(lambda: not _popups(app.display), 20, what="the menu to close")
    finally:
        pointer.close()
    assert frame_keeps_mail(d) and d.current_url.startswith("pelory://app/")


def _taken(d):
    return invoke(d, "host:dialog|test_taken")["ok"]


def test_an_attachment_and_the_message_are_saved_where_the_dialog_says(reader, tmp_path):
    app, ids = reader
    d = app.driver
    show(d, thread(ids, 5, "Trip notes", participants=("Bo Builder <bo@x.test>",)))
    button = wait_until(lambda: d.find_elements("css selector", "button[aria-label='Download notes.txt']"), 20,
                        what="the attachment button")[0]
    taken = len(_taken(d))
    target = str(tmp_path / "saved-notes.txt")
    invoke(d, "host:dialog|test_answer_next", {"answer": target})
    button.click()
    wait_until(lambda: os.path.exists(target) and open(target, "rb").read() == NOTES, 20, what="the saved attachment")
    dialog = _taken(d)[taken]
    assert (dialog["kind"], dialog["title"], dialog["defaultPath"]) == ("save", "Save attachment", "notes.txt")

    eml = str(tmp_path / "trip.eml")
    invoke(d, "host:dialog|test_answer_next", {"answer": eml})
    d.find_element("css selector", "button[aria-label='Download .eml']").click()
    wait_until(lambda: "Message saved as .eml" in [t.text for t in d.find_elements("css selector", ".toast-message")],
               20, what="the saved toast")
    with open(eml, "rb") as f:
        assert f.read() == attachment_message()
    dialog = _taken(d)[taken + 1]
    assert (dialog["title"], dialog["defaultPath"], dialog["filters"]) == (
        "Save message as .eml", "Trip notes.eml", [{"name": "Email message", "extensions": ["eml"]}])

    # A cancelled dialog writes nothing and says nothing.
    invoke(d, "host:dialog|test_answer_next", {"answer": None})
    button.click()
    wait_until(lambda: len(_taken(d)) == taken + 3, 20, what="the third dialog")
    time.sleep(0.5)
    assert sorted(os.listdir(tmp_path)) == ["saved-notes.txt", "trip.eml"]
    assert button.get_attribute("title") == "Download notes.txt"


def _snooze_keywords(dovecot, uid):
    out = dovecot.doveadm("fetch", "-u", "alice@example.test", "flags", "mailbox", "INBOX", "uid", str(uid))
    return [f for f in out.split() if f.startswith("Pelory-SnoozedUntil:")]


def test_a_snooze_preset_marks_every_member_on_the_server(reader, dovecot):
    app, ids = reader
    d = app.driver
    show(d, thread(ids, 7, "Re: Trip", members=[7, 6], participants=("Bo Builder <bo@x.test>",)))
    # The toolbar is drawn with the conversation; on a loaded machine a moment after its frame.
    wait_until(lambda: d.find_elements("css selector", "button[aria-label='Snooze']"), 10,
               what="the Snooze button")[0].click()
    wait_until(lambda: d.find_elements("xpath", "//button[normalize-space()='Tomorrow morning']"), 10,
               what="the snooze presets")[0].click()
    wait_until(lambda: _snooze_keywords(dovecot, 6) and _snooze_keywords(dovecot, 7), 20,
               what="the snooze keyword on both messages")
    now = time.time()
    for uid in (6, 7):
        [keyword] = _snooze_keywords(dovecot, uid)
        # Tomorrow at eight, local time: between about 8 and 33 hours away.
        assert now + 7 * 3600 < int(keyword.split(":", 1)[1]) < now + 33 * 3600, keyword
    assert d.execute_script("return window.__PELORY_TEST__.prefsStore.getState().selectedThreadId") is None
    # The list holds only this conversation until a refresh of the inbox (the app's own loop) lists the others: the
    # snoozed one is in neither.
    listed = "return window.__PELORY_TEST__.mailListStore.getState().threads.map(t => t.id)"
    assert 7 not in d.execute_script(listed)
    time.sleep(1)
    assert 7 not in d.execute_script(listed)


def _alert(d):
    try:
        a = d.switch_to.alert
        a.text  # noqa: B018 (raises while no prompt is open)
        return a
    except Exception:
        return None
