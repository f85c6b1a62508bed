"""Writing and sending mail in the real app: the composer, the Undo window, the Outbox while the SMTP server cannot
be reached, and a draft that outlives Ctrl+Q. Dovecot and aiosmtpd run on 127.0.0.1; the account is written
through the page's data layer (`window.__PELORY_TEST__`) and the page reloaded, as a user's start-up loads it.

Like test_imap.py these need a build that trusts the test CA (-DPELORY_TEST_SETTINGS=ON); other builds skip.
"""

import base64
import email
import email.policy
import json
import os
import re
import signal
import socket
import socketserver
import sqlite3
import struct
import threading
import time
import zlib

import pytest
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import harness
from harness import free_port, newest_message, pid_alive, run_in_page, trusted_imap_app, wait_until

USER, PASSWORD = "alice@example.test", "alicepass"


def run(driver, body, *args):
    return run_in_page(driver, "const L = T.dataLayer, C = T.compose, A = T.accountsStore;", body, *args)


def imap_config(d):
    return {"host": d.host, "port": d.imaps_port, "username": USER, "password": PASSWORD, "security": "ssl"}


def account_input(d, smtp_port):
    return {
        "email": USER, "displayName": "Alice Example", "color": "",
        "imap": imap_config(d),
        "sendingMode": "smtp",
        "smtp": {"host": "127.0.0.1", "port": smtp_port, "security": "ssl", "username": USER, "password": PASSWORD},
        "signatureHtml": "Alice<br>Example Ltd",
    }


def load_page(app):
    app.driver.execute_script("location.reload()")
    time.sleep(0.3)
    app.wait_for_page()
    wait_until(lambda: app.driver.execute_script("return typeof window.__PELORY_TEST__") == "object", 10,
               what="the hooks")
    wait_until(lambda: run(app.driver, "return A.getState().accounts.length") == 1, 15, what="the account loaded")


def add_account(app, dovecot, smtpd):
    d = app.driver
    wait_until(lambda: d.execute_script("return typeof window.__PELORY_TEST__") == "object", 10, what="hooks")
    app.account_id = run(d, "const [input] = args; return await L.insertAccount(input);",
                         account_input(dovecot, smtpd.smtps_port))
    load_page(app)
    return app


def keyring_app(pelory_bin, xserver, tmp_parent):
    """An app with an unlocked keyring on its bus, where the account's passwords go."""
    return harness.App(pelory_bin, xserver.display, tmp_parent, keyring=True)


@pytest.fixture(scope="module")
def page(pelory_bin, xserver, tmp_parent, dovecot, smtpd):
    app = keyring_app(pelory_bin, xserver, tmp_parent)
    try:
        app.start()
        yield add_account(trusted_imap_app(app, imap_config(dovecot)), dovecot, smtpd)
    finally:
        app.stop()


def set_undo(driver, seconds):
    run(driver, "C.prefsStore.getState().setUndoSendSeconds(args[0]);", seconds)


def compose(driver, to, subject, body):
    run(driver, "C.composeStore.getState().composeFromActive();")
    field = wait_until(lambda: driver.find_elements(By.ID, "compose-to"), 10, what="the composer")[0]
    wait_until(lambda: driver.execute_script("return !!document.querySelector('.compose-body[contenteditable=true]')"),
               10, what="the editor ready")
    field.send_keys(to)
    driver.find_element(By.CSS_SELECTOR, "input[aria-label=Subject]").send_keys(subject)
    # Into the first paragraph, above the signature block.
    driver.find_element(By.CSS_SELECTOR, ".compose-body > p").click()
    ActionChains(driver).send_keys(body).perform()


def click_send(driver):
    driver.find_element(By.CSS_SELECTOR, "button[title='Send (Ctrl+Enter)']").click()


def toasts(driver):
    return run(driver, "return C.toastStore.getState().toasts.map(t => t.message);")


def wait_toast(driver, text, timeout=15):
    return wait_until(lambda: any(text in t for t in toasts(driver)), timeout, what=f"the toast {text!r}")


def delivered(smtpd, subject):
    return [m for m in smtpd.messages() if email.message_from_bytes(m["data"], policy=email.policy.default)["Subject"] == subject]


