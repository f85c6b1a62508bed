"""The window shell in the real app: geometry kept across starts, closing and quitting, the typeface, the themes
and the crash card; screenshots of each in light and dark."""

import os
import sqlite3
import time

import pytest
from selenium.webdriver.common.by import By

import harness
from conftest import DesktopApp, started
from harness import invoke, wait_until
import xwin



def centred(geometry, width, height):
    """Whether the X window (which carries the drop shadow's margin on every side) holds a width × height
    content centred on the screen."""
    x, y, w, h = geometry
    mx, my = (w - width) / 2, (h - height) / 2
    return mx == my >= 0 and x + mx == (harness.SCREEN[0] - width) // 2 and y + my == (harness.SCREEN[1] - height) // 2


def settings(app):
    with sqlite3.connect(app.db_path) as db:
        return dict(db.execute("SELECT key, value FROM settings WHERE key LIKE 'win_%'"))


def store(app, rows):
    with sqlite3.connect(app.db_path) as db:
        db.executemany("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?, ?, 0)", rows.items())


def restart(app):
    app.stop()
    if os.path.exists(app.exit_file):
        os.remove(app.exit_file)
    app.start(record_x=True)
    return app


def first_map_geometry(app):
    """The window's geometry when it was first mapped, and how often it was mapped."""
    win = app.main_window()
    wait_until(lambda: app.map_state(win) == xwin.IS_VIEWABLE, 10, what="the main window to be viewable")
    events = [e for e in app.recorder.snapshot() if e[2] == win]
    maps = [e for e in events if e[1] == xwin.MAP_NOTIFY]
    before = [e[3] for e in events if e[3] is not None and e[0] <= maps[0][0]]
    return (before[-1] if before else app.window_state(win)[1]), len(maps)


def call(app, name, *args):
    return app.driver.execute_script(
        "const [name, ...args] = arguments; return window.__PELORY_TEST__.shell[name](...args) ?? null;", name, *args)


CLOSE_BUTTON = "document.querySelector(\"header.titlebar button[aria-label='Close']\")"


def wait_for_hooks(app):
    wait_until(lambda: app.driver.execute_script("return !!window.__PELORY_TEST__"), 10, what="the automation hooks")


def test_geometry_centred_then_saved_restored_and_recentred(unstarted_app):
    app = unstarted_app.start(record_x=True)
    geometry, maps = first_map_geometry(app)
    assert centred(geometry, 1280, 840) and maps == 1, (geometry, maps)

    assert invoke(app.driver, "host:window|set_position", {"x": 210, "y": 140}) == {"ok": None}
    wait_until(lambda: (lambda s: (s.get("win_x"), s.get("win_y")))(settings(app)) == ("210", "140"), 5,
               what="the moved position to be saved")
    moved = app.window_state(app.main_window())[1]

    restart(app)
    geometry, maps = first_map_geometry(app)
    assert geometry == moved and maps == 1, (geometry, moved)

    # A position off every monitor (one that was unplugged) is centred; the saved size still applies.
    app.stop()
    store(app, {"win_x": "4000", "win_y": "140", "win_w": "1100", "win_h": "700", "win_maximized": "0"})
    restart(app)
    geometry, _ = first_map_geometry(app)
    assert centred(geometry, 1100, 700), geometry


def test_close_request_hides_then_quits_when_close_to_tray_is_off(tray_app):
    app = tray_app
    wait_for_hooks(app)
    win = app.main_window()
    wait_until(lambda: app.map_state(win) == xwin.IS_VIEWABLE, 10, what="the main window to be viewable")
    with xwin.Display(app.display) as d:
        assert d.request_close(win)
    wait_until(lambda: app.map_state(win) == xwin.IS_UNMAPPED, 5, what="the window to hide")
    time.sleep(0.5)
    assert not app.has_exited()

    assert invoke(app.driver, "host:window|show", {}) == {"ok": None}
    call(app, "setCloseToTray", False)
    with xwin.Display(app.display) as d:
        assert d.request_close(win)
    assert app.exit_code(timeout=15) == 0


