"""The message list and its store in the real app against a real Dovecot.

The account is written through the page's data layer (`window.__PELORY_TEST__`) with its password in the keyring on
the app's own bus; a reload then starts the page as it starts for a user. The list is worked as a user works it:
clicks, the context menu, the keyboard.
"""

import imaplib
import os
import ssl
import sys
import time
from datetime import datetime, timedelta, timezone

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.select import Select

import harness
from harness import trusted_imap_app, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers", "dovecot"))
from fixture import TLS_DIR, Dovecot, make_message  # noqa: E402

USER, PASSWORD = "alice@example.test", "alicepass"

run = harness.page_run


def imap_config(d):
    return {"host": d.host, "port": d.imaps_port, "username": USER, "password": PASSWORD, "security": "ssl"}


NOW = datetime.now(timezone.utc)
BACKLOG_READ, BACKLOG_UNREAD = 50, 5  # the first server page holds 50


def at(minutes_ago):
    return NOW - timedelta(minutes=minutes_ago)


def mail(subject, minutes_ago, mid, reply_to=None, refs=(), sender="Ben Ode <ben@example.test>", seen=False):
    headers = []
    if reply_to:
        headers.append("In-Reply-To: " + reply_to)
    if refs:
        headers.append("References: " + " ".join(refs))
    raw = make_message(subject=subject, sender=sender, to="Alice <alice@example.test>", date=at(minutes_ago),
                       message_id=mid, extra_headers=headers)
    return raw, (["\\Seen"] if seen else []), at(minutes_ago).timestamp()


def seeded_dovecot(folders):
    """A running Dovecot with folders ({name: [mail(...), ...]}) written before the first login; stops after."""
    d = Dovecot()
    d.start()
    try:
        for folder, messages in folders.items():
            d.seed(USER, folder, messages)
        yield d
    finally:
        d.stop()


@pytest.fixture(scope="module")
def dovecot():
    yield from seeded_dovecot({
        "INBOX": [
            # A conversation of three.
            mail("Quarterly plan", 300, "<plan1@example.test>", seen=True),
            mail("Re: Quarterly plan", 200, "<plan2@example.test>", "<plan1@example.test>", ["<plan1@example.test>"]),
            mail("Re: Quarterly plan", 100, "<plan3@example.test>", "<plan2@example.test>",
                 ["<plan1@example.test>", "<plan2@example.test>"], sender="Cleo Rand <cleo@example.test>"),
            # Two replies to a message this folder never had, and a stranger with the same subject.
            mail("Re: Offsite", 90, "<off2@example.test>", "<gone@example.test>", seen=True),
            mail("Re: Offsite", 80, "<off3@example.test>", "<gone@example.test>", sender="Dana Ray <dana@example.test>"),
            mail("Re: Offsite", 70, "<stranger@example.test>", sender="Eli Stone <eli@example.test>", seen=True),
            mail("Invoice 2291", 60, "<inv@example.test>", sender="Billing <no-reply@shop.example>"),
            mail("Lunch?", 30, "<lunch@example.test>", sender="Fay Moss <fay@example.test>", seen=True),
        ],
        "Archive": [mail("Old news", 5000, "<old@example.test>", seen=True)],
        # A first page of read mail over five older unread messages the page does not reach.
        "Backlog": [mail("Backlog %d" % i, 1000 + 10 * i, "<backlog%d@example.test>" % i, seen=i < BACKLOG_READ)
                    for i in range(BACKLOG_READ + BACKLOG_UNREAD)],
        "Imports": [mail("Imported before", 6000, "<before@example.test>", seen=True)],
        "Imports2": [mail("Imported before", 6000, "<before2@example.test>", seen=True)],
    })


def imap(d):
    ctx = ssl.create_default_context(cafile=os.path.join(TLS_DIR, "ca.crt"))
    m = imaplib.IMAP4_SSL(d.host, d.imaps_port, ssl_context=ctx, timeout=10)
    m.login(USER, PASSWORD)
    return m


def subjects_in(d, folder):
    m = imap(d)
    try:
        typ, _ = m.select('"%s"' % folder, readonly=True)
        if typ != "OK":
            return None
        _, data = m.search(None, "ALL")
        out = []
        for num in data[0].split():
            _, parts = m.fetch(num, "(BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])")
            out.append(parts[0][1].decode().strip().split(":", 1)[1].strip())
        return sorted(out)
    finally:
        m.logout()