def query(driver, sql, *values):
    return run(driver, "const [sql, values] = args; const db = await L.getDatabase(); return await db.select(sql, values);",
               sql, list(values))


def test_write_and_send_reaches_smtp_and_the_sent_folder(page, dovecot, smtpd, artifacts):
    d = page.driver
    set_undo(d, 0)
    compose(d, "bob@example.test", "Quarterly plan", "Here is the plan.")
    window = page.main_window()
    time.sleep(0.3)
    page.screenshot(window, os.path.join(artifacts, "compose_docked_light.png"))
    click_send(d)
    wait_until(lambda: delivered(smtpd, "Quarterly plan"), 20, what="the mail at the SMTP server")
    mail = delivered(smtpd, "Quarterly plan")[0]
    assert mail["rcpt_to"] == ["bob@example.test"]
    parsed = email.message_from_bytes(mail["data"], policy=email.policy.default)
    assert parsed["From"] == "Alice Example <alice@example.test>"
    html = parsed.get_body(("html",)).get_content()
    assert "Here is the plan." in html and "font-family:Arial" in html and "Example Ltd" in html
    assert "Example Ltd" in parsed.get_body(("plain",)).get_content()
    wait_toast(d, "Message sent")
    wait_until(lambda: dovecot.message_count(USER, "Sent") >= 1, 15, what="the Sent copy in Dovecot")
    flags = dovecot.doveadm("fetch", "-u", USER, "flags", "mailbox", "Sent", "all")
    assert "\\Seen" in flags
    assert query(d, "SELECT COUNT(*) AS n FROM drafts") == [{"n": 0}]
    # The send answers once the server took the message; the copy follows on its own, unknown to the answer.
    assert query(d, "SELECT imap_appended, subject FROM sent_log") == [{"imap_appended": 0, "subject": "Quarterly plan"}]


def test_undo_within_the_window_sends_nothing_and_gives_the_message_back(page, smtpd):
    d = page.driver
    set_undo(d, 5)
    compose(d, "carol@example.test", "Second thoughts", "On reflection")
    click_send(d)
    wait_toast(d, "Sending… 5s")
    assert not d.find_elements(By.ID, "compose-to")  # closed while the window runs
    button = wait_until(lambda: d.find_elements(By.XPATH, "//button[normalize-space()='Undo']"), 5, what="Undo")[0]
    button.click()
    to = wait_until(lambda: d.find_elements(By.ID, "compose-to"), 10, what="the composer back")[0]
    assert to.get_attribute("value") == "carol@example.test"
    assert d.find_element(By.CSS_SELECTOR, "input[aria-label=Subject]").get_attribute("value") == "Second thoughts"
    assert "On reflection" in d.find_element(By.CSS_SELECTOR, ".compose-body").text
    time.sleep(8)  # longer than the window and the worker's delay
    assert delivered(smtpd, "Second thoughts") == []
    assert query(d, "SELECT COUNT(*) AS n FROM scheduled_sends") == [{"n": 0}]
    d.find_element(By.CSS_SELECTOR, "button[aria-label=Discard]").click()
    wait_until(lambda: d.find_elements(By.XPATH, "//button[normalize-space()='OK']"), 5, what="the discard question")[0].click()
    wait_until(lambda: not d.find_elements(By.ID, "compose-to"), 5, what="the composer closed")


