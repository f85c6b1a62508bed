"""The sidebar in the real app against a real Dovecot with several users.

Accounts are written through the page's data layer (`window.__PELORY_TEST__`), their passwords into the keyring on
the app's own bus; the page is then reloaded so that start-up loads them as it does for a user. Everything else goes
through the sidebar as a user works it: clicks, the keyboard, the folder and colour menus, the delete dialog. HTML5
drag and drop is driven by synthetic drag events (WebDriver's drag is unreliable in WebKit).
"""

import os
import sqlite3
import subprocess
import sys
import time

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import harness
from harness import trusted_imap_app, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers", "dovecot"))
from fixture import Dovecot, make_message  # noqa: E402

USERS = (("alice@example.test", "alicepass"), ("bob@example.test", "bobpass"), ("carol@example.test", "carolpass"),
         ("dave@example.test", "davepass"))

run = harness.page_run


def imap_config(d, user, password):
    return {"host": d.host, "port": d.imaps_port, "username": user, "password": password, "security": "ssl"}


def account_input(d, user, password, name, identities=()):
    return {
        "email": user, "displayName": name, "color": "",
        "imap": dict(imap_config(d, user, password)),
        "sendingMode": "smtp",
        "smtp": {"host": "127.0.0.1", "port": 465, "security": "ssl", "username": user, "password": password},
        "signatureHtml": "",
        "identities": [{"email": e} for e in identities],
    }


@pytest.fixture(scope="module")
def dovecot():
    d = Dovecot(users=USERS)
    d.start()
    try:
        now = int(time.time())

        def mails(specs):
            # (to, seen) pairs, one minute apart
            for i, (to, seen) in enumerate(specs):
                yield make_message(subject="m%d" % i, to=to), (["\\Seen"] if seen else []), now - 60 * (len(specs) - i)

        d.seed("alice@example.test", "INBOX", mails([("alice@example.test", i % 2 == 0) for i in range(7)]))
        d.seed("alice@example.test", "Projects", mails([("alice@example.test", False)]))
        d.seed("alice@example.test", "Projects/2024", mails([("alice@example.test", False), ("alice@example.test", True)]))
        d.seed("bob@example.test", "INBOX", mails([("bob@example.test", False), ("bob@example.test", False)]))
        d.seed("dave@example.test", "INBOX", mails([("dave@example.test", False)]))
        d.seed("carol@example.test", "INBOX", mails([
            ("Sales <sales@example.test>", False), ("sales@example.test", False), ("info@example.test", False),
            ("carol@example.test", False), ("sales@example.test", True)]))
        yield d
    finally:
        d.stop()


def secrets_owned(env):
    r = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                        "org.freedesktop.secrets"], env=env, capture_output=True, text=True, timeout=10)
    return "true" in r.stdout


def start_keyring(app):
    """An unlocked login keyring on the app's own session bus (nothing when one is there already)."""
    if secrets_owned(app.env):
        return
    subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input=b"e2e-keyring", env=app.env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20, check=True)
    wait_until(lambda: secrets_owned(app.env), 10, what="the keyring on the app's bus")


@pytest.fixture(scope="module")
def page(shared_app, dovecot):
    app = trusted_imap_app(shared_app, imap_config(dovecot, *USERS[0]))
    start_keyring(app)
    d = app.driver
    wait_until(lambda: d.execute_script("return typeof window.__PELORY_TEST__") == "object", 10,
               what="window.__PELORY_TEST__")
    ids = run(d, """
        const [inputs] = args;
        const ids = [];
        for (const input of inputs) ids.push(await L.insertAccount(input));
        await L.setSetting('address_views', JSON.stringify({split: [ids[2]]}));
        await L.markAccountPaused(ids[3], true);
        return ids;
    """, [account_input(dovecot, *USERS[0], "Alice"), account_input(dovecot, *USERS[1], "Bob"),
          account_input(dovecot, *USERS[2], "Carol", ["sales@example.test", "info@example.test"]),
          account_input(dovecot, *USERS[3], "Dave")])
    app.ids = dict(zip(("alice", "bob", "carol", "dave"), ids))
    reload(app)
    return app


def reload(app):
    harness.reload_page(app)
    wait_until(lambda: app.driver.find_elements(By.CSS_SELECTOR, ".sidebar-entry"), 15, what="sidebar entries")


def store(driver, expression):
    return driver.execute_script("const s = window.__PELORY_TEST__.accountsStore.getState(); return " + expression)