@pytest.fixture(scope="module")
def keyring_app(pelory_bin, xserver, tmp_parent):
    app = harness.App(pelory_bin, xserver.display, tmp_parent, folder="mail-list", keyring=True)
    try:
        app.start()
        yield app
    finally:
        app.stop()


def sign_in(app, dovecot):
    """Writes the test account through the page's data layer, then reloads the page as a start does."""
    trusted_imap_app(app, imap_config(dovecot))
    d = app.driver
    wait_until(lambda: d.execute_script("return typeof window.__PELORY_TEST__") == "object", 10,
               what="window.__PELORY_TEST__")
    app.account = run(d, """
        const [config] = args;
        return await L.insertAccount({email: config.username, displayName: 'Alice', color: '',
          imap: config, sendingMode: 'smtp',
          smtp: {host: '127.0.0.1', port: 465, security: 'ssl', username: config.username, password: config.password},
          signatureHtml: ''});
    """, imap_config(dovecot))
    harness.reload_page(app)
    return app


@pytest.fixture(scope="module")
def page(keyring_app, dovecot):
    app = sign_in(keyring_app, dovecot)
    d = app.driver
    try:
        wait_until(lambda: rows(d), 30, what="the inbox's conversations")
    except TimeoutError:
        raise AssertionError("no conversations; stores: " + str(d.execute_script(
            "const T = window.__PELORY_TEST__; const a = T.accountsStore.getState(), m = T.mailListStore.getState();"
            "return {accounts: a.accounts.length, folders: a.folders.map(f => [f.id, f.path]),"
            " active: [a.activeAccountId, a.activeFolderId], error: m.error, threads: m.threads.length,"
            " list: !!document.querySelector('.message-list'), text: document.body.innerText.slice(0, 300)}")))
    # The first listing replaces the placeholder folders and the list fetches the listed inbox again.
    wait_until(lambda: d.execute_script(
        "const T = window.__PELORY_TEST__; const a = T.accountsStore.getState(), m = T.mailListStore.getState();"
        "return a.activeFolderId > 0 && !m.loading && m.threads.length > 0 && m.threads[0].folderId === a.activeFolderId"),
        30, what="the listed inbox's conversations")
    time.sleep(0.5)
    return app


def rows(driver):
    return driver.find_elements(By.CSS_SELECTOR, ".thread-row")


def row_ids(driver):
    return [int(r.get_attribute("data-thread-id")) for r in rows(driver)]


def threads(driver):
    return driver.execute_script(
        "return window.__PELORY_TEST__.mailListStore.getState().threads"
        ".map(t => ({id: t.id, subject: t.subject, members: t.memberUids.length}))")


def row_of(driver, subject, count=None):
    for t in threads(driver):
        if t["subject"] == subject and (count is None or t["members"] == count):
            return driver.find_element(By.CSS_SELECTOR, '.thread-row[data-thread-id="%d"]' % t["id"])
    return None


def inbox(driver):
    return driver.execute_script(
        "const s = window.__PELORY_TEST__.accountsStore.getState();"
        "const f = s.folders.find(f => f.specialUse === 'inbox'); return f && {id: f.id, path: f.path};")


def test_threads_group_by_headers_not_subjects(page):
    d = page.driver
    wait_until(lambda: len(threads(d)) == 5, 20, what="five conversations")
    by_subject = sorted((t["subject"], t["members"]) for t in threads(d))
    assert by_subject == [("Invoice 2291", 1), ("Lunch?", 1), ("Re: Offsite", 1), ("Re: Offsite", 2),
                          ("Re: Quarterly plan", 3)]
    pair = row_of(d, "Re: Offsite", 2)
    assert pair.find_element(By.CSS_SELECTOR, ".thread-count").text == "2"
    titles = wait_until(lambda: [e.text for e in d.find_elements(By.CSS_SELECTOR, ".list-group-title")], 5,
                        what="the date groups")
    assert titles[0].lower() in ("today", "yesterday")