def test_title_bar_close_hides_even_with_close_to_tray_off(tray_app):
    app = tray_app
    wait_for_hooks(app)
    call(app, "setCloseToTray", False)
    win = app.main_window()
    wait_until(lambda: app.map_state(win) == xwin.IS_VIEWABLE, 10, what="the main window to be viewable")
    # WebDriver's own pointer and key input never answers here (no compositing under Xvfb): DOM events instead.
    app.driver.execute_script(f"{CLOSE_BUTTON}.click()")
    wait_until(lambda: app.map_state(win) == xwin.IS_UNMAPPED, 5, what="the window to hide")
    time.sleep(0.5)
    assert not app.has_exited()


@pytest.fixture(params=["no watcher on the bus", "a watcher with no panel to show the icon"])
def trayless_app(request, pelory_bin, xserver, tmp_parent):
    """A fresh app on a desktop where nothing shows its tray icon (stock GNOME)."""
    if request.param.startswith("no watcher"):
        yield from started(harness.App, pelory_bin, xserver, tmp_parent, request)
    else:
        yield from started(DesktopApp, pelory_bin, xserver, tmp_parent, request, notifications=False, tray_host=False)


@pytest.mark.parametrize("how", ["the close request", "the title bar's Close"])
def test_without_a_tray_closing_the_window_quits_through_the_exit_hooks(trayless_app, how):
    app = trayless_app
    wait_for_hooks(app)
    win = app.main_window()
    wait_until(lambda: app.map_state(win) == xwin.IS_VIEWABLE, 10, what="the main window to be viewable")
    app.driver.execute_script("window.__PELORY_TEST__.shell.markOnExit('e2e_before_exit'); return 1;")
    if how == "the close request":
        with xwin.Display(app.display) as d:
            assert d.request_close(win)
    else:
        # Deferred, so that the script's answer reaches the driver before the process ends.
        app.driver.execute_script(f"setTimeout(() => {CLOSE_BUTTON}.click(), 100); return 1;")
    assert app.exit_code(timeout=15) == 0
    with sqlite3.connect(app.db_path) as db:
        assert db.execute("SELECT value FROM settings WHERE key = 'e2e_before_exit'").fetchone() == ("1",)


def test_ctrl_q_in_an_input_exits_zero(app):
    d = app.driver
    d.execute_script("const i = document.createElement('input'); i.id = 'e2e-input';"
                     "document.body.append(i); i.focus();")
    # Deferred, so that the script's answer reaches the driver before the process ends.
    d.execute_script("setTimeout(() => document.getElementById('e2e-input').dispatchEvent("
                     "new KeyboardEvent('keydown', {key: 'q', ctrlKey: true, bubbles: true, cancelable: true})), 100);")
    assert app.exit_code(timeout=15) == 0


def test_inter_loads_and_every_resource_is_on_the_app_origin(shared_app):
    d = shared_app.driver
    loaded = d.execute_async_script("""
        const done = arguments[arguments.length - 1];
        document.fonts.load('600 13px "Inter Variable"').then(() => document.fonts.ready).then(() => done({
          check: document.fonts.check('13px "Inter Variable"'),
          faces: [...document.fonts].filter(f => f.family.replace(/"/g, '') === 'Inter Variable')
                                    .map(f => [f.status, f.unicodeRange.length > 0]),
          family: getComputedStyle(document.body).fontFamily,
        }), e => done({error: String(e)}));
    """)
    assert loaded.get("check") is True, loaded
    assert len(loaded["faces"]) == 7 and all(ranged for _, ranged in loaded["faces"]), loaded
    assert ["loaded", True] in loaded["faces"], loaded
    assert loaded["family"].startswith('"Inter Variable"'), loaded

    # Resource timing leaves the app's own scheme out: collect what the page loads from its elements and rules.
    urls = d.execute_script("""
        const out = [location.href, ...[...document.querySelectorAll('script[src], link[href]')].map(e => e.src || e.href)];
        for (const sheet of document.styleSheets) {
          for (const rule of sheet.cssRules) {
            for (const m of rule.cssText.matchAll(/url\\(["']?([^"')]+)["']?\\)/g)) out.push(new URL(m[1], sheet.href || location.href).href);
          }
        }
        return out;""")
    assert any(u.endswith(".woff2") for u in urls), urls
    assert all(u.startswith("pelory://app/") for u in urls), [u for u in urls if not u.startswith("pelory://app/")]