def test_undo_in_the_last_moment_takes_the_message_back_or_says_it_went(page, smtpd):
    d = page.driver
    set_undo(d, 2)
    # The moment the Undo toast appears, seen from the page itself; and every toast shown, kept past its going.
    run(d, "window.__undoSeen = null; window.__undoWatch = C.toastStore.subscribe(s => {"
           " if (window.__undoSeen === null && s.toasts.some(t => t.action)) window.__undoSeen = Date.now(); });"
           "window.__toastsSeen = new Set(); window.__toastsWatch = C.toastStore.subscribe(s => {"
           " for (const t of s.toasts) window.__toastsSeen.add(t.message); });")
    compose(d, "frank@example.test", "Last moment", "Maybe not")
    click_send(d)
    # Undo pressed 100 ms before the toast goes.
    pressed = run(d, """
        while (window.__undoSeen === null) await new Promise(r => setTimeout(r, 5));
        window.__undoWatch();
        await new Promise(r => setTimeout(r, window.__undoSeen + 1900 - Date.now()));
        const b = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Undo');
        if (b) b.click();
        return !!b;
    """)
    assert pressed
    pressed_at = time.monotonic()
    went = lambda: any("The message was already sent." in t or "is being sent" in t
                       for t in d.execute_script("return [...window.__toastsSeen]"))
    # Either answer: the Undo heard that the message went, or the message is back in the composer.
    wait_until(lambda: went() or d.find_elements(By.ID, "compose-to"), 15, what="the answer to the Undo")
    run(d, "window.__toastsWatch();")
    if went():
        wait_until(lambda: len(delivered(smtpd, "Last moment")) == 1, 15, what="the message delivered")
        assert not d.find_elements(By.ID, "compose-to")
    else:
        wait_until(lambda: query(d, "SELECT COUNT(*) AS n FROM scheduled_sends") == [{"n": 0}], 10,
                   what="the send taken back")
        time.sleep(max(0.0, pressed_at + 6 - time.monotonic()))  # past the window, the worker's delay and one send
        assert delivered(smtpd, "Last moment") == []
        assert d.find_element(By.CSS_SELECTOR, "input[aria-label=Subject]").get_attribute("value") == "Last moment"
        assert query(d, "SELECT COUNT(*) AS n FROM scheduled_sends") == [{"n": 0}]
        # Discarded once the reopened message has found its draft, which goes with it.
        wait_until(lambda: d.execute_script("return !!document.querySelector('.compose-body[contenteditable=true]')"),
                   10, what="the editor ready")
        d.find_element(By.CSS_SELECTOR, "button[aria-label=Discard]").click()
        wait_until(lambda: d.find_elements(By.XPATH, "//button[normalize-space()='OK']"), 5,
                   what="the discard question")[0].click()
        wait_until(lambda: not d.find_elements(By.ID, "compose-to"), 5, what="the composer closed")
        wait_until(lambda: query(d, "SELECT COUNT(*) AS n FROM drafts") == [{"n": 0}], 5, what="the draft gone")


def test_a_kill_right_after_the_server_took_a_message_never_sends_it_again(pelory_bin, xserver, tmp_parent, dovecot,
                                                                           artifacts):
    # The server stores the message and answers 4 s later: the app dies with the message taken, unanswered.
    slow = harness.smtp_fixture_module().SmtpServer(reply_delay=4)
    slow.start()
    app = keyring_app(pelory_bin, xserver, tmp_parent)
    try:
        app.start()
        trusted_imap_app(app, imap_config(dovecot))
        add_account(app, dovecot, slow)
        d = app.driver
        set_undo(d, 1)
        compose(d, "gina@example.test", "Taken before the crash", "Once only")
        click_send(d)
        wait_until(lambda: delivered(slow, "Taken before the crash"), 30, what="the mail at the SMTP server")
        pid = app.pid()
        os.kill(pid, signal.SIGKILL)
        wait_until(lambda: not pid_alive(pid), 10, what="the app gone")
        app.stop()
        if os.path.exists(app.exit_file):
            os.remove(app.exit_file)

        app.start()
        load_page(app)
        d = app.driver
        run(d, "C.runOutboxNow(); await new Promise(r => setTimeout(r, 1000));")
        time.sleep(6)  # a second send would have reached the slow server by now
        assert len(delivered(slow, "Taken before the crash")) == 1
        assert query(d, "SELECT state FROM scheduled_sends") == [{"state": "sending"}]
        # The Outbox shows it as interrupted, with the choice left to the user.
        run(d, "C.prefsStore.getState().openSettings();")
        wait_until(lambda: d.find_elements(By.CSS_SELECTOR, ".settings-nav-item[data-page='general']"), 10,
                   what="the settings")[0].click()
        entry = wait_until(lambda: d.find_elements(By.CSS_SELECTOR, ".outbox-entry"), 10, what="the Outbox entry")[0]
        d.execute_script("arguments[0].scrollIntoView({block: 'center'})", entry)
        time.sleep(0.5)  # the overlay fades in
        app.screenshot(app.main_window(), os.path.join(artifacts, "outbox_interrupted_light.png"))
        text = entry.get_attribute("textContent")
        assert "Taken before the crash" in text
        assert "Interrupted while sending" in text
        assert entry.find_elements(By.XPATH, ".//button[normalize-space()='Send again']")
        assert not entry.find_elements(By.XPATH, ".//button[normalize-space()='Edit']")
        assert len(delivered(slow, "Taken before the crash")) == 1
    finally:
        app.stop()
        slow.stop()