def test_a_cached_row_above_the_server_newest_shows_then_leaves(page):
    d = page.driver
    # The first listing replaces the placeholder folders; only a listed folder has cached rows.
    folder = wait_until(lambda: (inbox(d) or {}).get("id", 0) > 0 and inbox(d), 20, what="the listed inbox")
    seen = run(d, """
        const [accountId, folder] = args;
        await L.upsertMessageSummariesBulk([{accountId, folderId: folder.id, imapUid: 9999, fromAddress: 'ghost@example.test',
          toAddresses: 'alice@example.test', subject: 'Ghost', snippet: '', receivedAt: Math.floor(Date.now() / 1000),
          flags: [], isUnread: true, isStarred: false, isImportant: false, hasAttachments: false, isBulk: false,
          isAuto: false}]);
        // Another view first, so that the inbox's cache is shown again.
        await M.getState().fetchFolder(accountId, 'Archive', -1, {silent: true});
        let shown = false;
        const off = M.subscribe(s => { if (s.threads.some(t => t.id === 9999)) shown = true; });
        await M.getState().fetchFolder(accountId, folder.path, folder.id);
        off();
        // The stale row is deleted after the page is drawn, on its own time: wait for it (a loaded run is slow).
        const cached = async () => (await L.listMessages(folder.id, 500)).some(r => r.imap_uid === 9999);
        const deadline = Date.now() + 15000;
        while (await cached() && Date.now() < deadline) await new Promise(r => setTimeout(r, 100));
        return {shown, listed: M.getState().threads.some(t => t.id === 9999), left: await cached()};
    """, page.account, folder)
    assert seen == {"shown": True, "listed": False, "left": False}


def test_j_and_k_walk_the_list(page):
    d = page.driver
    d.find_element(By.CSS_SELECTOR, ".list-title").click()
    order = row_ids(d)
    selected = lambda: d.execute_script("return window.__PELORY_TEST__.prefsStore.getState().selectedThreadId")
    ActionChains(d).send_keys("j").perform()
    first = wait_until(selected, 5, what="a selection")
    ActionChains(d).send_keys("j").perform()
    wait_until(lambda: selected() != first, 5, what="the next conversation")
    second = selected()
    assert order.index(second) == order.index(first) + 1
    ActionChains(d).send_keys("k").perform()
    wait_until(lambda: selected() == first, 5, what="the previous conversation")


def focused_text(driver):
    return driver.execute_script("return document.activeElement && document.activeElement.textContent")


def starred(driver, thread_id):
    return driver.execute_script(
        "return window.__PELORY_TEST__.mailListStore.getState().threads.find(t => t.id === arguments[0]).isPinned",
        thread_id)


def test_the_keyboard_reaches_the_conversation_menu(page):
    d = page.driver
    row = row_of(d, "Lunch?")
    thread_id = int(row.get_attribute("data-thread-id"))
    opener = row.find_element(By.CSS_SELECTOR, ".thread-open")

    def open_menu():
        d.execute_script("arguments[0].focus()", opener)
        ActionChains(d).key_down(Keys.SHIFT).send_keys(Keys.F10).key_up(Keys.SHIFT).perform()
        wait_until(lambda: d.find_elements(By.CSS_SELECTOR, ".thread-menu"), 5, what="the conversation menu")

    # Escape closes it and the focus is back on the conversation.
    open_menu()
    assert focused_text(d) == "Reply"
    ActionChains(d).send_keys(Keys.ESCAPE).perform()
    wait_until(lambda: not d.find_elements(By.CSS_SELECTOR, ".thread-menu"), 5, what="the menu closed")
    assert d.switch_to.active_element == opener

    # The arrows walk to an item and Enter chooses it; the next time round it reads the other way.
    was = starred(d, thread_id)
    for label in ("Unstar" if was else "Star", "Star" if was else "Unstar"):
        open_menu()
        for _ in range(5):  # Reply, Forward, Archive, Move to Trash, Move to folder…, then the star
            ActionChains(d).send_keys(Keys.ARROW_DOWN).perform()
        assert focused_text(d) == label
        ActionChains(d).send_keys(Keys.ENTER).perform()
        wait_until(lambda: not d.find_elements(By.CSS_SELECTOR, ".thread-menu"), 5, what="the menu closed")
        wait_until(lambda: starred(d, thread_id) == (label == "Star"), 10, what=f"{label} to take")
        assert d.switch_to.active_element == opener
    assert starred(d, thread_id) == was


def test_screenshots_light_and_dark(page, artifacts):
    d = page.driver
    for theme in ("light", "dark"):
        run(d, "P.getState().setTheme(args[0]);", theme)
        last = rows(d)[-1]
        ActionChains(d).context_click(last.find_element(By.CSS_SELECTOR, ".thread-open")).perform()
        wait_until(lambda: d.find_elements(By.CSS_SELECTOR, ".thread-menu"), 5, what="the context menu")
        ids = row_ids(d)[:2]
        run(d, "P.getState().clearSelection(); for (const id of args[0]) P.getState().toggleSelection(id);", ids)
        wait_until(lambda: d.find_elements(By.CSS_SELECTOR, ".bulk-toolbar"), 5, what="the bulk toolbar")
        time.sleep(0.4)
        page.screenshot(page.main_window(), os.path.join(artifacts, "mail-list-%s.png" % theme))
        ActionChains(d).send_keys("\ue00c").perform()
        run(d, "P.getState().clearSelection();")
    run(d, "P.getState().setTheme('light');")


