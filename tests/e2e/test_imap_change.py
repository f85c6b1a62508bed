"""Folder changes, flag changes and moves through the real app's bridge, against a real Dovecot on 127.0.0.1.

Like test_imap.py, these need a build configured with -DPELORY_TEST_SETTINGS=ON (it trusts the test CA) and are
skipped otherwise.
"""

import os
import sys

import pytest

from harness import invoke, trusted_imap_app, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers", "dovecot"))
from fixture import Dovecot  # noqa: E402

USER = "alice@example.test"


@pytest.fixture(scope="module")
def dovecot():
    d = Dovecot()
    d.start()
    try:
        d.seed_generated(USER, "Sorting", 3)
        yield d
    finally:
        d.stop()


def config(d):
    return {"host": d.host, "port": d.imaps_port, "username": USER, "password": "alicepass", "security": "ssl"}


@pytest.fixture(scope="module")
def imap_app(shared_app, dovecot):
    return trusted_imap_app(shared_app, config(dovecot))


def folder_paths(driver, d):
    r = invoke(driver, "imap_list_folders", {"config": config(d)})
    return {f["path"] for f in r["ok"]}


def messages(driver, d, folder):
    r = invoke(driver, "imap_fetch_messages", {"config": config(d), "folder": folder, "limit": 50})
    return {m["uid"]: m for m in r["ok"]}


def log_text(app):
    try:
        with open(app.log_path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def test_create_rename_delete_round(imap_app, dovecot):
    d = imap_app.driver
    cfg = config(dovecot)
    assert invoke(d, "imap_create_folder", {"config": cfg, "name": "Trips"}) == {"ok": None}
    assert invoke(d, "imap_create_folder", {"config": cfg, "name": "Trips/2026 \"summer\""}) == {"ok": None}
    assert {"Trips", "Trips/2026 \"summer\""} <= folder_paths(d, dovecot)

    again = invoke(d, "imap_create_folder", {"config": cfg, "name": "Trips"})
    assert again["error"].startswith("imap: create Trips: no response: [ALREADYEXISTS]"), again

    assert invoke(d, "imap_rename_folder", {"config": cfg, "from": "Trips", "to": "Travel"}) == {"ok": None}
    paths = folder_paths(d, dovecot)
    assert {"Travel", "Travel/2026 \"summer\""} <= paths and "Trips" not in paths

    for path in ("Travel/2026 \"summer\"", "Travel"):
        assert invoke(d, "imap_delete_folder", {"config": cfg, "path": path}) == {"ok": None}
    assert not {"Travel", "Travel/2026 \"summer\""} & folder_paths(d, dovecot)

    # Deleting it once more: the text the page reads as "already gone".
    gone = invoke(d, "imap_delete_folder", {"config": cfg, "path": "Travel"})
    text = gone["error"]
    assert text.startswith("imap: delete Travel: no response: "), gone
    assert any(w in text.lower() for w in ("nonexistent", "doesn't exist", "does not exist")), gone

    bad = invoke(d, "imap_rename_folder", {"config": cfg, "from": "Travel"})
    assert bad == {"error": "invalid args `to` for command `imap_rename_folder`: "
                            "command imap_rename_folder missing required key to"}, bad


def test_flag_changes(imap_app, dovecot):
    d = imap_app.driver
    cfg = config(dovecot)
    before = messages(d, dovecot, "Sorting")
    uids = sorted(before)
    assert len(uids) == 3
    target = uids[0]
    r = invoke(d, "imap_set_flags", {"config": cfg, "folder": "Sorting", "uid": target,
                                     "flags": ["\\Flagged", "$Important"], "mode": "add"})
    assert r == {"ok": None}, r
    after = messages(d, dovecot, "Sorting")
    assert "Flagged" in after[target]["flags"] and "$Important" in after[target]["flags"]
    assert "Flagged" not in after[uids[1]]["flags"]

    r = invoke(d, "imap_set_flags_bulk", {"config": cfg, "folder": "Sorting", "uids": uids,
                                          "flags": ["\\Seen"], "mode": "remove"})
    assert r == {"ok": None}, r
    assert all("Seen" not in m["flags"] for m in messages(d, dovecot, "Sorting").values())
    assert invoke(d, "imap_set_flags_bulk", {"config": cfg, "folder": "Sorting", "uids": [],
                                             "flags": ["\\Seen"], "mode": "add"}) == {"ok": None}

    refused = invoke(d, "imap_set_flags", {"config": cfg, "folder": "Sorting", "uid": target,
                                           "flags": ["\\Seen"], "mode": "Add"})
    assert refused == {"error": "invalid args `mode` for command `imap_set_flags`: unknown variant `Add`, "
                                "expected one of `add`, `remove`, `replace`"}, refused

    log = wait_until(lambda: (lambda t: t if f"imap_set_flags ok uid={target}" in t else None)(log_text(imap_app)),
                     10, what="the flag change's log line")
    assert f"imap_set_flags → host={dovecot.host} folder=Sorting uid={target} mode=Add " \
           f"flags=[\"\\\\Flagged\", \"$Important\"]" in log
    assert "alicepass" not in log


def test_move(imap_app, dovecot):
    d = imap_app.driver
    cfg = config(dovecot)
    source = messages(d, dovecot, "Sorting")
    uid = sorted(source)[-1]
    r = invoke(d, "imap_move_uid", {"config": cfg, "folder": "Sorting", "destFolder": "Archive", "uid": uid})
    assert r == {"ok": None}, r
    assert uid not in messages(d, dovecot, "Sorting")
    archived = [m for m in messages(d, dovecot, "Archive").values() if m["messageId"] == source[uid]["messageId"]]
    assert len(archived) == 1

    missing = invoke(d, "imap_move_uid", {"config": cfg, "folder": "Sorting", "destFolder": "Nowhere",
                                          "uid": sorted(source)[0]})
    assert missing["error"].startswith("imap: uid_copy: no response: [TRYCREATE]"), missing
    assert len(messages(d, dovecot, "Sorting")) == len(source) - 1
    wait_until(lambda: f"imap_move_uid ok uid={uid}" in log_text(imap_app), 10, what="the move's log line")
