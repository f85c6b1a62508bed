"""Large answers through the page's host bridge of the real app: what invoke resolves to, whatever the size, the
characters or the calls beside it. The SQL bridge makes the answers: a recursive query turns a short text into
megabytes of rows, all built on the host."""

import pytest

from harness import invoke, wait_until

# Text that JSON and JavaScript treat differently, characters past U+FFFF, and markup.
ODD = "Grüße € \u2028 line \u2029 para 📧 \"q\" \\ </script> \x01"

_RUN = """
const [body, args, done] = arguments;
const host = window.__PELORY_HOST__;
(async () => {
  const url = await host.invoke('get_database_url');
  const select = (query, values) => host.invoke('host:sql|select', {db: url, query, values});
  // rows of {i, t}: t is the given text followed by the row number
  const rows = (n, text) => select(
      'WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < $1) ' +
      "SELECT i, $2 || ' ' || i AS t FROM r", [n, text]);
  const expectRows = (got, n, text) => {
    if (!Array.isArray(got) || got.length !== n) throw 'expected ' + n + ' rows, got ' + (got && got.length);
    for (const k of [0, 1, n >> 1, n - 1]) {
      const r = got[k];
      if (r.i !== k + 1 || r.t !== text + ' ' + (k + 1)) throw 'row ' + k + ': ' + JSON.stringify(r);
    }
    return true;
  };
  return await (%s)(...args);
})().then(v => done({ok: v}), e => done({error: typeof e === 'string' ? e : String(e && e.stack || e)}));
"""


def run(driver, body, *args):
    driver.set_script_timeout(120)
    return driver.execute_async_script(_RUN % body, body, list(args))


def test_a_large_answer_arrives_whole(shared_app):
    r = run(shared_app.driver, """async (n, text) => {
        const got = await rows(n, text);
        expectRows(got, n, text);
        return JSON.stringify(got).length;
    }""", 60000, "x" * 60)
    assert "ok" in r, r
    assert r["ok"] > 5_000_000


def test_non_ascii_and_line_separators_arrive_unchanged(shared_app):
    r = run(shared_app.driver, """async (text) => {
        const [{v}] = await select('SELECT $1 AS v', [text]);
        const many = await rows(20000, text);
        expectRows(many, 20000, text);
        return v;
    }""", ODD)
    assert r == {"ok": ODD}


def test_errors_stay_plain_text_after_a_large_answer(shared_app):
    r = run(shared_app.driver, """async () => {
        expectRows(await rows(50000, 'big'), 50000, 'big');
        const texts = [];
        for (const call of [() => host.invoke('nope'), () => select('SELECT * FROM no_such_table', [])]) {
          try { await call(); texts.push('resolved'); } catch (e) { texts.push(typeof e === 'string' ? e : 'not a string'); }
        }
        expectRows(await rows(50000, 'again'), 50000, 'again');
        return texts;
    }""")
    assert "ok" in r, r
    assert r["ok"][0] == "Command nope not found"
    assert "no_such_table" in r["ok"][1]


def test_two_large_answers_at_once_each_reach_their_call(shared_app):
    r = run(shared_app.driver, """async () => {
        const [a, b, p] = await Promise.all([rows(40000, 'first'), rows(30000, 'second ü'), host.invoke('ping')]);
        return [expectRows(a, 40000, 'first'), expectRows(b, 30000, 'second ü'), p];
    }""")
    assert r == {"ok": [True, True, "pong"]}


@pytest.mark.parametrize("when_ms", [0, 30])
def test_an_answer_whose_page_has_gone_is_dropped(app, when_ms):
    d = app.driver
    # A slow large answer is still being made when the page goes.
    d.execute_script("""
        const [when] = arguments;
        const host = window.__PELORY_HOST__;
        window.__gone = true;
        host.invoke('get_database_url').then(url => {
          host.invoke('host:sql|select', {db: url, values: [],
            query: 'WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 400000) ' +
                   "SELECT i, printf('%0200d', i) AS t FROM r"}).catch(() => {});
          setTimeout(() => location.reload(), when);
        });
    """, when_ms)

    def new_page_ready():
        try:
            return d.execute_script("return window.__gone === undefined && "
                                    "document.documentElement.dataset.dbState === 'ready'")
        except Exception:  # between documents
            return False

    wait_until(new_page_ready, 30, interval=0.1, what="the reloaded page")
    # The new page's calls are answered, large ones included, and the app is still there.
    r = run(d, """async () => { expectRows(await rows(30000, 'after'), 30000, 'after'); return host.invoke('ping'); }""")
    assert r == {"ok": "pong"}, r
    wait_until(lambda: invoke(d, "ping") == {"ok": "pong"}, 10, what="ping after the page went")
    assert not app.has_exited()
