"""Adding a mail account by hand in the real app, against a real Dovecot.

The address is at a domain the page knows from its own tables, so typing it asks no server anywhere; the IMAP host is
then typed by hand to point at the loopback Dovecot. Passwords go into a gnome-keyring on the app's own bus."""

import os
import sys
import time

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import trusted_imap_app, wait_until
from test_settings import click_button, js, keyring_app_of, open_settings, running, wait_text

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers", "dovecot"))
from fixture import Dovecot  # noqa: E402

USER, PASSWORD = "ann@fastmail.com", "annpass"


@pytest.fixture(scope="module")
def dovecot():
    d = Dovecot(users=((USER, PASSWORD),))
    d.start()
    yield d
    d.stop()


@pytest.fixture
def page(pelory_bin, xserver, tmp_parent, dovecot):
    for app in running(keyring_app_of(pelory_bin, xserver, tmp_parent)):
        trusted_imap_app(app, {"host": dovecot.host, "port": dovecot.imaps_port, "username": USER,
                               "password": PASSWORD, "security": "ssl"})
        yield app


def field(d, label, scope=".setup-form"):
    """The input whose label text is label (the first such within scope)."""
    return d.find_element(By.XPATH, f"//*[contains(@class,'{scope[1:]}')]//label[normalize-space()='{label}']"
                                    "/following-sibling::*[1]")


def type_into(element, text):
    element.send_keys(Keys.CONTROL, "a")
    element.send_keys(Keys.BACKSPACE)
    element.send_keys(text)


def set_value(d, element, text):
    """Sets a field's whole text at once (one input event), as a paste does."""
    js(d, """const [el, text] = arguments;
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, text);
        el.dispatchEvent(new Event('input', {bubbles: true}));""", element, text)


def click_picker_row(d, name):
    wait_until(lambda: js(d, """const b = [...document.querySelectorAll('.setup-picker-row')]
        .find(x => x.querySelector('.setup-picker-name').textContent === arguments[0]);
        if (b) b.click();
        return Boolean(b);""", name), 10, what=f"the provider row {name!r}")


def section(d, title):
    return d.find_element(By.XPATH, f"//section[h3[normalize-space()='{title}']]")


def section_field(d, title, label):
    return section(d, title).find_element(By.XPATH, f".//label[normalize-space()='{label}']/following-sibling::*[1]")


def set_theme(d, theme):
    js(d, "window.__PELORY_TEST__.compose.prefsStore.getState().setTheme(arguments[0])", theme)
    wait_until(lambda: ("dark" in js(d, "return document.documentElement.className")) == (theme == "dark"), 5,
               what=f"the {theme} theme")
    time.sleep(0.4)  # the software renderer paints the new colours a moment later


def shoot(app, artifacts, name):
    app.screenshot(app.main_window(), os.path.join(artifacts, f"setup-{name}.png"))


