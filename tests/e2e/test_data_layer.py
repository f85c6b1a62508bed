"""The page's data layer in the real page over the real bridge, checked against the database file itself.

The layer is reached through `window.__PELORY_TEST__`, which the page installs only under WebDriver. The e2e
environment has no Secret Service, so the account here is an OAuth-marked row: its insert stores no secret.
"""

import json
import re
import sqlite3
import uuid

import pytest

from harness import wait_until

_RUN = """
const done = arguments[arguments.length - 1];
const args = Array.prototype.slice.call(arguments, 0, -1);
const T = window.__PELORY_TEST__;
if (!T) { done({error: "window.__PELORY_TEST__ is missing"}); return; }
const L = T.dataLayer;
(async (...args) => { %s })(...args).then(
  v => done({ok: v === undefined ? null : v}),
  e => done({error: typeof e === "string" ? e : String(e && e.stack || e)}));
"""


def run(driver, body, *args):
    """Runs `body` as an async function in the page, with `L` the data layer, `T` the hooks and `args` the
    arguments; answers its value or raises with the page's error."""
    r = driver.execute_async_script(_RUN % body, *args)
    if "error" in r:
        raise AssertionError("page: " + r["error"])
    return r["ok"]


@pytest.fixture(scope="module")
def page(shared_app):
    d = shared_app.driver
    wait_until(lambda: d.execute_script("return typeof window.__PELORY_TEST__") == "object", 10,
               what="window.__PELORY_TEST__")
    return d


def read_file(app, query, *params):
    with sqlite3.connect(f"file:{app.db_path}?mode=ro", uri=True) as db:
        return db.execute(query, params).fetchall()


def test_hooks_are_frozen_and_come_from_their_own_chunk(page):
    got = page.execute_script("""
        const T = window.__PELORY_TEST__;
        const before = T.dataLayer.getSettings;
        try { T.dataLayer.getSettings = null; } catch (e) {}
        try { window.__PELORY_TEST__ = null; } catch (e) {}
        const csp = document.querySelector('meta[http-equiv="Content-Security-Policy"]');
        return {
          webdriver: navigator.webdriver,
          frozen: [Object.isFrozen(T), Object.isFrozen(T.dataLayer)],
          kept: window.__PELORY_TEST__ === T && T.dataLayer.getSettings === before,
          kinds: ['getSettings', 'saveSetting', 'insertAccount', 'upsertFolder', 'upsertMessageSummariesBulk',
                  'listMessages', 'pruneFolders'].map(n => typeof T.dataLayer[n]),
          bench: typeof T.runDataLayerBench,
          csp: csp ? csp.content : null,
          source: T.source,
          main: document.querySelector('script[type="module"]').src,
        };
    """)
    assert got["webdriver"] is True
    assert got["frozen"] == [True, True] and got["kept"], got
    assert got["kinds"] == ["function"] * 7 and got["bench"] == "function"
    # The hook chunk is a separate script of the app's origin, admitted by the page's script-src 'self'.
    assert "script-src 'self'" in got["csp"]
    assert re.fullmatch(r"pelory://app/assets/automation-[\w-]+\.js", got["source"]), got
    assert re.fullmatch(r"pelory://app/assets/index-[\w-]+\.js", got["main"]), got


def test_settings_round_trip_and_reach_the_file(shared_app, page):
    tag = uuid.uuid4().hex[:8]
    keys = [f"e2e.{tag}.text", f"e2e.{tag}.json", f"e2e.{tag}.absent"]
    text = 'Grüße ✓ "quoted" \\ back'
    got = run(page, """
        const [k, text] = args;
        L.saveSetting(k[0], 'first');
        L.saveSetting(k[0], text);              // fire and forget: the bridge keeps the write order
        await L.setSetting(k[1], JSON.stringify({ a: [1, 2], b: null }));
        return [await L.getSettings(k), await L.getSetting(k[2]), await L.getSettings([])];
    """, keys, text)
    assert got == [{keys[0]: text, keys[1]: '{"a":[1,2],"b":null}', keys[2]: None}, None, {}]
    rows = read_file(shared_app, "SELECT key, value, typeof(updated_at) FROM settings WHERE key LIKE ? ORDER BY key",
                     f"e2e.{tag}.%")
    assert rows == [(keys[1], '{"a":[1,2],"b":null}', "integer"), (keys[0], text, "integer")]


