"""The main window: created hidden, shown by the page once it is ready; a close request goes to the page."""

import os
import time

from harness import invoke, wait_until
import xwin


def navigation_times(driver):
    """Epoch milliseconds at which the page's document became interactive and its first script could run."""
    return driver.execute_script(
        "const n = performance.getEntriesByType('navigation')[0];"
        "return {origin: performance.timeOrigin, interactive: performance.timeOrigin + n.domInteractive,"
        "        href: location.href, title: document.title,"
        "        status: (document.getElementById('db-status') || {}).textContent || null,"
        "        dbState: document.documentElement.dataset.dbState || null};")


def test_window_created_hidden_and_shown_by_page(unstarted_app, artifacts):
    app = unstarted_app.start(record_x=True)
    page = navigation_times(app.driver)
    assert page["href"] == "pelory://app/index.html"
    assert page["dbState"] == "ready", f"#db-status: {page['status']!r}"
    assert page["title"] == "Pelory"

    win = app.main_window()
    state = wait_until(lambda: (s := app.window_state(win)) and s[0] == xwin.IS_VIEWABLE and s, 10,
                       what="the main window to be viewable")
    app.screenshot(win, os.path.join(artifacts, "e2e-main.png"))

    events = [e for e in app.recorder.snapshot() if e[2] == win]
    kinds = [e[1] for e in events]
    assert kinds and kinds[0] == xwin.CREATE_NOTIFY, kinds
    maps = [e for e in events if e[1] == xwin.MAP_NOTIFY]
    # Mapped exactly once, never unmapped: no flash at a default place before the page chose one.
    assert len(maps) == 1, kinds
    assert xwin.UNMAP_NOTIFY not in kinds, kinds
    # Mapped only after the page's scripts could run: the host did not show it at creation.
    assert maps[0][0] * 1000 > page["interactive"], (maps[0][0] * 1000 - page["interactive"], kinds)

    # First seen at the geometry it keeps: the last geometry before the map is the current one.
    before = [e[3] for e in events if e[3] is not None and e[0] <= maps[0][0]]
    assert before and before[-1] == state[1], (before, state)


def test_window_show_and_hide_from_page(app):
    win = app.main_window()
    assert invoke(app.driver, "host:window|hide", {}) == {"ok": None}
    wait_until(lambda: app.map_state(win) == xwin.IS_UNMAPPED, 5, what="the window to be unmapped")
    time.sleep(0.3)
    assert app.map_state(win) == xwin.IS_UNMAPPED  # nothing shows it again behind the page's back
    assert invoke(app.driver, "host:window|show", {}) == {"ok": None}
    wait_until(lambda: app.map_state(win) == xwin.IS_VIEWABLE, 5, what="the window to be viewable")


def test_close_request_goes_to_page_and_process_lives(tray_app):
    app = tray_app
    assert app.driver.execute_script("return document.documentElement.dataset.dbState") == "ready"
    win = app.main_window()
    wait_until(lambda: app.map_state(win) == xwin.IS_VIEWABLE, 10, what="the main window to be viewable")

    # A listener of our own records the event; with it (and the page's) present the host must only emit.
    app.driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        window.__e2eClose = [];
        window.__PELORY_HOST__.listen('window:close-requested', p => window.__e2eClose.push(p)).then(() => done(true));
    """)
    with xwin.Display(app.display) as d:
        assert d.request_close(win)

    got = wait_until(lambda: app.driver.execute_script("return window.__e2eClose"), 5,
                     what="window:close-requested in the page")
    assert got == [{}]
    # The page's own listener hides the window; the window and the process stay.
    wait_until(lambda: app.map_state(win) == xwin.IS_UNMAPPED, 5, what="the page to hide the window")
    time.sleep(0.5)
    assert not app.has_exited(), f"app exited with {app.exit_code(1)}"
    assert app.window_state(win) is not None, "the window was destroyed"
    assert invoke(app.driver, "ping") == {"ok": "pong"}
    # And it can come back.
    assert invoke(app.driver, "host:window|show", {}) == {"ok": None}
    wait_until(lambda: app.map_state(win) == xwin.IS_VIEWABLE, 5, what="the window to be shown again")