TOKENS = ("--bg-base", "--fg-primary", "--accent", "--glass-surface")
EXPECTED = {
    "light": ("", "light", ("#fff", "#1c1c1e", "#2059d2", "#fafafcd1")),
    "dark": ("dark", "dark", ("#2b2d31", "#f5f5f7", "#86acf5", "#383a40db")),
    "black": ("black", "dark", ("#000", "#f5f5f7", "#5b8def", "#1c1c1edb")),
}


def root_theme(d):
    return d.execute_script(
        "const r = document.documentElement, s = getComputedStyle(r);"
        "return [r.className, s.colorScheme, arguments[0].map(t => s.getPropertyValue(t).trim())];", list(TOKENS))


@pytest.mark.parametrize("theme", ["dark", "black", "light"])
def test_themes_switch_the_root_tokens(shared_app, theme):
    wait_for_hooks(shared_app)
    call(shared_app, "setTheme", theme)
    cls, scheme, values = EXPECTED[theme]
    assert root_theme(shared_app.driver) == [cls, scheme, list(values)]


def test_system_theme_follows_gtk_dark_variant(unstarted_app):
    unstarted_app.env["GTK_THEME"] = "Adwaita:dark"
    app = unstarted_app.start()
    assert app.driver.execute_script("return matchMedia('(prefers-color-scheme: dark)').matches") is True
    # "system" is the seeded theme: applied at start from the system's scheme.
    assert root_theme(app.driver)[0] == "dark"
    wait_for_hooks(app)
    call(app, "setTheme", "light")
    call(app, "setTheme", "system")
    assert root_theme(app.driver) == ["dark", "dark", list(EXPECTED["dark"][2])]


def test_crash_card_and_try_again(app, artifacts):
    d = app.driver
    wait_for_hooks(app)
    call(app, "crashInterface", "the list exploded")
    card = wait_until(lambda: d.find_elements(By.CSS_SELECTOR, ".crash-card"), 5, what="the crash card")[0]
    assert "Something went wrong" in card.text and "the list exploded" in card.text, card.text
    assert d.find_elements(By.CSS_SELECTOR, ".main-grid") == []
    assert d.find_elements(By.CSS_SELECTOR, "header.titlebar"), "the title bar stays over the crash card"
    call(app, "mendInterface")
    d.find_element(By.XPATH, "//button[normalize-space()='Try again']").click()
    wait_until(lambda: d.find_elements(By.CSS_SELECTOR, ".main-grid"), 5, what="the interface drawn anew")
    assert d.find_elements(By.CSS_SELECTOR, ".crash-card") == []


