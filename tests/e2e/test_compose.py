"""Writing and sending mail in the real app: the composer, the Undo window, the Outbox while the SMTP server cannot
be reached, and a draft that outlives Ctrl+Q. Dovecot and aiosmtpd run on 127.0.0.1; the account is written
through the page's data layer (`window.__PELORY_TEST__`) and the page reloaded, as a user's start-up loads it.

Like test_imap.py these need a build that trusts the test CA (-DPELORY_TEST_SETTINGS=ON); other builds skip.
"""

import email
import email.policy
import os
import sqlite3
import sys
import time

import pytest
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import harness
from harness import free_port, run_in_page, smtp_fixture_module, trusted_imap_app, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers", "dovecot"))
from fixture import Dovecot  # noqa: E402

smtp_fixture = smtp_fixture_module()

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


@pytest.fixture(scope="module")
def dovecot():
    d = Dovecot()
    d.start()
    try:
        yield d
    finally:
        d.stop()


@pytest.fixture(scope="module")
def smtpd():
    s = smtp_fixture.SmtpServer()
    s.start()
    try:
        yield s
    finally:
        s.stop()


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
    assert query(d, "SELECT imap_appended, subject FROM sent_log") == [{"imap_appended": 1, "subject": "Quarterly plan"}]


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


def draft_after_quit(app, dovecot, smtpd):
    trusted_imap_app(app, imap_config(dovecot))
    add_account(app, dovecot, smtpd)
    d = app.driver
    compose(d, "erin@example.test", "Typed just before quitting", "Do not lose me")
    # At once, long before the 3 s autosave: the quit waits for the composer's save.
    try:
        ActionChains(d).key_down(Keys.CONTROL).send_keys("q").key_up(Keys.CONTROL).perform()
    except WebDriverException:
        pass  # the app may be gone before the driver has answered the key
    assert app.exit_code(20) == 0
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