def test_a_send_while_the_server_is_unreachable_waits_in_the_outbox_and_goes_once(page, smtpd):
    d = page.driver
    set_undo(d, 0)
    closed = free_port()  # nothing listens here: the connection is refused
    run(d, "const [port, id] = args; const db = await L.getDatabase();"
           "await db.execute('UPDATE accounts SET smtp_port = $1 WHERE id = $2', [port, id]);", closed, page.account_id)
    compose(d, "dave@example.test", "From the train", "Sent while offline")
    click_send(d)
    wait_toast(d, "No connection — message saved to Outbox and will send automatically.", 30)
    rows = query(d, "SELECT draft_id FROM scheduled_sends")
    assert len(rows) == 1 and rows[0]["draft_id"] is not None
    draft = rows[0]["draft_id"]
    assert query(d, "SELECT id FROM drafts WHERE id = $1", draft) == [{"id": draft}]
    run(d, "const [port, id] = args; const db = await L.getDatabase();"
           "await db.execute('UPDATE accounts SET smtp_port = $1 WHERE id = $2', [port, id]);",
        smtpd.smtps_port, page.account_id)
    d.execute_script("window.dispatchEvent(new Event('online'))")
    wait_until(lambda: delivered(smtpd, "From the train"), 30, what="the queued mail at the SMTP server")
    run(d, "C.runOutboxNow(); await new Promise(r => setTimeout(r, 1500));")
    assert len(delivered(smtpd, "From the train")) == 1
    wait_until(lambda: query(d, "SELECT COUNT(*) AS n FROM scheduled_sends") == [{"n": 0}], 10, what="the row gone")
    wait_until(lambda: query(d, "SELECT COUNT(*) AS n FROM drafts WHERE id = $1", draft) == [{"n": 0}], 10,
               what="the draft gone")


def double_click_send(driver):
    ActionChains(driver).double_click(driver.find_element(By.CSS_SELECTOR, "button[title='Send (Ctrl+Enter)']")).perform()


def ctrl_enter_twice(driver):
    ActionChains(driver).key_down(Keys.CONTROL).send_keys(Keys.ENTER).send_keys(Keys.ENTER).key_up(Keys.CONTROL).perform()


PASTE_TEXT = """
const [html] = args;
const data = new DataTransfer();
data.setData('text/html', html);
const body = document.querySelector('.compose-body');
body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
return body.childElementCount;
"""


@pytest.mark.parametrize("send_twice", [double_click_send, ctrl_enter_twice], ids=["double-click", "ctrl-enter-twice"])
def test_sending_twice_in_a_row_delivers_one_message(page, smtpd, send_twice):
    d = page.driver
    set_undo(d, 0)
    subject = f"Only once {send_twice.__name__}"
    compose(d, "grace@example.test", subject, "One copy, please.")
    # A long pasted text: preparing the message takes a while, the time a second Send has to slip in.
    assert run(d, PASTE_TEXT, "".join(f"<p>Line {n} of the minutes, as pasted.</p>" for n in range(4000))) > 4000
    send_twice(d)
    wait_until(lambda: delivered(smtpd, subject), 20, what="the mail at the SMTP server")
    wait_toast(d, "Message sent")
    time.sleep(3)  # room for a second copy to arrive
    assert len(delivered(smtpd, subject)) == 1
    assert query(d, "SELECT COUNT(*) AS n FROM scheduled_sends") == [{"n": 0}]
    assert query(d, "SELECT COUNT(*) AS n FROM sent_log WHERE subject = $1", subject) == [{"n": 1}]


