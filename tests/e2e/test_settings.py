"""The settings overlay, the update check and the accounts backup in the real app.

The maker's site is a loopback stand-in (releases_stand_in.py) on the origin a test-settings build compiles in; the
file dialogs are answered by the build's dialog seam; account passwords live in a gnome-keyring on the app's own
session bus."""

import json
import os
import re
import subprocess
import sys
import time
import urllib.parse

import pytest
from selenium.webdriver.common.by import By

import desktop_bus
import harness
from harness import invoke, wait_until
from releases_stand_in import ReleasesSite

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers", "dovecot"))
from fixture import Dovecot  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
UPDATE_KEY = os.path.join(REPO, "tests", "fixtures", "update", "update-test.key")
BACKUP_PASSWORD = "correct horse battery"


# -- helpers ----------------------------------------------------------------------------------------------------


def js(d, script, *args):
    return d.execute_script(script, *args)


def body_text(d):
    return js(d, "return document.body.innerText")


def wait_text(d, text, timeout=15):
    return wait_until(lambda: text in body_text(d), timeout, what=f"the text {text!r}")


def click_button(d, label, scope="document"):
    """Clicks the enabled button whose text (or accessible name) is label."""
    wait_until(lambda: js(d, f"""
        const [label] = arguments;
        const b = [...{scope}.querySelectorAll('button')].find(x => !x.disabled &&
            (x.textContent.trim() === label || x.getAttribute('aria-label') === label));
        if (!b) return false;
        b.click();
        return true;""", label), 10, what=f"an enabled button {label!r}")


def choose(d, group, option):
    """Clicks the option of the segmented control named group."""
    click_button(d, option, f"document.querySelector('[role=radiogroup][aria-label=\"{group}\"]')")


def open_settings(d, page=None):
    js(d, "window.__PELORY_TEST__.settings.openSettings()")
    wait_text(d, "Mail accounts")
    if page:
        js(d, "document.querySelector(`.settings-nav-item[data-page='${arguments[0]}']`).click()", page)
        wait_until(lambda: js(d, "return document.querySelector('.settings-page')?.dataset.page") == page, 5,
                   what=f"the settings page {page}")


def toasts(d):
    return js(d, "return window.__PELORY_TEST__.settings.toasts()")


def wait_hooks(d):
    wait_until(lambda: js(d, "return Boolean(window.__PELORY_TEST__ && window.__PELORY_TEST__.settings)"), 15,
               what="the automation hooks")


def shoot(app, artifacts, name):
    app.screenshot(app.main_window(), os.path.join(artifacts, f"settings-{name}.png"))


def keyring_app_of(pelory_bin, xserver, tmp_parent):
    """A fresh app with an unlocked gnome-keyring on its bus (the harness's), not yet started."""
    return harness.App(pelory_bin, xserver.display, tmp_parent, keyring=True)


def running(app):
    """Starts the app for a fixture, waits for the hooks, and stops and removes it afterwards."""
    try:
        app.start()
        wait_hooks(app.driver)
        yield app
    finally:
        app.stop()
        app.cleanup()


@pytest.fixture
def keyring_app(pelory_bin, xserver, tmp_parent):
    yield from running(keyring_app_of(pelory_bin, xserver, tmp_parent))


@pytest.fixture
def second_keyring_app(pelory_bin, xserver, tmp_parent):
    app = keyring_app_of(pelory_bin, xserver, tmp_parent)
    yield app
    app.stop()
    app.cleanup()


def site_origin(d):
    info = invoke(d, "host:app|info")["ok"]
    return info["siteOrigin"]


def set_auto_check(d, on):
    invoke(d, "host:sql|execute", {"db": invoke(d, "get_database_url")["ok"],
                                   "query": "INSERT OR REPLACE INTO settings (key, value, updated_at) "
                                            "VALUES ('updates.autoCheck', $1, 0)", "values": ["1" if on else "0"]})


@pytest.fixture
def site(app, tmp_path):
    wait_hooks(app.driver)
    # The app's own check 15 s after start would add a request to what a slow test counts; the tests that want a
    # start-up check call it themselves.
    set_auto_check(app.driver, False)
    origin = site_origin(app.driver)
    url = urllib.parse.urlsplit(origin)
    if url.hostname != "localhost" or not url.port:
        pytest.skip(f"this build's site origin {origin} is not the loopback stand-in (-DPELORY_TEST_SETTINGS=ON)")
    s = ReleasesSite(url.port, str(tmp_path), app_tag=js(app.driver, "return window.__PELORY_TEST__.settings.feedTag"))
    s.origin = origin
    yield s
    s.stop()


