"""The desktop around the window: a second start, the notification click, the tray menu, the unread badge, the
desktop entry, and a session without a bus."""

import ctypes
import os
import shutil
import subprocess
import time

import pytest

import desktop_bus
import harness
import xwin
from conftest import DesktopApp, started
from harness import invoke, invoke_nowait, wait_until

APP_ID = "com.vantrellabs.Pelory"


class NoBusApp(harness.App):
    """An app whose session bus address leads nowhere (and so no D-Bus autolaunch either)."""

    def _start_dbus(self):
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.root, "no-such-bus")


@pytest.fixture(scope="module")
def desktop_app(pelory_bin, xserver, tmp_parent, request):
    """One app with the desktop's services for the tests that leave it running."""
    yield from started(DesktopApp, pelory_bin, xserver, tmp_parent, request)


@pytest.fixture
def fresh_desktop_app(pelory_bin, xserver, tmp_parent, request):
    yield from started(DesktopApp, pelory_bin, xserver, tmp_parent, request)


@pytest.fixture
def no_bus_app(pelory_bin, xserver, tmp_parent, request):
    yield from started(NoBusApp, pelory_bin, xserver, tmp_parent, request)


def log_lines(app):
    try:
        with open(app.log_path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()
    except OSError:
        return []


def wait_log(app, fragment, timeout=5):
    return wait_until(lambda: [l for l in log_lines(app) if fragment in l], timeout,
                      what=f"a log line with {fragment!r}")


def hide_window(app):
    win = app.main_window()
    assert invoke(app.driver, "host:window|hide", {}) == {"ok": None}
    wait_until(lambda: app.map_state(win) == xwin.IS_UNMAPPED, 5, what="the window to be hidden")
    return win


def wait_viewable(app, win, what):
    wait_until(lambda: app.map_state(win) == xwin.IS_VIEWABLE, 5, what=what)


def wm_class(display_name, window):
    """(instance, class) of the window's WM_CLASS."""
    with xwin.Display(display_name) as d:
        kind, fmt, n, after = xwin.Atom(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ubyte)()
        if xwin._x.XGetWindowProperty(d._d, window, 67, 0, 1024, 0, 31,  # XA_WM_CLASS, XA_STRING
                                      ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(n), ctypes.byref(after),
                                      ctypes.byref(data)) != 0 or not data:
            return None
        try:
            raw = ctypes.string_at(data, n.value)
        finally:
            xwin._x.XFree(data)
    parts = raw.split(b"\0")
    return parts[0].decode(), parts[1].decode()


def the_item(app):
    """(bus name, object path) of the tray item the app registered with the watcher."""
    items = wait_until(lambda: app.services.events("item"), 10, what="the tray item to register with the watcher")
    assert len(items) == 1, items
    return items[0]["sender"], items[0]["path"]


# -- second start ---------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("args", [[], ["mailto:bob@example.test", "--unknown-option"]], ids=["plain", "with-args"])
def test_second_start_brings_window_forward_and_exits_zero(app, args):
    win = hide_window(app)
    entry = os.path.join(app.env["XDG_DATA_HOME"], "applications", APP_ID + ".desktop")
    os.unlink(entry)

    # Another copy of the program (its own data folder) in the same session: it must hand over, not run.
    other_dir = os.path.join(app.root, "other copy")
    os.makedirs(other_dir)
    other = os.path.join(other_dir, "pelory")
    shutil.copy2(app.exe, other)
    r = subprocess.run([other, *args], env=app.env, cwd=app.root, capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr.decode(errors="replace")
    # Log lines also go to standard output: none, and the log file was never opened.
    assert r.stdout == b""
    assert os.path.isdir(os.path.join(other_dir, "pelory-files", "logs"))
    assert not os.path.exists(os.path.join(other_dir, "pelory-files", "logs", "Pelory.log"))

    wait_viewable(app, win, "the running instance's window to come forward")
    with xwin.Display(app.display) as d:
        assert d.toplevels("Pelory") == [win], "the second start created a window"
    assert invoke(app.driver, "ping") == {"ok": "pong"}
    assert not app.has_exited()

    # Steps before the hand-over ran in the second start: its desktop entry now names the other copy.
    with open(entry) as f:
        text = f.read()
    assert f'Exec="{other}"' in text
    assert f"Path={other_dir}" in text


def test_running_instance_owns_its_name(pelory_bin, xserver, tmp_parent, request):
    """The first start owns the application id on its bus: that is what a second start finds."""
    failed_before = request.session.testsfailed
    first = harness.App(pelory_bin, xserver.display, tmp_parent)
    try:
        first.start()
        assert first.wait_for_page() == "ready"
        bus = desktop_bus.Bus(first.env["DBUS_SESSION_BUS_ADDRESS"])
        assert bus.conn.name_has_owner(APP_ID)
        # GApplication's object of the running instance, where a second start sends its activation.
        xml = bus.iface(APP_ID, "/com/vantrellabs/Pelory", "org.freedesktop.DBus.Introspectable").Introspect()
        assert '<interface name="org.freedesktop.Application">' in xml
    finally:
        first.stop()
        if request.session.testsfailed == failed_before:
            first.cleanup()


# -- desktop entry and identity -------------------------------------------------------------------------------------

def test_desktop_entry_and_window_class(app):
    entry = os.path.join(app.env["XDG_DATA_HOME"], "applications", APP_ID + ".desktop")
    with open(entry) as f:
        fields = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
    assert fields["Exec"] == f'"{app.exe}"'
    assert fields["Path"] == app.bin_dir
    assert fields["Icon"] == APP_ID
    assert fields["StartupWMClass"] == APP_ID
    assert fields["Categories"] == "Network;Email;"
    icon = os.path.join(app.env["XDG_DATA_HOME"], "icons", "hicolor", "256x256", "apps", APP_ID + ".png")
    with open(icon, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    v = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True, timeout=30)
    assert v.returncode == 0 and v.stdout.strip() == "", v.stdout + v.stderr
    # The window class is the one the entry names, so docks match the window to the entry.
    assert wm_class(app.display, app.main_window()) == (APP_ID, APP_ID)


# -- notification click ---------------------------------------------------------------------------------------------

LISTEN_OPEN = """
const done = arguments[arguments.length - 1];
window.__e2eOpen = [];
window.__PELORY_HOST__.listen('notification-open', p => window.__e2eOpen.push(p)).then(() => done(true));
"""


def _notify(app, args):
    before = len(app.services.bus().notify_calls())
    assert invoke(app.driver, "host:notification|notify", args) == {"ok": None}
    calls = wait_until(lambda: (c := app.services.bus().notify_calls()) and len(c) > before and c, 5,
                       what="the Notify call at the notification daemon")
    return len(calls), calls[-1]  # the mock numbers notifications 1, 2, … in call order


def test_notification_click_reaches_page(desktop_app):
    app = desktop_app
    bus = app.services.bus()
    assert app.driver.execute_async_script(LISTEN_OPEN) is True
    extra = {"accountId": "acc-1", "folderPath": "INBOX", "uid": 42, "subject": "Grüße", "from": "Bob <b@x.test>",
             "snippet": "see you", "receivedAt": 1766000000}

    nid, call = _notify(app, {"title": "New mail", "body": "Bob: Grüße", "extra": extra})
    app_name, _, icon, summary, body, actions, hints, _ = call
    assert (app_name, icon, summary, body) == (APP_ID, APP_ID, "New mail", "Bob: Grüße")
    assert actions[0::2] == ["default"]
    assert hints["desktop-entry"] == APP_ID

    # A button of the notification (not its body): nothing happens.
    win = hide_window(app)
    bus.notification_signal("ActionInvoked", "us", bus.dbus.Array([bus.dbus.UInt32(nid), "reply"], signature="v"))
    time.sleep(0.7)
    assert app.driver.execute_script("return window.__e2eOpen") == []
    assert app.map_state(win) == xwin.IS_UNMAPPED

    # A click on the body, with the activation token the server sends first.
    bus.notification_signal("ActivationToken", "us",
                            bus.dbus.Array([bus.dbus.UInt32(nid), "e2e-click_TIME0"], signature="v"))
    bus.notification_signal("ActionInvoked", "us", bus.dbus.Array([bus.dbus.UInt32(nid), "default"], signature="v"))
    got = wait_until(lambda: app.driver.execute_script("return window.__e2eOpen"), 5,
                     what="notification-open in the page")
    assert got == [extra]
    wait_viewable(app, win, "the window to come forward on the click")
    assert any(l.endswith("[pelory_lib][INFO] notification clicked") for l in log_lines(app))

    # Without extra data the page gets an empty object.
    nid2, _ = _notify(app, {"title": "Plain", "body": "no extra"})
    assert nid2 == nid + 1
    bus.notification_signal("ActionInvoked", "us", bus.dbus.Array([bus.dbus.UInt32(nid2), "default"], signature="v"))
    got = wait_until(lambda: (v := app.driver.execute_script("return window.__e2eOpen")) and len(v) == 2 and v, 5,
                     what="the second notification-open")
    assert got[1] == {}


def test_notification_server_is_asked_its_capabilities_once(desktop_app):
    # Asked without blocking at start; every notification then reuses the answer. The mock daemon reads body
    # markup, so sender text in angle brackets is escaped.
    app = desktop_app
    bus = app.services.bus()
    wait_until(lambda: bus.capability_asks() >= 1, 5, what="the capabilities question at start")
    asked = bus.capability_asks()
    for _ in range(2):
        _, call = _notify(app, {"title": "New mail", "body": "Bob <b@x.test> & co"})
        assert call[4] == "Bob &lt;b@x.test&gt; &amp; co"
    assert bus.capability_asks() == asked


# -- tray -----------------------------------------------------------------------------------------------------------

def test_tray_item_and_menu(desktop_app):
    app = desktop_app
    bus = app.services.bus()
    sender, path = the_item(app)
    props = bus.item_properties(sender, path)
    assert props["Id"] == APP_ID
    assert props["Title"] == "Pelory"
    assert props["Status"] == "Active"
    with open(props["IconName"], "rb") as f:  # an absolute PNG file: every panel can show it
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    items = bus.menu_items(sender, props["Menu"])
    assert [(label, enabled) for _, label, enabled in items] == [("Show Pelory", True), ("Quit", True)]

    show_id = items[0][0]
    win = hide_window(app)
    bus.click_menu_item(sender, props["Menu"], show_id)
    wait_viewable(app, win, "'Show Pelory' to bring the window back")

    # The middle click (SecondaryActivate) shows the window too: panels give no left click to the app.
    hide_window(app)
    bus.secondary_activate(sender, path)
    wait_viewable(app, win, "the middle click to bring the window back")
    assert not app.has_exited()


def test_tray_quit_ends_with_zero(fresh_desktop_app):
    app = fresh_desktop_app
    bus = app.services.bus()
    sender, path = the_item(app)
    menu = bus.item_properties(sender, path)["Menu"]
    quit_id = [i for i, label, _ in bus.menu_items(sender, menu) if label == "Quit"][0]
    pid = app.pid()
    bus.click_menu_item(sender, menu, quit_id, wait_reply=False)
    assert app.exit_code(timeout=15) == 0
    assert not harness.pid_alive(pid)


# -- unread badge ---------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("count, label", [(3, "3"), (1, "1"), (99, "99"), (100, "99+"), (5000, "99+"),
                                          (4294967295, "99+"), (0, "")])