def test_floating_composer_light_and_dark(page, artifacts):
    d = page.driver
    run(d, "C.composeStore.getState().composeFromActive(); C.composeStore.getState().setPoppedOut(true);")
    field = wait_until(lambda: d.find_elements(By.ID, "compose-to"), 10, what="the composer")[0]
    field.send_keys("bob@example.test")
    d.find_element(By.CSS_SELECTOR, "input[aria-label=Subject]").send_keys("Lunch on Friday?")
    window = page.main_window()
    for theme in ("light", "dark"):
        run(d, "C.prefsStore.getState().setTheme(args[0]); await new Promise(r => setTimeout(r, 300));", theme)
        d.find_element(By.CSS_SELECTOR, "button[aria-label='Schedule send']").click()
        wait_until(lambda: d.find_elements(By.CSS_SELECTOR, "input[aria-label='Custom send time']"), 5, what="the menu")
        time.sleep(0.5)  # the menu fades in
        page.screenshot(window, os.path.join(artifacts, f"compose_floating_schedule_{theme}.png"))
        d.find_element(By.CSS_SELECTOR, "button[aria-label='Schedule send']").click()
    run(d, "C.composeStore.getState().setPoppedOut(false); await new Promise(r => setTimeout(r, 500));")
    page.screenshot(window, os.path.join(artifacts, "compose_docked_dark.png"))
    run(d, "C.prefsStore.getState().setTheme('light');")
    d.find_element(By.CSS_SELECTOR, "button[aria-label=Discard]").click()
    ok = d.find_elements(By.XPATH, "//button[normalize-space()='OK']")
    if ok:
        ok[0].click()


def test_a_draft_survives_ctrl_q(pelory_bin, xserver, tmp_parent, dovecot, smtpd):
    app = keyring_app(pelory_bin, xserver, tmp_parent)
    request_stop = app.stop
    try:
        app.start()
        draft_after_quit(app, dovecot, smtpd)
    finally:
        request_stop()


def quit_with_ctrl_q(app):
    try:
        ActionChains(app.driver).key_down(Keys.CONTROL).send_keys("q").key_up(Keys.CONTROL).perform()
    except WebDriverException:
        pass  # the app may be gone before the driver has answered the key
    assert app.exit_code(20) == 0


def draft_after_quit(app, dovecot, smtpd):
    trusted_imap_app(app, imap_config(dovecot))
    add_account(app, dovecot, smtpd)
    d = app.driver
    compose(d, "erin@example.test", "Typed just before quitting", "Do not lose me")
    # At once, long before the 3 s autosave: the quit waits for the composer's save.
    quit_with_ctrl_q(app)
    with sqlite3.connect(app.db_path) as db:
        rows = db.execute("SELECT to_addresses, subject, html_body FROM drafts").fetchall()
    assert len(rows) == 1
    to, subject, html = rows[0]
    assert (to, subject) == ("erin@example.test", "Typed just before quitting")
    assert "Do not lose me" in html


def test_signature_page_light_and_dark(page, artifacts):
    d = page.driver
    run(d, "C.prefsStore.getState().openSettings();")
    nav = wait_until(lambda: [b for b in d.find_elements(By.XPATH, "//button[normalize-space()='Signature']")], 10,
                     what="the Signature page in the settings")
    nav[0].click()
    wait_until(lambda: d.find_elements(By.CSS_SELECTOR, ".signature-page"), 10, what="the Signature page")
    # The stored signature is plain HTML: it opens in the visual editor.
    assert "Example Ltd" in d.find_element(By.CSS_SELECTOR, ".signature-editor").text
    window = page.main_window()
    for theme in ("light", "dark"):
        run(d, "C.prefsStore.getState().setTheme(args[0]); await new Promise(r => setTimeout(r, 400));", theme)
        page.screenshot(window, os.path.join(artifacts, f"signature_page_{theme}.png"))
    run(d, "C.prefsStore.getState().setTheme('light'); C.prefsStore.getState().closeSettings();")