def test_screenshots_light_and_dark(app, artifacts):
    d = app.driver
    wait_for_hooks(app)
    win = app.main_window()
    wait_until(lambda: app.map_state(win) == xwin.IS_VIEWABLE, 10, what="the main window to be viewable")

    def shot(name):
        time.sleep(0.4)  # the entrance animations end
        app.screenshot(win, os.path.join(artifacts, f"shell-{name}.png"))

    for theme in ("light", "dark"):
        call(app, "setTheme", theme)
        shot(f"{theme}")
        call(app, "toast", "success", "Exported 2 accounts")
        call(app, "toast", "error", "Move failed: NO [TRYCREATE] Mailbox doesn't exist: Archive/2024")
        call(app, "toast", "info", "Message sent", 0, "Undo")
        shot(f"toasts-{theme}")
        d.execute_script("document.querySelectorAll('.toast-close').forEach(b => b.click())")
        call(app, "showConfirm", "Delete folder “Receipts”?",
             "The folder and the 214 messages in it are deleted on the server. This cannot be undone.", True, "Delete")
        shot(f"dialog-{theme}")
        d.find_element(By.XPATH, "//button[normalize-space()='Cancel']").click()
        call(app, "crashInterface", "Cannot read properties of undefined (reading 'threads')")
        wait_until(lambda: d.find_elements(By.CSS_SELECTOR, ".crash-card"), 5, what="the crash card")
        shot(f"crash-{theme}")
        call(app, "mendInterface")
        d.find_element(By.XPATH, "//button[normalize-space()='Try again']").click()
        wait_until(lambda: d.find_elements(By.CSS_SELECTOR, ".main-grid"), 5, what="the interface drawn anew")


def test_saved_maximised_opens_maximised_over_the_saved_size(unstarted_app):
    app = unstarted_app.start()
    app.stop()
    store(app, {"win_x": "100", "win_y": "80", "win_w": "1100", "win_h": "700", "win_maximized": "1"})
    wm = harness.WindowManager(app.display, app.root)
    try:
        if os.path.exists(app.exit_file):
            os.remove(app.exit_file)
        app.start()
        d = app.driver
        wait_until(lambda: invoke(d, "host:window|is_maximized") == {"ok": True}, 10, what="the window maximised")
        wait_until(lambda: d.execute_script("return innerWidth") >= harness.SCREEN[0] - 20, 5,
                   what="the page to fill the screen")
        # Un-maximising goes back to the saved normal size.
        assert invoke(d, "host:window|unmaximize") == {"ok": None}
        wait_until(lambda: abs(d.execute_script("return innerWidth") - 1100) <= 12, 5,
                   what="the saved width after un-maximising")
        # The maximised state was saved by the resize; the normal size stays what it was.
        wait_until(lambda: settings(app).get("win_maximized") == "0", 5, what="win_maximized to follow")
        assert settings(app)["win_w"] in {str(w) for w in range(1090, 1111)}, settings(app)
    finally:
        app.stop()
        wm.stop()


def test_harness_keyring_keeps_a_secret_on_the_app_bus(pelory_bin, xserver, tmp_parent):
    app = harness.App(pelory_bin, xserver.display, tmp_parent, keyring=True)
    try:
        app.start()
        assert invoke(app.driver, "secrets_save", {"key": "imap.7", "value": "hunter2"}) == {"ok": None}
        assert invoke(app.driver, "secrets_load", {"key": "imap.7"}) == {"ok": "hunter2"}
    finally:
        app.stop()
        app.cleanup()


def test_launch_at_login_writes_and_removes_the_start_entry(unstarted_app):
    folder = os.path.join(unstarted_app.env["XDG_CONFIG_HOME"], "autostart")
    entries = lambda: sorted(f for f in os.listdir(folder) if f.endswith(".desktop")) if os.path.isdir(folder) else []
    app = unstarted_app.start()
    wait_for_hooks(app)
    assert entries() == []
    call(app, "setLaunchAtLogin", True)
    wait_until(lambda: len(entries()) == 1, 5, what="the start entry to be written")
    with open(os.path.join(folder, entries()[0])) as f:
        assert app.exe in f.read()

    # At the next start the entry is made again whenever the preference is on.
    os.remove(os.path.join(folder, entries()[0]))
    restart(app)
    wait_until(lambda: len(entries()) == 1, 5, what="the start entry restored at start")

    wait_for_hooks(app)
    call(app, "setLaunchAtLogin", False)
    wait_until(lambda: entries() == [], 5, what="the start entry to be removed")