def entry(driver, slot):
    return driver.find_element(By.CSS_SELECTOR, f'.sidebar-entry[data-slot="{slot}"]')


def folder_row(driver, path):
    return driver.find_element(By.CSS_SELECTOR, f'.sidebar-row[data-folder-path="{path}"]')


def badge_text(element):
    found = element.find_elements(By.CSS_SELECTOR, ".unread-badge")
    return found[0].text if found else None


def toast_texts(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('[role=status], [role=alert]')].map(e => e.textContent)")


def wait_toast(driver, text, timeout=15):
    try:
        return wait_until(lambda: any(text in t for t in toast_texts(driver)), timeout, what=f"the toast {text!r}")
    except TimeoutError:
        raise AssertionError(f"no toast {text!r}; shown: {toast_texts(driver)}") from None


def mailboxes(dovecot, user):
    return sorted(dovecot.doveadm("mailbox", "list", "-u", user).split())


def unseen(dovecot, user, folder):
    return int(dovecot.doveadm("mailbox", "status", "-u", user, "unseen", folder).strip().split("=", 1)[1])


def open_entry(app, slot):
    entry(app.driver, slot).click()
    wait_until(lambda: store(app.driver, "String(s.activeAccountId)") == slot.split(":")[0], 10, what="the entry open")


def test_inbox_selected_with_the_servers_unseen_counts(page, dovecot):
    d = page.driver
    alice = str(page.ids["alice"])
    wait_until(lambda: store(d, "s.folders.some(f => f.accountId === %s && f.id > 0)" % alice), 20,
               what="alice's listed folders")
    assert store(d, "s.folders.find(f => f.id === s.activeFolderId).path") == "INBOX"
    assert store(d, "s.activeAccountId") == page.ids["alice"]
    inbox = unseen(dovecot, "alice@example.test", "INBOX")
    assert inbox == 3
    wait_until(lambda: badge_text(folder_row(d, "INBOX")) == str(inbox), 20, what="the inbox badge")
    wait_until(lambda: badge_text(entry(d, alice)) == str(inbox), 10, what="alice's entry badge")
    wait_until(lambda: badge_text(entry(d, str(page.ids["bob"]))) == str(unseen(dovecot, "bob@example.test", "INBOX")),
               20, what="bob's entry badge")
    # The tree: Projects with its child 2024, each with its own count.
    # Each folder's count arrives on its own; wait for both rather than assume they came with the inbox's.
    wait_until(lambda: badge_text(folder_row(d, "Projects")) == "1", 20, what="the Projects badge")
    child = str(unseen(dovecot, "alice@example.test", "Projects/2024"))
    wait_until(lambda: badge_text(folder_row(d, "Projects/2024")) == child, 20, what="the Projects/2024 badge")
    active = d.find_element(By.CSS_SELECTOR, ".sidebar-row.is-active")
    assert active.get_attribute("data-folder-path") == "INBOX"