def png(rgb):
    """A 2×2 PNG of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(rgb) * 2 for _ in range(2))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


PASTE = """
const [b64, type] = args;
const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
const data = new DataTransfer();
data.items.add(new File([bytes], '', { type }));  // a screenshot on the clipboard has no name
const body = document.querySelector('.compose-body');
const before = body.querySelectorAll('img').length;
body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
for (let i = 0; i < 200 && body.querySelectorAll('img').length === before; i++) await new Promise((r) => setTimeout(r, 50));
return body.querySelectorAll('img').length;
"""


def test_pasted_images_go_as_inline_parts_in_paste_order(page, dovecot, smtpd):
    d = page.driver
    # Through the Undo window, so the message goes from its Outbox row, whose parts the sent log keeps.
    set_undo(d, 5)
    red, jpeg = png((255, 0, 0)), b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9"
    compose(d, "bob@example.test", "Screenshots", "Before and after:")
    # The same picture twice, then a JPEG: three parts, numbered in the body's order.
    images = [(red, "image/png"), (red, "image/png"), (jpeg, "image/jpeg")]
    for n, (data, kind) in enumerate(images, 1):
        assert run(d, PASTE, base64.b64encode(data).decode(), kind) == n
    click_send(d)
    wait_until(lambda: delivered(smtpd, "Screenshots"), 30, what="the mail at the SMTP server")
    raw = delivered(smtpd, "Screenshots")[0]["data"]
    wait_until(lambda: b"Subject: Screenshots" in newest_message(dovecot, USER, PASSWORD, "Sent")[1], 15,
               what="the Sent copy in Dovecot")
    flags, copy = newest_message(dovecot, USER, PASSWORD, "Sent")
    assert b"\\Seen" in flags
    ids = ["img1@pelory", "img2@pelory", "img3@pelory"]
    for message in (raw, copy):
        parsed = email.message_from_bytes(message, policy=email.policy.default)
        html = parsed.get_body(("html",)).get_content()
        assert re.findall(r'<img[^>]*src="([^"]*)"', html) == ["cid:" + i for i in ids]
        assert "data:" not in html
        parts = [(p["Content-ID"], p.get_content_type(), p.get_content()) for p in parsed.walk() if p["Content-ID"]]
        assert parts == [(f"<{i}>", kind, data) for i, (data, kind) in zip(ids, images)]
    logged = wait_until(lambda: query(d, "SELECT attachments_json FROM sent_log WHERE subject = 'Screenshots'"), 10,
                        what="the sent log row")
    names = [(a["filename"], a["contentId"], a["contentType"]) for a in json.loads(logged[0]["attachments_json"])]
    assert names == [("image1.png", ids[0], "image/png"), ("image2.png", ids[1], "image/png"),
                     ("image3.jpg", ids[2], "image/jpeg")]


def draft_rows(driver):
    return query(driver, "SELECT to_addresses, subject FROM drafts WHERE subject = 'Saved by itself'")


def test_typing_then_stopping_saves_the_draft_three_seconds_later(page):
    d = page.driver
    run(d, "C.composeStore.getState().composeFromActive();")
    to = wait_until(lambda: d.find_elements(By.ID, "compose-to"), 10, what="the composer")[0]
    wait_until(lambda: d.execute_script("return !!document.querySelector('.compose-body[contenteditable=true]')"),
               10, what="the editor ready")
    # The composer puts the focus in To 30 ms after opening; typing the subject before that would land in To.
    wait_until(lambda: d.execute_script("return document.activeElement && document.activeElement.id") == "compose-to",
               5, what="the focus in To")
    d.find_element(By.CSS_SELECTOR, "input[aria-label=Subject]").send_keys("Saved by itself")
    # Times in the page's own clock: each key in To, and the first showing of the saved time.
    run(d, """
        const t = window.__autosaveTimes = {keys: [], saved: null};
        document.addEventListener('input', e => { if (e.target.id === 'compose-to') t.keys.push(performance.now()); },
                                  true);
        new MutationObserver((_, o) => {
          if (!document.querySelector('.compose-field__saved')) return;
          t.saved = performance.now();
          o.disconnect();
        }).observe(document.body, {childList: true, subtree: true});
    """)
    to.send_keys("frank@")
    time.sleep(1.5)
    to.send_keys("example.test")  # within 3 s: the save waits 3 s from here
    shown = wait_until(lambda: d.find_elements(By.CSS_SELECTOR, ".compose-field__saved"), 15, what="the saved time")
    times = d.execute_script("return window.__autosaveTimes")
    keys, saved = times["keys"], times["saved"]
    gaps = [b - a for a, b in zip(keys, keys[1:])]
    assert 1400 < max(gaps) < 3000, gaps  # the pause came while the first keys' save was still waiting
    # Not at the first key's 3 s, only 3 s after the last one.
    assert saved - keys[-1] >= 3000 - 5, (saved - keys[0], saved - keys[-1])
    assert draft_rows(d) == [{"to_addresses": "frank@example.test", "subject": "Saved by itself"}]
    text = shown[0].text
    m = re.fullmatch(r"Draft saved at (\d\d):(\d\d)(?: ([AP]M))?", text)
    assert m, text
    hour, minute = int(m[1]) % 12 if m[3] else int(m[1]), int(m[2])
    if m[3] == "PM":
        hour += 12
    now = d.execute_script("const t = new Date(); return [t.getHours(), t.getMinutes()];")
    assert (now[0] * 60 + now[1] - hour * 60 - minute) % 1440 <= 1, (text, now)
    close_with_discard(d)


def close_with_discard(driver):
    driver.find_element(By.CSS_SELECTOR, "button[aria-label=Discard]").click()
    ok = wait_until(lambda: driver.find_elements(By.XPATH, "//button[normalize-space()='OK']"), 5, what="the question")
    ok[0].click()
    wait_until(lambda: not driver.find_elements(By.ID, "compose-to"), 5, what="the composer closed")


class HitCounter(socketserver.ThreadingTCPServer):
    """Counts every connection to a loopback port and answers none, so an http or https request for the pixel is
    counted even though it fails."""
    daemon_threads = True

    def __init__(self):
        self.hits = 0

        class Count(socketserver.BaseRequestHandler):
            def handle(handler):
                self.hits += 1
        super().__init__(("127.0.0.1", 0), Count)
        self.port = self.server_address[1]
        threading.Thread(target=self.serve_forever, args=(0.1,), daemon=True).start()

    def close(self):
        self.shutdown()
        self.server_close()


@pytest.fixture(scope="module")
def tracker():
    t = HitCounter()
    yield t
    t.close()


NEWSLETTER = ("<h1>Weekly digest</h1><p>Readable newsletter text.</p>"
              '<img src="https://127.0.0.1:{port}/pixel.gif" width="1" height="1">'
              '<div style="background:url(http://127.0.0.1:{port}/bg.png)">Offers</div>'
              '<p><img src="https://127.0.0.1:{port}/hero.png" alt="Hero"></p>')

INBOX = """
const [accountId] = args;
return await L.upsertFolder({ accountId, path: 'INBOX', name: 'Inbox', delimiter: '/', specialUse: 'inbox' });
"""


def digest_thread(account_id, folder_id):
    return {"id": 41, "memberUids": [41], "unreadUids": [], "accountId": account_id, "folderId": folder_id,
            "subject": "Weekly digest", "snippet": "", "participants": ["Digest Team <digest@news.test>"],
            "messageCount": 1, "hasUnread": False, "isPinned": False, "isImportant": False, "hasAttachments": False,
            "lastMessageAt": 1751357103000, "category": "newsletters"}


def open_reply(driver, thread, html):
    """What the reader's Reply does with the message's body loaded; answers once the editor is ready."""
    run(driver, "const [t, html] = args; C.composeStore.getState().openReply(t, html, null, 'Alice');", thread, html)
    wait_until(lambda: driver.find_elements(By.ID, "compose-to"), 10, what="the composer")
    wait_until(lambda: driver.execute_script("return !!document.querySelector('.compose-body[contenteditable=true]')"),
               10, what="the editor ready")


def type_at_start(driver, text):
    driver.find_element(By.CSS_SELECTOR, ".compose-body > p").click()
    ActionChains(driver).send_keys(Keys.CONTROL + Keys.HOME).send_keys(text).perform()


def test_a_reply_fetches_nothing_from_the_quoted_mail(page, smtpd, tracker):
    d = page.driver
    set_undo(d, 0)
    thread = digest_thread(page.account_id, run(d, INBOX, page.account_id))
    thread["id"] = 42
    # Long enough to stand in the body as one folded block: it goes out whole all the same.
    items = "".join(f"<p>Item {i} of this week's long digest.</p>" for i in range(600))
    open_reply(d, thread, NEWSLETTER.format(port=tracker.port) + items)
    assert d.find_elements(By.CSS_SELECTOR, ".compose-body .folded-quote")
    type_at_start(d, "Thanks for the digest")
    time.sleep(2)
    assert tracker.hits == 0
    click_send(d)
    wait_until(lambda: [m for m in delivered(smtpd, "Re: Weekly digest") if b"Thanks for the digest" in m["data"]], 20,
               what="the reply at the SMTP server")
    mail = [m for m in delivered(smtpd, "Re: Weekly digest") if b"Thanks for the digest" in m["data"]][0]
    parsed = email.message_from_bytes(mail["data"], policy=email.policy.default)
    html = parsed.get_body(("html",)).get_content()
    assert "Readable newsletter text." in html and "Item 599 of this week" in html
    assert len(re.findall(r"Item \d+ of this week", html)) == 600
    assert "127.0.0.1" not in html
    assert "Item 599 of this week" in parsed.get_body(("plain",)).get_content()
    time.sleep(1)
    assert tracker.hits == 0
    # The counter does see a connection: the zero above is the page's doing.
    socket.create_connection(("127.0.0.1", tracker.port), 5).close()
    wait_until(lambda: tracker.hits == 1, 5, what="the counter's own check")


def test_a_reply_draft_comes_back_whole_after_ctrl_q(pelory_bin, xserver, tmp_parent, dovecot, smtpd, tracker):
    hits = tracker.hits
    app = keyring_app(pelory_bin, xserver, tmp_parent)
    try:
        app.start()
        trusted_imap_app(app, imap_config(dovecot))
        add_account(app, dovecot, smtpd)
        d = app.driver
        thread = digest_thread(app.account_id, run(d, INBOX, app.account_id))
        quote = NEWSLETTER.format(port=tracker.port)
        open_reply(d, thread, quote)
        type_at_start(d, "Count me in")
        quit_with_ctrl_q(app)
        with sqlite3.connect(app.db_path) as db:
            rows = db.execute("SELECT mode, reply_uid, reply_folder_id, to_addresses, subject, html_body FROM drafts") \
                .fetchall()
        assert len(rows) == 1
        mode, uid, folder, to, subject, html = rows[0]
        assert (mode, uid, folder, to, subject) == ("reply", 41, thread["folderId"], "digest@news.test",
                                                      "Re: Weekly digest")
        assert "Count me in" in html and "Readable newsletter text." in html and "<blockquote" in html

        # Relaunched, Reply on the same message resumes that draft, not a fresh quote.
        os.remove(app.exit_file)
        app.stop()
        app.start()
        load_page(app)
        d = app.driver
        set_undo(d, 0)
        open_reply(d, thread, quote)
        wait_until(lambda: "Count me in" in d.find_element(By.CSS_SELECTOR, ".compose-body").text, 10,
                   what="the typed text back")
        assert d.find_element(By.ID, "compose-to").get_attribute("value") == "digest@news.test"
        assert d.find_element(By.CSS_SELECTOR, "input[aria-label=Subject]").get_attribute("value") == "Re: Weekly digest"
        assert "Readable newsletter text." in d.find_element(By.CSS_SELECTOR, ".compose-body blockquote").text
        assert run(d, "return document.querySelectorAll('.compose-body p').length") > 2
        click_send(d)
        wait_until(lambda: delivered(smtpd, "Re: Weekly digest") and any(
            "Count me in" in m["data"].decode(errors="replace") for m in delivered(smtpd, "Re: Weekly digest")), 20,
                   what="the resumed reply at the SMTP server")
        mail = [m for m in delivered(smtpd, "Re: Weekly digest") if b"Count me in" in m["data"]][0]
        parsed = email.message_from_bytes(mail["data"], policy=email.policy.default)
        assert "Readable newsletter text." in parsed.get_body(("html",)).get_content()
        # The answered message is known to the sent log only; the mail carries no reply headers.
        assert parsed["In-Reply-To"] is None and parsed["References"] is None
        wait_until(lambda: query(d, "SELECT COUNT(*) AS n FROM drafts") == [{"n": 0}], 10, what="the draft gone")
        assert query(d, "SELECT mode, reply_uid FROM sent_log") == [{"mode": "reply", "reply_uid": 41}]
        assert tracker.hits == hits
    finally:
        app.stop()