def test_manual_form_tests_the_login_and_saves_the_account(page, dovecot, artifacts):
    d = page.driver
    open_settings(d)
    wait_text(d, "No mail accounts yet")
    click_button(d, "Add mail account", "document.querySelector('.setup-list-header')")
    wait_text(d, "Choose where your email is.")
    click_picker_row(d, "Other")
    wait_text(d, "Fill in IMAP for receiving, and SMTP or Resend for sending.")

    email = field(d, "Email address")
    assert d.switch_to.active_element == email
    # At once, so that no partial domain is ever looked up.
    set_value(d, email, USER)
    imap_host = section_field(d, "Incoming mail (IMAP)", "Host")
    # The address's table row fills both servers, user names and the display name.
    wait_until(lambda: imap_host.get_attribute("value") == "imap.fastmail.com", 5, what="the auto-filled IMAP host")
    assert field(d, "Display name").get_attribute("value") == "ann"
    assert section_field(d, "Incoming mail (IMAP)", "Username").get_attribute("value") == USER

    type_into(imap_host, dovecot.host)
    type_into(section_field(d, "Incoming mail (IMAP)", "Port"), str(dovecot.imaps_port))
    password = section_field(d, "Incoming mail (IMAP)", "Password")
    password.send_keys("wrong-password")
    click_button(d, "Test IMAP connection")
    result = lambda: js(d, "return document.querySelector('.setup-section .setup-test-result')?.textContent || ''")
    wait_until(lambda: result().startswith("imap: login:"), 20, what="the login refusal")

    type_into(password, PASSWORD)
    click_button(d, "Test IMAP connection")
    wait_until(lambda: result() == "Connected and authenticated.", 20, what="the login success")
    type_into(section_field(d, "Outgoing mail", "Host"), "127.0.0.1")
    section_field(d, "Outgoing mail", "Password").send_keys(PASSWORD)

    js(d, "document.querySelector('.settings-page-header').scrollIntoView()")
    for theme in ("light", "dark"):
        set_theme(d, theme)
        shoot(page, artifacts, f"form-{theme}")

    # Enter in a field submits the form.
    section_field(d, "Outgoing mail", "Password").send_keys(Keys.ENTER)
    wait_until(lambda: d.find_elements(By.CSS_SELECTOR, ".setup-row"), 20, what="the account row")
    detail = d.find_element(By.CSS_SELECTOR, ".setup-row-detail").get_attribute("textContent")
    assert detail == f"{USER} · IMAP {dovecot.host}:{dovecot.imaps_port} · SMTP 127.0.0.1:465"
    wait_until(lambda: js(d, "return window.__PELORY_TEST__.accountsStore.getState().accounts.length") == 1, 10,
               what="the accounts store to hold the new account")

    for theme in ("light", "dark"):
        set_theme(d, theme)
        shoot(page, artifacts, f"list-{theme}")
    set_theme(d, "light")


_RUN = """
const done = arguments[arguments.length - 1];
const args = Array.prototype.slice.call(arguments, 0, -1);
const L = window.__PELORY_TEST__.dataLayer;
(async () => { %s })().then(v => done({ok: v === undefined ? null : v}), e => done({error: String(e)}));
"""


def run(d, body, *args):
    r = d.execute_async_script(_RUN % body, *args)
    assert "error" not in r, r
    return r["ok"]


def row_state(d):
    return js(d, """const r = document.querySelector('.setup-row');
        if (!r) return null;
        return {tag: r.querySelector('.setup-tag')?.textContent || null,
                opacity: getComputedStyle(r.querySelector('.avatar')).opacity,
                buttons: [...r.querySelectorAll('button')].map(b => b.getAttribute('aria-label'))};""")


def test_pause_resume_and_remove_with_mail_kept_only_here(page, dovecot):
    d = page.driver
    run(d, """
        const [user, host, port] = args;
        const id = await L.insertAccount({email: user, displayName: 'Ann', color: '',
            imap: {host, port, security: 'ssl', username: user, password: 'annpass'}, sendingMode: 'smtp',
            smtp: {host, port: 465, security: 'ssl', username: user, password: 'annpass'}, signatureHtml: ''});
        const fields = {accountId: id, mode: 'new', replyUid: null, replyFolderId: null, to: 'x@example.test',
            cc: '', bcc: '', subject: 's', htmlBody: '', textBody: '', fromAddress: ''};
        await L.insertDraft(fields);
        const queued = await L.insertDraft(fields);
        await L.insertScheduledSend({accountId: id, payloadJson: '{}', mode: 'new', replyUid: null, draftId: queued,
            scheduledAt: Date.now() + 3600000});
    """, USER, dovecot.host, dovecot.imaps_port)
    open_settings(d)
    wait_until(lambda: row_state(d), 10, what="the account row")
    assert row_state(d) == {"tag": None, "opacity": "1",
                            "buttons": ["Pause account", "Edit account", "Remove account"]}

    click_button(d, "Pause account")
    wait_until(lambda: row_state(d)["tag"] == "Paused", 10, what="the Paused tag")
    assert row_state(d)["opacity"] == "0.35"
    click_button(d, "Resume account")
    wait_until(lambda: row_state(d) == {"tag": None, "opacity": "1",
                                        "buttons": ["Pause account", "Edit account", "Remove account"]}, 10,
               what="the resumed row")

    click_button(d, "Remove account")
    wait_text(d, "Delete this account from Pelory? Remote mailbox is untouched. It also deletes 1 message waiting in "
                 "the Outbox and 1 draft, kept only on this computer.")
    click_button(d, "No")
    wait_until(lambda: not js(d, "return document.querySelector('[role=alertdialog]')"), 5, what="the dialog to close")
    assert row_state(d) is not None

    # The dialog opens on No, and Enter answers with the focused button.
    click_button(d, "Remove account")
    wait_until(lambda: js(d, "return document.activeElement?.textContent") == "No", 10, what="No to have the focus")
    ActionChains(d).send_keys(Keys.ENTER).perform()
    wait_until(lambda: not js(d, "return document.querySelector('[role=alertdialog]')"), 5, what="the dialog to close")
    assert run(d, "return (await L.listAccounts()).length") == 1

    click_button(d, "Remove account")
    # The dialog opens once the local mail is counted.
    wait_until(lambda: js(d, "return document.querySelector('[role=alertdialog]')"), 10, what="the dialog")
    click_button(d, "Yes", "document.querySelector('[role=alertdialog]')")
    wait_text(d, "No mail accounts yet")
    assert run(d, "return (await L.listAccounts()).length") == 0