def test_create_rename_delete_with_toasts_and_the_servers_list(page, dovecot):
    d = page.driver
    user = "alice@example.test"
    open_entry(page, str(page.ids["alice"]))
    d.find_element(By.XPATH, "//button[.//span[text()='New folder']]").click()
    field = d.find_element(By.CSS_SELECTOR, "input[placeholder='Folder name']")
    assert d.switch_to.active_element == field
    field.send_keys("Receipts", Keys.ENTER)
    wait_toast(d, "Folder Receipts created")
    assert "Receipts" in mailboxes(dovecot, user)
    wait_until(lambda: d.find_elements(By.CSS_SELECTOR, '.sidebar-row[data-folder-path="Receipts"]'), 10,
               what="the new row")

    ActionChains(d).context_click(folder_row(d, "Receipts")).perform()
    d.find_element(By.XPATH, "//*[@role='menuitem'][contains(., 'Rename')]").click()
    field = d.switch_to.active_element
    assert field.get_attribute("value") == "Receipts"
    # The field starts with its text selected: typing replaces it.
    assert d.execute_script("const f = document.activeElement; return [f.selectionStart, f.selectionEnd]") == [0, 8]
    # Typed as keys at the focus (lower case: WebKit's driver drops Shift in a key sequence).
    ActionChains(d).send_keys("ledger", Keys.ENTER).perform()
    wait_toast(d, "Renamed to ledger")
    assert "ledger" in mailboxes(dovecot, user) and "Receipts" not in mailboxes(dovecot, user)

    wait_until(lambda: d.find_elements(By.CSS_SELECTOR, '.sidebar-row[data-folder-path="ledger"]'), 10, what="ledger")
    ActionChains(d).context_click(folder_row(d, "ledger")).perform()
    d.find_element(By.XPATH, "//*[@role='menuitem'][contains(., 'Delete')]").click()
    dialog = d.find_element(By.CSS_SELECTOR, "[role=alertdialog]")
    assert "Delete ledger?" in dialog.text
    assert 'All messages inside "ledger" will be removed. This cannot be undone.' in dialog.text
    dialog.find_element(By.XPATH, ".//button[text()='Delete']").click()
    wait_toast(d, "Deleted ledger")
    assert "ledger" not in mailboxes(dovecot, user)
    wait_until(lambda: not d.find_elements(By.CSS_SELECTOR, '.sidebar-row[data-folder-path="ledger"]'), 10,
               what="the row gone")

    # Removed meanwhile by another client: the delete still ends cleanly.
    dovecot.doveadm("mailbox", "create", "-u", user, "Stale")
    run(d, "await S.getState().loadFoldersFor(args[0]);", page.ids["alice"])
    wait_until(lambda: d.find_elements(By.CSS_SELECTOR, '.sidebar-row[data-folder-path="Stale"]'), 10, what="Stale")
    dovecot.doveadm("mailbox", "delete", "-u", user, "Stale")
    ActionChains(d).context_click(folder_row(d, "Stale")).perform()
    d.find_element(By.XPATH, "//*[@role='menuitem'][contains(., 'Delete')]").click()
    d.find_element(By.CSS_SELECTOR, "[role=alertdialog]").find_element(By.XPATH, ".//button[text()='Delete']").click()
    wait_toast(d, "Deleted Stale")
    assert not any("Delete failed" in t for t in toast_texts(d))


def test_a_paused_account_never_logs_in_and_resuming_lists_it(page, dovecot):
    d = page.driver
    dave = page.ids["dave"]
    wait_until(lambda: store(d, "s.folders.some(f => f.accountId === %d && f.id > 0)" % page.ids["bob"]), 20,
               what="the other accounts listed")
    time.sleep(1.5)
    assert "user=<dave@example.test>" not in dovecot.log()
    assert store(d, "s.folders.filter(f => f.accountId === %d).every(f => f.id < 0)" % dave)
    run(d, "await S.getState().setAccountPaused(args[0], false);", dave)
    wait_until(lambda: "user=<dave@example.test>" in dovecot.log(), 20, what="dave's login after resume")
    wait_until(lambda: store(d, "s.folders.some(f => f.accountId === %d && f.id > 0)" % dave), 20,
               what="dave's listed folders")
    wait_until(lambda: badge_text(entry(d, str(dave))) == "1", 20, what="dave's count")


def test_alt_down_moves_an_entry_and_the_order_survives_a_reload(page):
    d = page.driver
    alice, bob = str(page.ids["alice"]), str(page.ids["bob"])
    slots = lambda: [e.get_attribute("data-slot") for e in d.find_elements(By.CSS_SELECTOR, ".sidebar-entries .sidebar-entry")]
    assert slots().index(alice) < slots().index(bob)
    d.execute_script("arguments[0].focus()", entry(d, alice))
    ActionChains(d).key_down(Keys.ALT).send_keys(Keys.ARROW_DOWN).key_up(Keys.ALT).perform()
    wait_until(lambda: slots().index(alice) == slots().index(bob) + 1, 10, what="alice below bob")
    assert d.switch_to.active_element.get_attribute("data-slot") == alice
    def stored_order():
        with sqlite3.connect(f"file:{page.db_path}?mode=ro", uri=True) as db:
            return [r[0] for r in db.execute("SELECT id FROM accounts ORDER BY sort_order, id")]
    # The new order is written after the move is drawn.
    wait_until(lambda: (lambda o: o.index(int(bob)) < o.index(int(alice)))(stored_order()), 20, what="the order stored")
    reload(page)
    assert slots().index(alice) == slots().index(bob) + 1

    # A drop of bob's row on alice's puts it back below.
    d.execute_script("""
        const [from, to] = arguments;
        const dt = new DataTransfer();
        from.dispatchEvent(new DragEvent('dragstart', {bubbles: true, dataTransfer: dt}));
        to.dispatchEvent(new DragEvent('dragover', {bubbles: true, cancelable: true, dataTransfer: dt}));
    """, entry(d, bob), entry(d, alice))
    assert "drop-below" in entry(d, alice).get_attribute("class")
    d.execute_script("""
        const [from, to] = arguments;
        const dt = new DataTransfer();
        to.dispatchEvent(new DragEvent('drop', {bubbles: true, cancelable: true, dataTransfer: dt}));
        from.dispatchEvent(new DragEvent('dragend', {bubbles: true, dataTransfer: dt}));
    """, entry(d, bob), entry(d, alice))
    wait_until(lambda: slots().index(bob) == slots().index(alice) + 1, 10, what="bob below alice")