def test_archiving_a_conversation_moves_every_member(page, dovecot):
    d = page.driver
    row = row_of(d, "Re: Quarterly plan", 3)
    ActionChains(d).context_click(row.find_element(By.CSS_SELECTOR, ".thread-open")).perform()
    item = wait_until(lambda: [e for e in d.find_elements(By.CSS_SELECTOR, ".thread-menu .menu-item")
                               if e.text == "Archive"], 5, what="the Archive item")[0]
    item.click()
    plan = ["<plan1@example.test>", "<plan2@example.test>", "<plan3@example.test>"]
    wait_until(lambda: set(plan) <= set(subjects_in(dovecot, "Archive") or []), 20, what="three messages in Archive")
    assert not set(plan) & set(subjects_in(dovecot, "INBOX"))
    assert row_of(d, "Re: Quarterly plan") is None


def test_a_refused_move_puts_the_conversation_back(page, dovecot):
    d = page.driver
    # The server creates its special mailboxes on demand, so the archive is pointed at one it does not have.
    run(d, "A.setState(s => ({folders: s.folders.map(f => f.specialUse === 'archive' ? {...f, path: 'Nowhere'} : f)}));")
    row = row_of(d, "Re: Offsite", 2)
    ActionChains(d).context_click(row.find_element(By.CSS_SELECTOR, ".thread-open")).perform()
    item = wait_until(lambda: [e for e in d.find_elements(By.CSS_SELECTOR, ".thread-menu .menu-item")
                               if e.text == "Archive"], 5, what="the Archive item")[0]
    item.click()
    # A notice is in the page a moment before its text is laid out: wait for the text itself.
    toast = wait_until(lambda: [t for t in (e.text for e in d.find_elements(By.CSS_SELECTOR, ".toast-error")) if t],
                       20, what="the error notice")[0]
    assert toast.startswith("Archive failed: imap: "), toast
    wait_until(lambda: row_of(d, "Re: Offsite", 2) is not None, 5, what="the conversation back in the list")
    assert "<off3@example.test>" in subjects_in(dovecot, "INBOX")


def append(dovecot, folder, raw):
    m = imap(dovecot)
    try:
        typ, _ = m.append('"%s"' % folder, None, None, raw)
        assert typ == "OK"
    finally:
        m.logout()


def create_folder(dovecot, folder):
    m = imap(dovecot)
    try:
        assert m.create('"%s"' % folder)[0] == "OK"
    finally:
        m.logout()


class no_sync_timer:
    """The sync interval at 0 for the block: only the server's pushes bring new mail."""

    def __init__(self, driver):
        self.d = driver

    def __enter__(self):
        self.was = run(self.d, "const was = P.getState().syncIntervalMs; P.getState().setSyncIntervalMs(0); return was;")

    def __exit__(self, *exc):
        run(self.d, "P.getState().setSyncIntervalMs(args[0]);", self.was)


def log_size(app):
    return os.path.getsize(app.log_path) if os.path.exists(app.log_path) else 0


def wait_until_idling(app, folder, since):
    """Waits for the watch of `folder` to say, in the log written after byte `since`, that the server took its IDLE.
    A message that lands before the watch's first SELECT is part of the folder it starts from and is never pushed."""
    said = "IDLE for %s:%s: idling" % (app.account, folder)

    def told():
        with open(app.log_path, "rb") as f:
            f.seek(since)
            return said in f.read().decode(errors="replace")

    wait_until(told, 20, what="the watch of %s idling" % folder)


def test_idle_refreshes_the_list(page, dovecot):
    d = page.driver
    create_folder(dovecot, "Elsewhere")
    run(d, "await A.getState().loadFoldersFor(args[0]);", page.account)
    with no_sync_timer(d):
        # A new watch of the inbox, and the delivery only once it idles.
        since = log_size(page)
        open_folder(page, "Elsewhere")
        open_folder(page, "INBOX")
        wait_until_idling(page, "INBOX", since)
        append(dovecot, "INBOX", make_message(subject="Pushed in", to="alice@example.test"))
        wait_until(lambda: row_of(d, "Pushed in") is not None, 8, what="the pushed message in the list")