def test_picker_and_app_password_steps_light_and_dark(page, artifacts):
    d = page.driver
    open_settings(d)
    wait_text(d, "No mail accounts yet")
    for theme in ("light", "dark"):
        set_theme(d, theme)
        click_button(d, "Add mail account", "document.querySelector('.setup-list-header')")
        wait_text(d, "Choose where your email is.")
        assert js(d, "return document.activeElement.querySelector('.setup-picker-name')?.textContent") == "Google"
        shoot(page, artifacts, f"picker-{theme}")
        click_picker_row(d, "Yahoo")
        wait_text(d, "Yahoo needs an app password: a separate password made just for Pelory.")
        assert js(d, "return [...document.querySelectorAll('.setup-steps li')].map(li => li.textContent)") == [
            "Sign in to the Account Security page of your Yahoo account.",
            "Under External connections, choose Create app password and name it Pelory.",
            "Paste it below."]
        shoot(page, artifacts, f"yahoo-{theme}")
        click_button(d, "Back")
        click_button(d, "Cancel")
        wait_text(d, "No mail accounts yet")
    set_theme(d, "light")


def test_sidebar_checkboxes_act_before_any_save(page, dovecot):
    d = page.driver
    account_id = run(d, """
        const [user, host, port] = args;
        return await L.insertAccount({email: user, displayName: 'Ann', color: '',
            imap: {host, port, security: 'ssl', username: user, password: 'annpass'}, sendingMode: 'smtp',
            smtp: {host, port: 465, security: 'ssl', username: user, password: 'annpass'}, signatureHtml: '',
            identities: [{email: 'sales@fastmail.com', displayName: 'Sales'}]});
    """, USER, dovecot.host, dovecot.imaps_port)
    js(d, "window.__PELORY_TEST__.accountsStore.getState().loadAccounts()")
    slots = lambda: js(d, "return [...document.querySelectorAll('.sidebar-entry')].map(e => e.dataset.slot)")
    sales = f"{account_id}:sales@fastmail.com"
    wait_until(lambda: str(account_id) in slots(), 10, what="the account's sidebar entry")
    assert sales not in slots()

    def edit_and_click(label):
        open_settings(d)
        wait_until(lambda: row_state(d), 10, what="the account row")
        click_button(d, "Edit account")
        wait_text(d, "Each address can have its own entry, with its own Inbox and Sent. Nothing changes on the server.")
        box = lambda: d.find_element(By.XPATH, f"//label[contains(@class,'setup-check')][span[normalize-space()='{label}']]"
                                               "/input")
        before = box().is_selected()
        box().click()
        wait_until(lambda: box().is_selected() != before, 5, what=f"the box {label!r} to change")
        # Leaving without saving keeps what the box did.
        click_button(d, "Cancel")
        js(d, "window.__PELORY_TEST__.settings.closeSettings()")

    edit_and_click("Show each address as its own account")
    wait_until(lambda: sales in slots(), 10, what="the address's own sidebar entry")
    edit_and_click("sales@fastmail.com")
    wait_until(lambda: str(account_id) in slots() and sales not in slots(), 10, what="the address's entry to be hidden")
    stored = run(d, "return JSON.parse(await L.getSetting('address_views'))")
    assert stored["split"] == [account_id] and stored["hidden"] == {str(account_id): ["sales@fastmail.com"]}
