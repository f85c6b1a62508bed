"""The Pelory account and the account sync in the real app, against the cloud fake on the loopback origin that a
test build compiles in (scripts/test sets it; the port is CLOUD_PORT below).

Sign-in by e-mail code through the settings section, the error texts, the code field, a remote rename shown on the
Accounts page, the one PUT after a local edit, the deletion items, sign-out and the question before a sign-in as
another user."""

import json
import os
import ssl
import subprocess
import sys
import urllib.error
import urllib.request

import pytest
from selenium.webdriver.common.by import By

from harness import invoke, reload_page, wait_until
from test_settings import body_text, click_button, js, keyring_app_of, open_settings, running, wait_text
from test_setup import run, set_theme, set_value

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TLS = os.path.join(REPO, "tests", "fixtures", "tls")
CLOUD_PORT = 47631
ORIGIN = f"https://127.0.0.1:{CLOUD_PORT}"
ME = "ann@example.test"


@pytest.fixture
def cloud():
    """A fresh fake per test, on the origin the app was built with."""
    proc = subprocess.Popen([sys.executable, os.path.join(REPO, "tests", "integration", "cloud", "fake_cloud.py"),
                             "--port", str(CLOUD_PORT), "--cert", os.path.join(TLS, "server.crt"),
                             "--key", os.path.join(TLS, "server.key")])

    def up():
        try:
            call("GET", "/v1/info")
            return True
        except OSError:
            return False
    try:
        wait_until(up, 20, what="the cloud fake")
        yield
    finally:
        proc.terminate()
        proc.wait(10)


_CTX = ssl.create_default_context(cafile=os.path.join(TLS, "ca.crt"))