def test_unread_badge(desktop_app, count, label):
    app = desktop_app
    bus = app.services.bus()
    sender, path = the_item(app)
    before = len(app.services.events("launcher"))
    assert invoke(app.driver, "window_set_unread_badge", {"count": count}) == {"ok": None}

    events = wait_until(lambda: (e := app.services.events("launcher")) and len(e) > before and e, 5,
                        what="the LauncherEntry Update signal")
    assert len(events) == before + 1
    ev = events[-1]
    assert ev["uri"] == f"application://{APP_ID}.desktop"
    assert ev["props"] == {"count": count, "count-visible": count > 0}
    assert ev["types"] == {"count": "x", "count-visible": "b"}
    assert bus.item_properties(sender, path)["XAyatanaLabel"] == label

    lines = [l for l in log_lines(app) if "[pelory_lib::commands]" in l]
    i = max(k for k, l in enumerate(lines) if l.endswith(f"window_set_unread_badge(count={count}) invoked"))
    assert "[pelory_lib::commands][INFO] window_set_unread_badge" in lines[i]
    assert "[pelory_lib::commands][INFO]   hwnd = 0x" in lines[i + 1]
    assert lines[i + 2].endswith("[pelory_lib::commands][INFO]   badge set ok")


@pytest.mark.parametrize("args", [{"count": -1}, {"count": 1.5}, {"count": "3"}, {"count": 4294967296}, {}],
                         ids=["negative", "fraction", "text", "too-big", "missing"])