def test_a_rule_saved_in_the_editor_files_new_mail(page, dovecot, artifacts):
    d = page.driver
    run(d, "P.getState().openSettings();")
    nav = wait_until(lambda: [e for e in d.find_elements(By.CSS_SELECTOR, ".settings-nav-item") if e.text == "Rules"], 10,
                     what="the Rules page in the settings")[0]
    nav.click()
    add = wait_until(lambda: [e for e in d.find_elements(By.CSS_SELECTOR, ".rules-page button") if "Add rule" in e.text],
                     5, what="Add rule")[0]
    add.click()
    d.find_element(By.ID, "rule-name").send_keys("Receipts")
    d.find_element(By.CSS_SELECTOR, '.rule-line input[aria-label="Value"]').send_keys("receipt")
    Select(d.find_element(By.CSS_SELECTOR, '.rule-line select[aria-label="Field"]')).select_by_value("subject")
    Select(d.find_element(By.CSS_SELECTOR, '.rule-actions select[aria-label="Action"]')).select_by_value("move_to")
    wait_until(lambda: d.find_elements(By.CSS_SELECTOR, '.rule-actions input[aria-label="Folder path"]'), 5,
               what="the folder path field")
    d.find_element(By.CSS_SELECTOR, '.rule-actions input[aria-label="Folder path"]').send_keys("receipts")
    for theme in ("light", "dark"):
        run(d, "P.getState().setTheme(args[0]);", theme)
        time.sleep(0.3)
        page.screenshot(page.main_window(), os.path.join(artifacts, "rule-editor-%s.png" % theme))
    run(d, "P.getState().setTheme('light');")
    [e for e in d.find_elements(By.CSS_SELECTOR, ".rule-buttons button") if e.text == "Save rule"][0].click()
    wait_until(lambda: d.find_elements(By.CSS_SELECTOR, ".rule-row"), 5, what="the saved rule")
    assert "All accounts · 1 condition · 1 action" in d.find_element(By.CSS_SELECTOR, ".rule-row").text
    stored = run(d, "const [r] = await L.listRules(); return [JSON.parse(r.conditions_json), JSON.parse(r.actions_json)];")
    assert stored == [[{"field": "subject", "op": "contains", "value": "receipt"}],
                      [{"type": "move_to", "folderPath": "receipts"}]]
    run(d, "P.getState().closeSettings();")

    dovecot.seed(USER, "receipts", [mail("Filed earlier", 9000, "<filed@example.test>", seen=True)])
    m = imap(dovecot)
    try:
        assert m.append("INBOX", None, None, make_message(subject="Your receipt 77", to="alice@example.test"))[0] == "OK"
    finally:
        m.logout()
    try:
        wait_until(lambda: any("Your receipt 77" in s for s in subject_lines(dovecot, "receipts")), 30,
                   what="the new receipt filed by the rule")
    except TimeoutError:
        raise AssertionError("not filed; list: %s" % [t["subject"] for t in threads(d)])


