"""Commands and the SQL bridge through the page's host bridge, against one running app."""

import os
import re
import sqlite3
import uuid

import pytest

from harness import invoke, wait_until

TABLES = {
    "accounts", "workspaces", "folders", "threads", "messages", "attachments", "contacts", "settings",
    "resend_templates", "drafts", "search_index", "sent_log", "scheduled_sends", "rules", "account_changes",
    "account_identities", "messages_fts", "search_fts",
}


def test_page_is_ready(shared_app):
    d = shared_app.driver
    assert d.execute_script("return document.documentElement.dataset.dbState") == "ready", \
        d.execute_script("return (document.getElementById('db-status') || {}).textContent || null")
    assert d.execute_script("return !!document.getElementById('db-status')")


def test_ping(shared_app):
    assert invoke(shared_app.driver, "ping") == {"ok": "pong"}
    assert invoke(shared_app.driver, "ping", {"extra": [1, 2]}) == {"ok": "pong"}  # unread keys are ignored


def test_database_url_is_stable_and_names_the_data_folder(shared_app):
    expected = "sqlite:" + os.path.realpath(shared_app.db_path)
    answers = [invoke(shared_app.driver, "get_database_url") for _ in range(3)]
    assert answers == [{"ok": expected}] * 3
    assert invoke(shared_app.driver, "get_logs_dir") == {"ok": os.path.realpath(os.path.dirname(shared_app.log_path))}


def test_bridge_is_frozen_and_only_in_the_top_frame(shared_app):
    d = shared_app.driver
    assert d.execute_script("const h = window.__PELORY_HOST__; window.__PELORY_HOST__ = null; h.invoke = null;"
                            "return [Object.isFrozen(h), window.__PELORY_HOST__ === h, typeof h.invoke]") == \
        [True, True, "function"]
    # Frames of the app's own origin and inline documents get no bridge.
    frames = d.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const load = (set) => new Promise(ok => {
          const f = document.createElement('iframe'); set(f);
          f.onload = () => { const t = typeof f.contentWindow.__PELORY_HOST__; f.remove(); ok(t); };
          document.body.appendChild(f);
        });
        Promise.all([load(f => { f.srcdoc = '<p>inline</p>'; }),
                     load(f => { f.src = 'pelory://app/index.html'; })]).then(done);
    """)
    assert frames == ["undefined", "undefined"]
    assert invoke(d, "ping") == {"ok": "pong"}


def test_first_load_created_the_schema(shared_app):
    # The page loaded the database at start; the file is there with every table and all twelve migrations.
    assert os.path.isfile(shared_app.db_path)
    with sqlite3.connect(f"file:{shared_app.db_path}?mode=ro", uri=True) as db:
        names = {r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type='table'")}
        assert TABLES <= names, TABLES - names
        rows = db.execute("SELECT version, success FROM _sqlx_migrations ORDER BY version").fetchall()
    assert rows == [(v, 1) for v in range(1, 13)]


def test_load_again_answers_url_and_applies_nothing(shared_app):
    url = invoke(shared_app.driver, "get_database_url")["ok"]
    assert invoke(shared_app.driver, "host:sql|load", {"db": url}) == {"ok": url}
    r = invoke(shared_app.driver, "host:sql|select",
               {"db": url, "query": "SELECT count(*) AS n FROM _sqlx_migrations", "values": []})
    assert r == {"ok": [{"n": 12}]}


def test_load_of_another_url_is_refused(shared_app):
    other = os.path.join(shared_app.root, "other.db")
    for url in ("sqlite:" + other, "sqlite:" + shared_app.db_path + "x", "sqlite::memory:"):
        r = invoke(shared_app.driver, "host:sql|load", {"db": url})
        assert set(r) == {"error"} and r["error"], (url, r)
    assert not os.path.exists(other)
    assert not os.path.exists(shared_app.db_path + "x")


@pytest.mark.parametrize("cmd,args,text", [
    ("nope", {}, "Command nope not found"),
    ("Ping", None, "Command Ping not found"),
    ("ping ", None, "Command ping  not found"),
    ("log_frontend", {"message": "x"},
     "invalid args `level` for command `log_frontend`: command log_frontend missing required key level"),
    ("log_frontend", {"level": "info"},
     "invalid args `message` for command `log_frontend`: command log_frontend missing required key message"),
])
def test_refusals_are_plain_strings(shared_app, cmd, args, text):
    assert invoke(shared_app.driver, cmd, args) == {"error": text}


def test_log_frontend_writes_frontend_lines(shared_app):
    log = shared_app.log_path
    tag = uuid.uuid4().hex
    cases = [("info", "INFO"), ("warn", "WARN"), ("error", "ERROR"), ("WARN", "INFO"), ("", "INFO"),
             ("debug", None)]
    for level, _ in cases:
        assert invoke(shared_app.driver, "log_frontend", {"level": level, "message": f"{tag} {level!r}"}) == \
            {"ok": None}
    # A last line after all of them: once it is in the file, every line before it has been written too.
    assert invoke(shared_app.driver, "log_frontend", {"level": "info", "message": f"{tag} end"}) == {"ok": None}

    def lines():
        try:
            with open(log, encoding="utf-8", errors="replace") as f:
                got = [ln.rstrip("\n") for ln in f if tag in ln]
        except FileNotFoundError:
            return None
        return got if any(ln.endswith(f"{tag} end") for ln in got) else None

    got = wait_until(lines, 5, what=f"the log lines in {log}")
    for level, name in cases:
        mine = [ln for ln in got if ln.endswith(f"{tag} {level!r}")]
        if name is None:
            assert mine == [], mine
        else:
            assert len(mine) == 1, (level, got)
            line = re.escape(f"[frontend][{name}] {tag} {level!r}")
            assert re.fullmatch(r"\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]" + line, mine[0]), mine[0]