def test_the_context_menu_key_opens_the_colour_menu_once_and_a_pick_persists(page):
    d = page.driver
    bob = str(page.ids["bob"])
    d.execute_script("""
        const row = arguments[0];
        row.focus();
        row.dispatchEvent(new KeyboardEvent('keydown', {key: 'ContextMenu', bubbles: true, cancelable: true}));
        row.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 5, clientY: 5}));
    """, entry(d, bob))
    menus = d.find_elements(By.CSS_SELECTOR, ".colour-menu")
    assert len(menus) == 1
    box, row = menus[0].rect, entry(d, bob).rect
    # Below the row, 8 px in (pulled up only as far as the window's edge needs), never at the pointer.
    assert abs(box["x"] - (row["x"] + 8)) <= 1 and row["y"] < box["y"] <= row["y"] + row["height"] + 2
    assert d.switch_to.active_element.get_attribute("data-colour")
    ActionChains(d).send_keys(Keys.ESCAPE).perform()
    wait_until(lambda: not d.find_elements(By.CSS_SELECTOR, ".colour-menu"), 5, what="the menu closed")
    assert d.switch_to.active_element.get_attribute("data-slot") == bob

    ActionChains(d).key_down(Keys.SHIFT).send_keys(Keys.F10).key_up(Keys.SHIFT).perform()
    swatch = wait_until(lambda: d.find_elements(By.CSS_SELECTOR, ".colour-menu [data-colour]"), 5, what="swatches")[2]
    colour = swatch.get_attribute("data-colour")
    swatch.click()
    wait_until(lambda: store(d, "s.accounts.find(a => a.id === %s).color" % bob) == colour, 10, what="the colour")
    with sqlite3.connect(f"file:{page.db_path}?mode=ro", uri=True) as db:
        assert db.execute("SELECT color FROM accounts WHERE id = ?", (int(bob),)).fetchone()[0].upper() == colour


def test_split_entries_show_per_address_counts(page):
    d = page.driver
    carol = page.ids["carol"]
    wait_until(lambda: badge_text(entry(d, f"{carol}:sales@example.test")) == "2", 30, what="sales' count")
    assert badge_text(entry(d, f"{carol}:info@example.test")) == "1"
    assert badge_text(entry(d, str(carol))) == "1"
    open_entry(page, f"{carol}:sales@example.test")
    assert store(d, "s.activeAddress") == "sales@example.test"
    wait_until(lambda: badge_text(folder_row(d, "INBOX")) == "2", 10, what="the inbox badge of the entry")
    # An address entry shows only its inbox and Sent: no Starred row, no folder section.
    assert not d.find_elements(By.XPATH, "//button[.//span[text()='Starred']]")
    assert not d.find_elements(By.XPATH, "//button[.//span[text()='New folder']]")


@pytest.mark.parametrize("theme", ["light", "dark"])
def test_screenshots(page, artifacts, theme):
    d = page.driver
    run(d, "await L.setSetting('theme', args[0]);", theme)
    reload(page)
    open_entry(page, str(page.ids["alice"]))
    wait_until(lambda: badge_text(folder_row(d, "Projects/2024")) is not None, 20, what="the tree's counts")
    window = page.main_window()
    page.screenshot(window, os.path.join(artifacts, f"sidebar-{theme}.png"))
    toggle = d.find_element(By.CSS_SELECTOR, "button[aria-label='Toggle sidebar']")
    toggle.click()
    wait_until(lambda: d.find_elements(By.CSS_SELECTOR, ".sidebar.is-collapsed"), 5, what="the collapsed sidebar")
    page.screenshot(window, os.path.join(artifacts, f"sidebar-collapsed-{theme}.png"))
    d.find_element(By.CSS_SELECTOR, "button[aria-label='Toggle sidebar']").click()