def test_unread_badge_refuses_bad_count(desktop_app, args):
    app = desktop_app
    before = len(app.services.events("launcher"))
    lines_before = len(log_lines(app))
    r = invoke(app.driver, "window_set_unread_badge", args)
    assert "error" in r and r["error"].startswith("invalid args `count` for command `window_set_unread_badge`"), r
    time.sleep(0.3)
    assert len(app.services.events("launcher")) == before
    assert not any("window_set_unread_badge" in l for l in log_lines(app)[lines_before:])


# -- no session bus -------------------------------------------------------------------------------------------------

def test_runs_without_a_session_bus(no_bus_app):
    app = no_bus_app
    assert app.wait_for_page() == "ready"
    assert invoke(app.driver, "ping") == {"ok": "pong"}
    wait_log(app, "[pelory_lib::host][WARN] single instance is off: no session bus")

    # The badge cannot reach a dock: a warning, and the command still answers null.
    assert invoke(app.driver, "window_set_unread_badge", {"count": 7}) == {"ok": None}
    wait_log(app, "[pelory_lib::commands][WARN]   badge failed: config: no session bus")

    # A notification cannot be shown: the page gets the reason as a text.
    r = invoke(app.driver, "host:notification|notify", {"title": "t", "body": "b"})
    assert isinstance(r.get("error"), str) and r["error"], r

    win = app.main_window()
    wait_viewable(app, win, "the window")
    assert not app.has_exited()
    invoke_nowait(app.driver, "app_quit")
    assert app.exit_code(timeout=15) == 0