def call(method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(ORIGIN + path, data=data, method=method, headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, context=_CTX, timeout=10) as r:
            raw = r.read()
    except urllib.error.HTTPError as e:
        raw = e.read()
    return json.loads(raw) if raw else None


def puts(email=ME):
    return call("GET", f"/test/puts?email={email}")["puts"]


def sent_items(email=ME):
    return [item for p in puts(email) for item in p]


@pytest.fixture
def page(pelory_bin, xserver, tmp_parent, cloud):
    for app in running(keyring_app_of(pelory_bin, xserver, tmp_parent)):
        answer = invoke(app.driver, "cloud_request", {"method": "GET", "path": "/v1/info", "body": None, "auth": False})
        if answer.get("error") == "offline":
            pytest.skip(f"this build's cloud origin is not {ORIGIN} (scripts/test builds with "
                        f"-DPELORY_CLOUD_ORIGIN={ORIGIN})")
        yield app


def cloud_run(d, body, *args):
    return run(d, "const C = window.__PELORY_TEST__.cloud.cloudStore;\n" + body, *args)


def add_account(d, email, name="Ann", oauth=None):
    return run(d, """
        const [email, name, oauth] = args;
        return await L.insertAccount({email, displayName: name, color: '',
            imap: {host: 'imap.example.test', port: 993, security: 'ssl', username: email, password: 'pw'},
            sendingMode: 'smtp',
            smtp: {host: 'smtp.example.test', port: 465, security: 'ssl', username: email, password: 'pw'},
            signatureHtml: '', oauth: oauth ? {provider: oauth} : null});
    """, email, name, oauth)


def sign_in_by_hooks(d, email=ME):
    """The e-mail sign-in through the store itself, then its first full run."""
    cloud_run(d, "await C.getState().startEmail(args[0]);", email)
    code = call("GET", f"/test/code?email={email}")["code"]
    cloud_run(d, "await C.getState().finishEmail(args[0], args[1]); await C.getState().waitForSync();", email, code)
    wait_until(lambda: cloud_run(d, "const s = C.getState(); return Boolean(s.user && s.user.sync && !s.syncing);"),
               20, what="the signed-in user with sync on")


def pending(d):
    return cloud_run(d, "return C.getState().runner().snapshot().pending;")


def open_cloud_section(d):
    open_settings(d, "cloud")


def field(d, label):
    return d.find_element(By.XPATH, f"//label[normalize-space()='{label}']/following-sibling::input[1]")


def button_enabled(d, label):
    return js(d, """return [...document.querySelectorAll('.cloud-panel button')]
        .some(b => b.textContent.trim() === arguments[0] && !b.disabled);""", label)


def alert_text(d):
    return js(d, "return [...document.querySelectorAll('.cloud-panel [role=alert]')].map(e => e.textContent).join('|')")


def shoot(app, artifacts, name):
    js(app.driver, "document.querySelector('.settings-page-header')?.scrollIntoView()")
    for theme in ("light", "dark"):
        set_theme(app.driver, theme)
        app.screenshot(app.main_window(), os.path.join(artifacts, f"cloud-{name}-{theme}.png"))
    set_theme(app.driver, "light")


def test_email_code_sign_in_with_a_wrong_code_first(page, artifacts):
    d = page.driver
    assert js(d, "return typeof crypto.subtle?.digest") == "function"
    open_cloud_section(d)
    wait_text(d, "Continue with email")
    assert "Continue with Apple" in body_text(d) and "Continue with Google" in body_text(d)
    shoot(page, artifacts, "choices")

    click_button(d, "Continue with email")
    email = field(d, "Email")
    wait_until(lambda: d.switch_to.active_element == email, 5, what="the focused e-mail field")
    email.send_keys("ann")
    assert not button_enabled(d, "Send code")
    email.send_keys("@example.test")
    wait_until(lambda: button_enabled(d, "Send code"), 5, what="Send code enabled")
    click_button(d, "Send code")
    wait_text(d, f"Enter the code sent to {ME}. It works for 10 minutes.")
    code = field(d, "Code")
    code.send_keys("1a2 b-3")
    assert code.get_attribute("value") == "123"
    assert not button_enabled(d, "Sign in")
    shoot(page, artifacts, "code")

    right = call("GET", f"/test/code?email={ME}")["code"]
    wrong = "000000" if right != "000000" else "111111"
    set_value(d, code, wrong)
    click_button(d, "Sign in")
    wait_until(lambda: alert_text(d) == "That code is not right, or it has expired.", 15, what="the wrong-code line")

    set_value(d, code, right)
    click_button(d, "Sign in")
    wait_text(d, "Signed in to Pelory", 20)
    wait_text(d, f"{ME} with email")
    wait_text(d, "Last synced at ", 20)
    shoot(page, artifacts, "signed-in")


def test_too_many_tries(page):
    d = page.driver
    call("POST", "/test/throttle", {"on": True})
    open_cloud_section(d)
    click_button(d, "Continue with email")
    field(d, "Email").send_keys(ME)
    click_button(d, "Send code")
    wait_until(lambda: alert_text(d) == "Too many tries. Wait a few minutes and try again.", 15, what="the 429 line")


def test_remote_rename_shows_and_a_local_edit_sends_one_put(page):
    d = page.driver
    add_account(d, "bob@example.test", "Bob")
    sign_in_by_hooks(d)
    sent = [i for i in sent_items() if i["key"] == "bob@example.test"]
    assert sent and sent[-1]["entry"]["displayName"] == "Bob"

    open_settings(d, "accounts")
    wait_text(d, "Bob")
    entry = dict(sent[-1]["entry"], displayName="Robert")
    call("POST", "/test/inject", {"email": ME, "item": {"key": "bob@example.test", "entry": entry}})
    cloud_run(d, "await C.getState().sync();")
    wait_text(d, "Robert", 20)
    assert run(d, "return (await L.listAccounts()).map(a => a.display_name)") == ["Robert"]

    before = len(puts())
    run(d, """const [row] = await L.listAccounts();
        await L.updateAccountColors(row.id, {color: '#D93A3F'});""")
    wait_until(lambda: len(puts()) == before + 1, 20, what="the PUT of the local edit")
    wait_until(lambda: pending(d) == [] and not cloud_run(d, "return C.getState().syncing;"), 20, what="an idle sync")
    [items] = puts()[before:]
    assert [(i["key"], i["entry"]["color"]) for i in items] == [("bob@example.test", "#D93A3F")]


def test_deletions_go_out_only_for_accounts_the_service_held(page):
    d = page.driver
    add_account(d, "held@example.test", "Held")
    sign_in_by_hooks(d)
    before = len(puts())
    run(d, """const rows = await L.listAccounts();
        await L.deleteAccountRow(rows.find(r => r.email === 'held@example.test').id);""")
    wait_until(lambda: len(puts()) == before + 1, 20, what="the deletion's PUT")
    assert puts()[before] == [{"key": "held@example.test", "deleted": True}]

    # Added and removed again before any run: the service never held it, so nothing is sent for it.
    run(d, """const id = await L.insertAccount({email: 'brief@example.test', displayName: 'Brief', color: '',
            imap: {host: 'imap.example.test', port: 993, security: 'ssl', username: 'brief@example.test', password: 'pw'},
            sendingMode: 'smtp', smtp: null, signatureHtml: ''});
        await L.deleteAccountRow(id);""")
    wait_until(lambda: pending(d) == [] and not cloud_run(d, "return C.getState().syncing;"), 20,
               what="the pending set to empty")
    assert all(i["key"] != "brief@example.test" for i in sent_items())


def dialog_text(d):
    return js(d, "return document.querySelector('[role=alertdialog]')?.innerText || ''")


def test_sign_out_names_the_microsoft_account_and_takes_the_accounts(page):
    d = page.driver
    add_account(d, "pat@example.test", "Pat")
    sign_in_by_hooks(d)
    add_account(d, "ms@outlook.test", "Work", oauth="microsoft")
    open_cloud_section(d)
    click_button(d, "Sign out", "document.querySelector('.cloud-section')")
    wait_until(lambda: "Sign out of Pelory?" in dialog_text(d), 10, what="the sign-out question")
    assert ("Your mail accounts leave this computer. Your Pelory account keeps them, and they come back when you "
            "sign in. Your Microsoft account does not travel with it, so you add it again.") in dialog_text(d)
    js(d, "window.__beforeSignOut = true")
    click_button(d, "Sign out", "document.querySelector('[role=alertdialog]')")
    # The page reloads: the section shows the sign-in choices, and no account is left.
    wait_until(lambda: js(d, "return !window.__beforeSignOut && Boolean(window.__PELORY_TEST__?.settings)"), 30,
               what="the page to reload")
    assert run(d, "return (await L.listAccounts()).length") == 0
    open_cloud_section(d)
    wait_text(d, "Continue with email", 20)


def test_another_user_is_asked_first_and_no_keeps_everything(page):
    d = page.driver
    run(d, "await L.setSetting('cloud.lastUser', 'e-someone@example.test');")
    account_id = add_account(d, "kim@example.test", "Kim")
    run(d, """await L.insertScheduledSend({accountId: args[0], payloadJson: '{}', mode: 'new', replyUid: null,
        draftId: null, scheduledAt: Date.now() + 3600000});""", account_id)
    reload_page(page)  # the store reads the last user once, as the page starts
    open_cloud_section(d)
    click_button(d, "Continue with email")
    field(d, "Email").send_keys(ME)
    click_button(d, "Send code")
    wait_text(d, "Enter the code")
    set_value(d, field(d, "Code"), call("GET", f"/test/code?email={ME}")["code"])
    click_button(d, "Sign in")
    wait_until(lambda: "Sign in as a different Pelory user?" in dialog_text(d), 15, what="the question")
    assert (f"The mail accounts on this computer came from another Pelory account. Signing in as {ME} removes them "
            "from this computer. It also deletes 1 message waiting in the Outbox, kept only on this computer."
            ) in dialog_text(d)
    click_button(d, "Cancel", "document.querySelector('[role=alertdialog]')")
    wait_until(lambda: not dialog_text(d), 5, what="the question to close")
    wait_until(lambda: button_enabled(d, "Sign in"), 10, what="the code step again")
    assert alert_text(d) == ""
    assert run(d, "return (await L.listAccounts()).map(a => a.email)") == ["kim@example.test"]
    assert run(d, "return (await L.listScheduledSends()).length") == 1
    assert cloud_run(d, "return C.getState().user;") is None