def subject_lines(d, folder):
    m = imap(d)
    try:
        if m.select('"%s"' % folder, readonly=True)[0] != "OK":
            return []
        _, data = m.search(None, "ALL")
        out = []
        for num in data[0].split():
            _, parts = m.fetch(num, "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
            out.append(parts[0][1].decode())
        return out
    finally:
        m.logout()


def open_folder(app, path):
    """Clicks the folder's sidebar row and waits until the list shows that folder, loaded."""
    d = app.driver
    wait_until(lambda: d.find_elements(By.CSS_SELECTOR, '.sidebar-row[data-folder-path="%s"]' % path), 20,
               what="the row of " + path)[0].click()
    wait_until(lambda: d.execute_script(
        "const T = window.__PELORY_TEST__; const a = T.accountsStore.getState(), m = T.mailListStore.getState();"
        "const f = a.folders.find(f => f.id === a.activeFolderId);"
        "return !!f && f.path === arguments[0] && !m.loading && m.threads.every(t => t.folderId === f.id)", path),
        20, what="the list of " + path)


def tab(driver, name):
    return driver.find_element(By.CSS_SELECTOR, '.list-tab[data-tab="%s"]' % name)


def tab_count(driver, name):
    found = tab(driver, name).find_elements(By.CSS_SELECTOR, ".list-tab-count")
    return found[0].text if found else None


def shown_rows(driver):
    """(subject, unread) of every conversation row in the document."""
    return driver.execute_script(
        "return [...document.querySelectorAll('.thread-row')].map(r =>"
        " [r.querySelector('.thread-subject').textContent, r.classList.contains('is-unread')])")


def test_the_unread_tab_shows_only_unread_mail_and_completes_it_once(page):
    d = page.driver
    total = BACKLOG_READ + BACKLOG_UNREAD
    open_folder(page, "Backlog")
    wait_until(lambda: len(threads(d)) == BACKLOG_READ, 20, what="the first page")
    wait_until(lambda: run(d, "return A.getState().folders.find(f => f.path === 'Backlog').unreadCount;")
               == BACKLOG_UNREAD, 20, what="the server's unread count")
    assert not any(unread for _, unread in shown_rows(d))
    run(d, """
        const real = M.getState().fetchAllUnread;
        window.__unreadCompletions = 0;
        M.setState({fetchAllUnread: (...a) => { window.__unreadCompletions++; return real(...a); }});
    """)
    completions = lambda: d.execute_script("return window.__unreadCompletions")
    try:
        tab(d, "unread").click()
        unread = sorted("Backlog %d" % i for i in range(BACKLOG_READ, total))
        wait_until(lambda: sorted(s for s, _ in shown_rows(d)) == unread, 20, what="the older unread mail")
        assert all(u for _, u in shown_rows(d)), shown_rows(d)
        assert completions() == 1
        # The line counts every loaded conversation, the unread among them; the People tab counts its unread,
        # All and Unread never show a count.
        assert d.find_element(By.CSS_SELECTOR, ".list-counts").text == "%d conversations · %d unread" % (
            total, BACKLOG_UNREAD)
        assert (tab_count(d, "all"), tab_count(d, "unread"), tab_count(d, "people")) == (None, None, "5")
        # Back and forth: the loaded count now meets the folder's, so nothing is asked again.
        tab(d, "all").click()
        wait_until(lambda: any(not u for _, u in shown_rows(d)), 10, what="read mail on All")
        tab(d, "unread").click()
        wait_until(lambda: tab(d, "unread").get_attribute("aria-selected") == "true" and
                   all(u for _, u in shown_rows(d)), 10, what="the Unread tab again")
        assert completions() == 1
    finally:
        run(d, "P.getState().setActiveCategory('all');")


SCROLL_PLACE = "return document.querySelector('.list-scroll').scrollTop"


def test_the_scroll_place_holds_through_a_star_and_a_refresh(page):
    d = page.driver
    open_folder(page, "Backlog")
    # A refresh brings the server's first page again and keeps no older page loaded before: the list starts as
    # that page, so the refresh below leaves its length as it is.
    d.find_element(By.CSS_SELECTOR, 'button[aria-label="Refresh"]').click()
    wait_until(lambda: len(threads(d)) == BACKLOG_READ and not d.execute_script(
        "return window.__PELORY_TEST__.mailListStore.getState().loading"), 20, what="the first page")
    top = rows(d)[0]
    top_id = int(top.get_attribute("data-thread-id"))
    top.find_element(By.CSS_SELECTOR, ".thread-open").click()
    selected = lambda: d.execute_script("return window.__PELORY_TEST__.prefsStore.getState().selectedThreadId")
    wait_until(lambda: selected() == top_id, 5, what="the top conversation open")
    starred = lambda: d.execute_script(
        "return window.__PELORY_TEST__.mailListStore.getState().threads.find(t => t.id === arguments[0]).isPinned",
        top_id)
    d.execute_script("const el = document.querySelector('.list-scroll'); el.scrollTop = el.scrollHeight;")
    place = wait_until(lambda: d.execute_script(SCROLL_PLACE), 5, what="the list scrolled down")
    assert place > 1000, place
    try:
        ActionChains(d).send_keys("s").perform()
        wait_until(starred, 10, what="the open conversation starred")
        time.sleep(0.3)
        assert d.execute_script(SCROLL_PLACE) == place
        d.find_element(By.CSS_SELECTOR, 'button[aria-label="Refresh"]').click()
        wait_until(lambda: not d.execute_script("return window.__PELORY_TEST__.mailListStore.getState().loading"), 20,
                   what="the refresh done")
        time.sleep(0.3)
        assert d.execute_script(SCROLL_PLACE) == place
        # A key move still brings the newly selected conversation into view.
        ActionChains(d).send_keys("j").perform()
        wait_until(lambda: selected() != top_id, 5, what="the next conversation")
        wait_until(lambda: d.execute_script(SCROLL_PLACE) < place, 5, what="the list scrolled to it")
    finally:
        if starred():
            run(d, "await M.getState().toggleStar(args[0]);", top_id)


def dismiss_toasts(driver):
    def closed_all():
        # Clicked again each round: a click on a notice still sliding in may miss, and an error notice stays.
        for close in driver.find_elements(By.CSS_SELECTOR, ".toast .toast-close"):
            try:
                close.click()
            except Exception:
                pass  # gone by itself meanwhile
        return not driver.find_elements(By.CSS_SELECTOR, ".toast")
    wait_until(closed_all, 10, interval=0.3, what="no toasts")


def toasts(driver, kind):
    # The text itself: a toast still fading in has no visible text for WebDriver.
    return driver.execute_script("return [...document.querySelectorAll(arguments[0])].map(e => e.textContent)",
                                 ".toast-%s .toast-message" % kind)


@pytest.mark.parametrize("folder, missing, imported, success, error", [
    # Three files chosen at once: all three on the server and in the list.
    ("Imports", None, 3, "Imported 3 messages", None),
    # The second file is gone: the first stays imported, only the error shows, no refresh.
    ("Imports2", 1, 1, None, "Import failed: "),
])
def test_eml_files_chosen_in_the_dialog_are_imported(page, dovecot, tmp_path, folder, missing, imported, success,
                                                     error):
    d = page.driver
    open_folder(page, folder)
    dismiss_toasts(d)
    ids = ["<%s-eml%d@example.test>" % (folder.lower(), i) for i in range(3)]
    paths = []
    for i, mid in enumerate(ids):
        path = str(tmp_path / ("message %d.eml" % i))
        if i != missing:
            with open(path, "wb") as f:
                f.write(make_message(subject="%s file %d" % (folder, i), to="alice@example.test", message_id=mid))
        paths.append(path)
    before = subjects_in(dovecot, folder)
    assert harness.invoke(d, "host:dialog|test_answer_next", {"answer": paths}) == {"ok": None}
    d.find_element(By.CSS_SELECTOR, 'button[aria-label="Import .eml files"]').click()
    kind, text = ("success", success) if success else ("error", error)
    shown = wait_until(lambda: toasts(d, kind), 30, what="the %s toast" % kind)
    assert shown[0].startswith(text), shown
    taken = harness.invoke(d, "host:dialog|test_taken")["ok"][-1]
    assert (taken["kind"], taken["multiple"], taken["filters"]) == (
        "open", True, [{"name": "Email", "extensions": ["eml"]}])
    added = sorted(set(subjects_in(dovecot, folder)) - set(before))
    assert added == sorted(ids[:imported])
    if success:
        wanted = ["%s file %d" % (folder, i) for i in range(3)]
        wait_until(lambda: set(wanted) <= {t["subject"] for t in threads(d)}, 20, what="the imported mail listed")
    else:
        assert toasts(d, "success") == []
        assert not any(t["subject"].startswith(folder + " file") for t in threads(d))


def test_mail_arriving_at_any_moment_shows_within_seconds(page, dovecot):
    d = page.driver
    create_folder(dovecot, "Arrivals")
    append(dovecot, "Arrivals", make_message(subject="Waiting here", to="alice@example.test"))
    run(d, "await A.getState().loadFoldersFor(args[0]);", page.account)
    since = log_size(page)
    open_folder(page, "Arrivals")
    run(d, """
        window.__e2ePushes = 0;
        await window.__PELORY_HOST__.listen('imap-update', () => { window.__e2ePushes++; });
    """)
    pushes = lambda: d.execute_script("return window.__e2ePushes")
    shown = lambda *subjects: all(row_of(d, s) is not None for s in subjects)
    with no_sync_timer(d):
        wait_until_idling(page, "Arrivals", since)
        append(dovecot, "Arrivals", make_message(subject="Arrival one", to="alice@example.test"))
        wait_until(lambda: pushes() >= 1, 8, what="the push of the first arrival")
        # The page is fetching after that push, and the watch starts its next cycle.
        append(dovecot, "Arrivals", make_message(subject="Arrival two", to="alice@example.test"))
        wait_until(lambda: shown("Arrival one", "Arrival two"), 8, what="the first two arrivals")
        time.sleep(1)
        append(dovecot, "Arrivals", make_message(subject="Arrival three", to="alice@example.test"))
        wait_until(lambda: shown("Arrival three"), 8, what="the third arrival")


def reader_text(d):
    """The reader's text with its mail's (a text body shows in the page, an HTML one in its frame)."""
    return d.execute_script(
        "const r = document.querySelector('.reader'); if (!r) return '';"
        "const f = r.querySelector('iframe[title=\"Email content\"]');"
        "return r.innerText + (f ? ' ' + (f.getAttribute('srcdoc') || '') : '');")


def open_conversation(d, subject):
    wait_until(lambda: row_of(d, subject), 10, what="the row of " + subject).click()
    wait_until(lambda: subject in reader_text(d), 10, what="the reader on " + subject)


# How the app first meets the folder made anew: the status answers of a folder listing (as any folder change in the
# app makes), or a refresh of the open list (its timer, a push), whose page the server refuses for its UIDVALIDITY.
MADE_ANEW_LEARNT = {
    "listing": "await A.getState().loadFoldersFor(args[0]);",
    "refresh": "const f = A.getState().folders.find(f => f.path === args[1]);"
               "await M.getState().fetchFolder(args[0], args[1], f.id);",
}


@pytest.mark.parametrize("learnt", sorted(MADE_ANEW_LEARNT))
def test_a_folder_made_anew_shows_only_its_new_mail_in_list_and_reader(page, dovecot, learnt):
    d = page.driver
    folder = "Anew-" + learnt
    older = lambda subject, body: make_message(subject=subject, to="alice@example.test", body=body + "\r\n")
    create_folder(dovecot, folder)
    append(dovecot, folder, older("First of the old", "old body one"))
    append(dovecot, folder, older("Second of the old", "old body two"))
    run(d, "await A.getState().loadFoldersFor(args[0]);", page.account)
    open_folder(page, folder)
    open_conversation(d, "Second of the old")
    wait_until(lambda: "old body two" in reader_text(d), 10, what="the old body in the reader")

    # Deleted and made again under the same name: UIDs 1 and 2 now name other messages.
    m = imap(dovecot)
    try:
        assert m.delete('"%s"' % folder)[0] == "OK"
        assert m.create('"%s"' % folder)[0] == "OK"
    finally:
        m.logout()
    append(dovecot, folder, older("First of the new", "new body one"))
    append(dovecot, folder, older("Second of the new", "new body two"))
    run(d, MADE_ANEW_LEARNT[learnt], page.account, folder)
    wanted = ["First of the new", "Second of the new"]
    wait_until(lambda: sorted(t["subject"] for t in threads(d)) == wanted, 10, what="only the new mail listed")
    # Once the stored UIDVALIDITY is the new one, nothing more resets the folder under what is opened next.
    wait_until(lambda: run(d, "const f = A.getState().folders.find(f => f.path === args[0]);"
                              "const rows = await L.listMessages(f.id, 10);"
                              "return rows.length === 2 && rows.every(r => r.subject.endsWith('of the new'));", folder),
               10, what="the cache holding only the new mail")
    stored = lambda: run(d, "const f = A.getState().folders.find(f => f.path === args[0]);"
                            "return await L.getFolderUidValidity(f.id);", folder)
    validity = stored()
    try:
        open_conversation(d, "Second of the new")
    except TimeoutError:
        # Closed again only by a genuine reset: the server named yet another UIDVALIDITY (Dovecot may mend the index
        # of a mailbox made anew once more). The user opens the message again.
        if stored() == validity:
            raise AssertionError("the reader on the new message, with the folder unchanged: " + repr(d.execute_script(
                "const T = window.__PELORY_TEST__; return [T.prefsStore.getState().selectedThreadId,"
                " T.mailListStore.getState().threads.map(t => [t.id, t.subject]), T.mailListStore.getState().loading,"
                " (document.querySelector('.reader, .reader-empty') || document.body).innerText.slice(0, 200)]")))
        validity = stored()
        open_conversation(d, "Second of the new")
    # Dovecot mends its index of a mailbox made anew under a session that had the old one open, and answers that
    # session's first SELECT with SERVERBUG: the app asks once more, so the first opening shows the new body.
    wait_until(lambda: "new body two" in reader_text(d), 20, interval=0.5, what="the new body in the reader")
    assert "Could not load message" not in reader_text(d)
    assert "old body" not in reader_text(d)
    # The other way of learning it comes later and changes nothing: the message stays open (unless the server
    # named another UIDVALIDITY meanwhile).
    run(d, MADE_ANEW_LEARNT["listing"], page.account, folder)
    time.sleep(1)
    assert "new body two" in reader_text(d) or stored() != validity