def test_account_folders_and_41_summaries(shared_app, page):
    email = f"e2e-{uuid.uuid4().hex[:8]}@example.com"
    got = run(page, """
        const [email] = args;
        const id = await L.insertAccount({
          email, displayName: 'E2E', color: '', sendingMode: 'smtp', signatureHtml: '  ',
          imap: { host: 'imap.example.com', port: 993, security: 'ssl', username: '', password: '' },
          smtp: { host: 'smtp.example.com', port: 465, security: 'ssl', username: '', password: '' },
          oauth: { provider: 'google' },
        });
        const account = await L.getAccount(id);
        const secrets = await L.loadAccountSecrets(id);
        const inbox = await L.upsertFolder({ accountId: id, path: 'INBOX', name: 'Inbox', delimiter: '/',
                                             specialUse: 'inbox', uidValidity: 7 });
        const again = await L.upsertFolder({ accountId: id, path: 'INBOX', name: 'Inbox', delimiter: '/',
                                             specialUse: 'inbox' });
        await L.upsertFolder({ accountId: id, path: 'Archive', name: 'Archive', delimiter: '/', specialUse: null });
        await L.upsertFolder({ accountId: id, path: 'Old', name: 'Old', delimiter: '/', specialUse: null });

        // Oldest first, so the order comes from the read; two rows share a time (uid breaks the tie).
        const rows = T.buildFixtureSummaries(41, id, inbox).reverse();
        rows[1].receivedAt = rows[0].receivedAt;
        await L.upsertMessageSummariesBulk(rows);
        const all = (await L.listMessages(inbox, 100)).map(m => [m.imap_uid, m.received_at]);
        const firstTen = (await L.listMessages(inbox, 10)).map(m => m.imap_uid);
        const byDefault = (await L.listMessages(inbox)).length;

        // A refresh of the row in the second batch: the summary changes, a missing Message-ID keeps the stored one.
        const last = rows[40];
        await L.upsertMessageSummariesBulk([{ ...last, subject: 'Refreshed ✓', messageIdHeader: null,
                                              flags: ['Seen', 'Flagged'], isUnread: false }]);
        await L.pruneFolders(id, ['INBOX', 'Archive']);
        const folders = (await L.listFolderRows(id)).map(f => [f.path, f.uid_validity]).sort();
        return { id, inbox, again, account, secrets, all, firstTen, byDefault, folders,
                 lastUid: last.imapUid, lastMessageId: last.messageIdHeader };
    """, email)

    id_, inbox = got["id"], got["inbox"]
    assert got["again"] == inbox
    assert got["account"]["email"] == email and got["account"]["oauth"] == "google"
    assert got["account"]["signature_html"] is None and got["account"]["display_name"] == "E2E"
    assert got["secrets"] == {"imapPassword": f"\u0001oauth:google:{id_}",
                              "smtpPassword": f"\u0001oauth:google:{id_}", "resendApiKey": None}
    assert len(got["all"]) == 41 and got["byDefault"] == 41
    assert got["all"] == sorted(got["all"], key=lambda r: (r[1], r[0]), reverse=True)
    assert got["all"][39][1] == got["all"][40][1] and got["all"][39][0] > got["all"][40][0]  # the tie
    assert got["firstTen"] == [r[0] for r in got["all"][:10]]
    assert got["folders"] == [["Archive", None], ["INBOX", 7]]

    # The same rows, read from the file.
    assert read_file(shared_app, "SELECT imap_password_enc, smtp_password_enc, resend_api_key_enc FROM accounts "
                     "WHERE id = ?", id_) == [("__oauth:google__", "__oauth:google__", None)]
    assert read_file(shared_app, "SELECT path FROM folders WHERE account_id = ? ORDER BY path", id_) == \
        [("Archive",), ("INBOX",)]
    uids = read_file(shared_app, "SELECT imap_uid, received_at FROM messages WHERE folder_id = ? "
                     "ORDER BY received_at DESC, imap_uid DESC", inbox)
    assert [list(r) for r in uids] == got["all"]
    [(subject, flags, unread, mid)] = read_file(
        shared_app, "SELECT subject, flags, is_unread, message_id_header FROM messages "
        "WHERE folder_id = ? AND imap_uid = ?", inbox, got["lastUid"])
    assert (subject, json.loads(flags), unread, mid) == ("Refreshed ✓", ["Seen", "Flagged"], 0,
                                                          got["lastMessageId"])

    # Deleting the row takes its folders and messages (the schema's cascades); the secret removals it tries
    # fail quietly without a Secret Service.
    run(page, "await L.deleteAccountRow(args[0]);", id_)
    assert read_file(shared_app, "SELECT count(*) FROM accounts WHERE id = ?", id_) == [(0,)]
    assert read_file(shared_app, "SELECT count(*) FROM folders WHERE account_id = ?", id_) == [(0,)]
    assert read_file(shared_app, "SELECT count(*) FROM messages WHERE account_id = ?", id_) == [(0,)]