def release(origin, tag, files=("Pelory", "Pelory.sig")):
    return [{"tag_name": tag, "html_url": f"{origin}/releases/{tag}", "published_at": "2026-12-20T09:00:00Z",
             "body": "## What's new\n- **Faster** start\n- Notes as ![x](y.png)text\n\nA paragraph.",
             "prerelease": False,
             "assets": [{"name": n, "browser_download_url": f"{origin}/files/{n}"} for n in files]}]


# -- host services ----------------------------------------------------------------------------------------------


def test_app_info_and_the_served_policy(shared_app):
    d = shared_app.driver
    text = d.execute_async_script("window.__PELORY_HOST__.invoke('host:app|info').then(v => arguments[0](JSON.stringify(v)))")
    info = json.loads(text)
    assert list(info) == ["name", "version", "siteOrigin"], text
    assert info["name"] == "Pelory" and info["version"] == "0.5.3"
    meta, header = d.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const meta = document.querySelector('meta[http-equiv="Content-Security-Policy"]').content;
        fetch('index.html').then(r => done([meta, r.headers.get('Content-Security-Policy')]),
                                  e => done([meta, String(e)]));""")
    assert meta == header
    connect = next(p for p in meta.split(";") if p.strip().startswith("connect-src"))
    assert info["siteOrigin"] in connect.split()


def test_the_dialog_seam_answers_and_records(shared_app):
    d = shared_app.driver
    invoke(d, "host:dialog|test_answer_next", {"answer": "/tmp/chosen.pelory"})
    invoke(d, "host:dialog|test_answer_next", {"answer": None})
    filters = [{"name": "Pelory backup", "extensions": ["pelory"]}]
    assert invoke(d, "host:dialog|save", {"title": "Save it", "defaultPath": "a.pelory", "filters": filters}) == \
        {"ok": "/tmp/chosen.pelory"}
    assert invoke(d, "host:dialog|open", {"multiple": False, "filters": filters}) == {"ok": None}
    taken = invoke(d, "host:dialog|test_taken")["ok"]
    assert taken[-2:] == [
        {"kind": "save", "title": "Save it", "defaultPath": "a.pelory", "multiple": False, "filters": filters},
        {"kind": "open", "title": "", "defaultPath": "", "multiple": False, "filters": filters},
    ]


# -- settings pages ---------------------------------------------------------------------------------------------


def test_launch_at_login_writes_and_removes_the_autostart_entry(app):
    d = app.driver
    wait_hooks(d)
    folder = os.path.join(app.env["XDG_CONFIG_HOME"], "autostart")
    entries = lambda: sorted(os.listdir(folder)) if os.path.isdir(folder) else []  # noqa: E731
    open_settings(d, "general")
    choose(d, "Launch at login", "On")
    wait_until(lambda: len(entries()) == 1, 10, what="the autostart entry")
    with open(os.path.join(folder, entries()[0])) as f:
        assert app.exe in f.read()
    choose(d, "Launch at login", "Off")
    wait_until(lambda: entries() == [], 10, what="the autostart entry to go")


def test_the_overlay_opens_on_accounts_and_screenshots(app, artifacts):
    d = app.driver
    wait_hooks(d)
    for theme in ("Light", "Dark"):
        open_settings(d, "appearance")
        choose(d, "Theme", theme)
        wait_until(lambda: ("dark" in js(d, "return document.documentElement.className")) == (theme == "Dark"), 5,
                   what=f"the {theme} theme on the root")
        for page in ("appearance", "general", "keyboard", "about"):
            open_settings(d, page)
            shoot(app, artifacts, f"{page}-{theme.lower()}")
        d.execute_async_script("window.__PELORY_TEST__.settings.openBackupDialog('import').then(arguments[0])")
        wait_text(d, "Backup file")
        time.sleep(0.4)  # the dialog's fade-in
        shoot(app, artifacts, f"import-dialog-{theme.lower()}")
        js(d, "window.__PELORY_TEST__.settings.closeSettings()")
        open_settings(d)
        assert js(d, "return document.querySelector('.settings-page').dataset.page") == "accounts"
        js(d, "window.__PELORY_TEST__.settings.closeSettings()")


# -- the update check -------------------------------------------------------------------------------------------


def check_on_about(d):
    open_settings(d, "about")
    click_button(d, "Check for updates")


def test_update_states_on_the_about_page(app, site):
    d = app.driver
    site.feed = (200, release(site.origin, "v0.5.3"))
    check_on_about(d)
    wait_text(d, "You're on the latest version (v0.5.3).")

    site.feed = (404, None)
    click_button(d, "Check for updates")
    wait_text(d, "Couldn't check for updates: localhost returned 404")

    site.feed = (200, release(site.origin, "v0.6.0", files=("Pelory",)))
    click_button(d, "Check for updates")
    wait_text(d, "v0.6.0 is available")
    assert "Open release page" in body_text(d) and "Download update" not in body_text(d)
    assert site.asked("/releases.json") == 3


def test_a_full_release_up_to_restart_and_install(app, site, artifacts):
    d = app.driver
    payload = os.path.join(site.root, "Pelory")
    with open(payload, "wb") as f:
        f.write(os.urandom(300_000))
    subprocess.run(["minisign", "-S", "-s", UPDATE_KEY, "-m", payload, "-x", payload + ".sig"], check=True,
                   capture_output=True, stdin=subprocess.DEVNULL)
    site.feed = (200, release(site.origin, "v0.6.0"))
    check_on_about(d)
    wait_text(d, "v0.6.0 is available")
    time.sleep(0.5)  # the button's colour transition
    shoot(app, artifacts, "about-available")
    click_button(d, "Download update")
    wait_text(d, "Restart & install", 60)
    wait_text(d, "v0.6.0 is verified and ready.")
    staged = os.path.join(app.data_dir, "update")
    assert any(n.startswith("0.6.0-") for n in os.listdir(staged))
    assert site.asked("/files/Pelory") == 1 and site.asked("/files/Pelory.sig") == 1


def test_the_start_up_check_asks_nothing_when_switched_off(app, site):
    d = app.driver
    site.feed = (200, release(site.origin, "v0.6.0"))
    set_auto_check(d, False)
    d.execute_async_script("window.__PELORY_TEST__.settings.startupUpdateCheck().then(arguments[0])")
    assert site.asked("/releases.json") == 0
    assert toasts(d) == []

    set_auto_check(d, True)
    d.execute_async_script("window.__PELORY_TEST__.settings.startupUpdateCheck().then(arguments[0])")
    assert site.asked("/releases.json") == 1
    offer = {"kind": "info", "message": "Pelory 0.6.0 is available (you have 0.5.3)."}
    assert toasts(d) == [{**offer, "action": "Install"}]

    site.feed = (200, release(site.origin, "v0.6.0", files=("Pelory",)))
    d.execute_async_script("window.__PELORY_TEST__.settings.startupUpdateCheck().then(arguments[0])")
    assert toasts(d)[-1] == {**offer, "action": "Download"}


# -- the accounts backup ----------------------------------------------------------------------------------------


ACCOUNTS = [
    {"email": "ann@example.test", "displayName": "Ann", "color": "",
     "imap": {"host": "127.0.0.1", "port": 993, "security": "ssl", "username": "ann", "password": "ann-imap-pw"},
     "sendingMode": "smtp",
     "smtp": {"host": "127.0.0.1", "port": 465, "security": "ssl", "username": "ann", "password": "ann-smtp-pw"},
     "signatureHtml": ""},
    {"email": "bob@example.test", "displayName": "Bob", "color": "#112233",
     "imap": {"host": "127.0.0.1", "port": 143, "security": "starttls", "username": "", "password": "bob-imap-pw"},
     "sendingMode": "smtp", "smtp": None, "signatureHtml": "<p>Bob</p>"},
]


def add_accounts(d):
    return [d.execute_async_script("""
        const [input, done] = arguments;
        window.__PELORY_TEST__.dataLayer.insertAccount(input).then(done, e => done('failed: ' + e));""", a)
        for a in ACCOUNTS]


def type_into(d, element_id, text):
    el = d.find_element(By.ID, element_id)
    el.clear()
    el.send_keys(text)


def error_line(d):
    return js(d, "return document.querySelector('.backup-error')?.textContent ?? null")


def export_backup(app, target, artifacts=None):
    d = app.driver
    open_settings(d)
    d.execute_async_script("window.__PELORY_TEST__.settings.openBackupDialog('export').then(arguments[0])")
    wait_text(d, "Export accounts")
    type_into(d, "backup-password", BACKUP_PASSWORD)
    type_into(d, "backup-confirm", BACKUP_PASSWORD)
    if artifacts:
        shoot(app, artifacts, "export-dialog")
    invoke(d, "host:dialog|test_answer_next", {"answer": target})
    click_button(d, "Export")


def test_export_then_import_into_a_fresh_app(keyring_app, second_keyring_app, tmp_path, artifacts):
    d = keyring_app.driver
    assert all(isinstance(i, int) for i in add_accounts(d))

    # A cancelled save writes nothing and keeps the dialog.
    cancelled = str(tmp_path / "cancelled.pelory")
    export_backup(keyring_app, None, artifacts)
    wait_until(lambda: invoke(d, "host:dialog|test_taken")["ok"], 30, what="the save dialog")
    wait_until(lambda: js(d, "return [...document.querySelectorAll('.dialog-footer button')]"
                             ".every(b => !b.disabled)"), 30, what="the dialog to be idle")
    assert "Export accounts" in body_text(d) and not os.path.exists(cancelled)
    assert error_line(d) is None

    target = str(tmp_path / "accounts.pelory")
    invoke(d, "host:dialog|test_answer_next", {"answer": target})
    click_button(d, "Export")
    wait_until(lambda: any(t["message"] == "Exported 2 accounts" for t in toasts(d)), 60, what="the export toast")
    taken = invoke(d, "host:dialog|test_taken")["ok"]
    assert taken[-1]["defaultPath"] == "pelory-accounts.pelory"
    assert taken[-1]["filters"] == [{"name": "Pelory backup", "extensions": ["pelory"]}]
    with open(target) as f:
        blob = json.load(f)
    assert list(blob) == ["version", "kdf", "salt_b64", "nonce_b64", "ciphertext_b64"]
    assert blob["version"] == 1 and blob["kdf"] == "argon2id"
    assert "ann-imap-pw" not in open(target).read()

    fresh = second_keyring_app.start()
    wait_hooks(fresh.driver)
    f = fresh.driver
    open_settings(f)
    f.execute_async_script("window.__PELORY_TEST__.settings.openBackupDialog('import').then(arguments[0])")
    wait_text(f, "Import accounts")
    invoke(f, "host:dialog|test_answer_next", {"answer": target})
    click_button(f, "Browse…")
    wait_until(lambda: js(f, "return document.getElementById('backup-file').value") == target, 10,
               what="the chosen path")

    type_into(f, "backup-open-password", "not the password")
    click_button(f, "Continue")
    wait_until(lambda: error_line(f), 60, what="the error line")
    assert error_line(f) == "decrypt failed — wrong password or corrupted backup"
    shoot(fresh, artifacts, "import-dialog-error")

    type_into(f, "backup-open-password", BACKUP_PASSWORD)
    click_button(f, "Continue")
    wait_text(f, "bob@example.test", 60)
    assert body_text(f).count("New") >= 2
    shoot(fresh, artifacts, "import-preview")
    click_button(f, "Import")
    wait_until(lambda: any(t["message"] == "2 imported" for t in toasts(f)), 30, what="the import toast")

    rows = invoke(f, "host:sql|select", {"db": invoke(f, "get_database_url")["ok"],
                                         "query": "SELECT id, email FROM accounts ORDER BY id", "values": []})["ok"]
    assert [r["email"] for r in rows] == ["ann@example.test", "bob@example.test"]
    ann, bob = (r["id"] for r in rows)
    assert invoke(f, "secrets_load", {"key": f"imap.{ann}"}) == {"ok": "ann-imap-pw"}
    assert invoke(f, "secrets_load", {"key": f"smtp.{ann}"}) == {"ok": "ann-smtp-pw"}
    assert invoke(f, "secrets_load", {"key": f"imap.{bob}"}) == {"ok": "bob-imap-pw"}


def test_escape_closes_the_dialog_before_the_settings(app):
    d = app.driver
    wait_hooks(d)
    open_settings(d, "about")
    d.execute_async_script("window.__PELORY_TEST__.settings.openBackupDialog('export').then(arguments[0])")
    wait_until(lambda: js(d, "return Boolean(document.querySelector('.dialog-panel'))"), 10, what="the dialog")
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    ActionChains(d).send_keys(Keys.ESCAPE).perform()
    wait_until(lambda: not js(d, "return Boolean(document.querySelector('.dialog-panel'))"), 10,
               what="the dialog to close")
    assert js(d, "return document.querySelector('.settings-page')?.dataset.page") == "about"
    ActionChains(d).send_keys(Keys.ESCAPE).perform()
    wait_until(lambda: not js(d, "return Boolean(document.querySelector('.settings-overlay'))"), 10,
               what="the settings to close")


class NotifyingApp(harness.App):
    """An app whose session bus carries the mock notification daemon (desktop_bus.Services)."""

    def _start_dbus(self):
        super()._start_dbus()
        self.services = desktop_bus.Services(self.env, self.root)

    def stop(self):
        if getattr(self, "services", None) is not None:
            self.services.stop()
            self.services = None
        super().stop()


@pytest.fixture
def notifying_app(pelory_bin, xserver, tmp_parent):
    yield from running(NotifyingApp(pelory_bin, xserver.display, tmp_parent))


def test_send_test_notifies_with_notifications_switched_off(notifying_app):
    app = notifying_app
    d = app.driver
    open_settings(d, "general")
    choose(d, "Desktop notifications", "Off")
    before = len(app.services.bus().notify_calls())
    click_button(d, "Send test")
    calls = wait_until(lambda: (c := app.services.bus().notify_calls()) and len(c) > before and c, 10,
                       what="the test notification at the daemon")
    _, _, _, summary, body, *_ = calls[-1]
    assert (summary, body) == ("Pelory", "Test notification — toasts are working.")
    assert [t for t in toasts(d) if t["kind"] == "error"] == []


# -- indexing message bodies ------------------------------------------------------------------------------------


@pytest.fixture
def mailbox():
    with Dovecot() as d:
        d.seed_generated("alice@example.test", "INBOX", 7)
        yield d


def stored_bodies(d):
    url = invoke(d, "get_database_url")["ok"]
    r = invoke(d, "host:sql|select", {"db": url, "values": [],
                                      "query": "SELECT count(*) AS n FROM messages WHERE body_fetched_at IS NOT NULL"})
    return r["ok"][0]["n"]


def test_index_now_stores_every_body_it_counts(keyring_app, mailbox):
    d = keyring_app.driver
    config = harness.alice_imap_config(mailbox)
    harness.trusted_imap_app(keyring_app, config)
    harness.page_run(d, """
        const [config] = args;
        return await L.insertAccount({email: config.username, displayName: 'Alice', color: '', imap: config,
          sendingMode: 'smtp', smtp: {host: '127.0.0.1', port: 465, security: 'ssl', username: config.username,
          password: config.password}, signatureHtml: ''});
    """, config)
    harness.reload_page(keyring_app)
    # The listed inbox's first page is stored as rows without bodies.
    wait_until(lambda: js(d, "const s = window.__PELORY_TEST__.accountsStore.getState(), "
                             "m = window.__PELORY_TEST__.mailListStore.getState();"
                             "return s.activeFolderId > 0 && !m.loading && m.threads.length === 7"), 30,
               what="the listed inbox")
    before = stored_bodies(d)
    open_settings(d, "general")
    click_button(d, "Index now")
    done = wait_until(lambda: [t["message"] for t in toasts(d) if t["message"].startswith("Indexed ")], 60,
                      what="the indexing toast")
    counted = int(re.fullmatch(r"Indexed (\d+) messages", done[0]).group(1))
    assert counted == 7 - before
    # The count is of bodies already in their rows when the toast shows.
    assert stored_bodies(d) == 7
    # The next run finds nothing left to fetch.
    click_button(d, "Index now")
    wait_until(lambda: any(t["message"] == "All messages in this folder are already indexed" for t in toasts(d)), 20,
               what="nothing left to index")
