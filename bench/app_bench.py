"""What the app-driven benches share: accounts signed in through the page, page calls, and the lines of ratios."""

import os
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
sys.path.insert(0, os.path.join(REPO, "tests", "servers", "dovecot"))

import harness  # noqa: E402

_CALL = """
const [name, options, done] = arguments;
Promise.resolve().then(() => window.__PELORY_TEST__.listBenches[name](options))
  .then(done, e => done({error: String(e && e.stack || e)}));
"""


def call(app, name, options, timeout=600):
    """Runs window.__PELORY_TEST__.listBenches[name](options) and answers its value; a failure ends the bench."""
    r = harness.run_script(app, _CALL, name, options, timeout=timeout)
    if isinstance(r, dict) and "error" in r:
        sys.exit(f"{name} failed: {r['error']}")
    return r


def imap_config(dovecot, user, password):
    return {"host": dovecot.host, "port": dovecot.imaps_port, "username": user, "password": password,
            "security": "ssl"}


def sign_in(app, dovecot, users):
    """Writes one account per (user, password) through the data layer, reloads the page as a start does and waits
    until every account's folders are listed. Answers the account ids."""
    d = app.driver
    harness.trusted_imap_app(app, imap_config(dovecot, *users[0]))
    ids = harness.page_run(d, """
        const [configs] = args;
        const ids = [];
        for (const c of configs) ids.push(await L.insertAccount({email: c.username, displayName: c.username,
          color: '', imap: c, sendingMode: 'smtp', signatureHtml: '',
          smtp: {host: '127.0.0.1', port: 465, security: 'ssl', username: c.username, password: c.password}}));
        return ids;
    """, [imap_config(dovecot, u, p) for u, p in users])
    harness.reload_page(app)
    harness.wait_until(lambda: d.execute_script(
        "const s = window.__PELORY_TEST__.accountsStore.getState(); const ids = arguments[0];"
        "return ids.every(id => s.folders.some(f => f.accountId === id && f.id > 0))", ids), 120,
        what="every account's folders listed")
    return ids


def print_ratios(rows):
    """rows: (name, value, base, limit) with limit a ceiling on value / base. Prints each; answers whether all met."""
    met = True
    for name, value, base, limit in rows:
        ratio = value / base if base else float("inf")
        ok = ratio <= limit
        met &= ok
        print(f"  {name}: {value:.2f} / {base:.2f} = {ratio:.2f}x (goal <= {limit}x) {'met' if ok else 'NOT met'}")
    return met
