"""The desktop's side of the session bus for the tests: a StatusNotifierWatcher (what a panel runs, so that the
tray icon registers), a recorder of the dock's LauncherEntry signals, the mock notification daemon of
python3-dbusmock, and small clients for what the app exports (the tray item, its dbusmenu).

Run as a script it is the watcher + recorder process: `desktop_bus.py EVENTS_FILE [--no-host]` on the bus of
DBUS_SESSION_BUS_ADDRESS; it prints "ready" once it owns the watcher's name and appends one JSON object per line
to EVENTS_FILE for every registration and every LauncherEntry Update. With --no-host the watcher runs but no panel
shows its items (IsStatusNotifierHostRegistered is false), as on a desktop that only keeps the name.
"""

import json
import os
import select
import subprocess
import sys
import time

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"
LAUNCHER_IFACE = "com.canonical.Unity.LauncherEntry"
NOTIFY_NAME = "org.freedesktop.Notifications"
NOTIFY_PATH = "/org/freedesktop/Notifications"
MOCK_IFACE = "org.freedesktop.DBus.Mock"

HERE = os.path.dirname(os.path.abspath(__file__))

_WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""


def _serve(events_path, host=True):
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib

    out = open(events_path, "a", buffering=1)
    items = []

    def record(**event):
        out.write(json.dumps(event) + "\n")

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            # An item names itself by bus name or by object path (then the sender is its bus name).
            item_path = service if service.startswith("/") else "/StatusNotifierItem"
            bus_name = sender if service.startswith("/") else service
            items.append(f"{bus_name}{item_path}")
            record(event="item", sender=bus_name, path=item_path)
            conn.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (items[-1],)))
        invocation.return_value(None)

    def on_get(conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", host)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def on_launcher(conn, sender, path, iface, signal, params):
        # The value types matter to docks (count is an int64), so they are recorded too.
        uri = params.get_child_value(0).get_string()
        dict_v = params.get_child_value(1)
        props, types = {}, {}
        for i in range(dict_v.n_children()):
            entry = dict_v.get_child_value(i)
            key = entry.get_child_value(0).get_string()
            value = entry.get_child_value(1).get_variant()
            props[key] = value.unpack()
            types[key] = value.get_type_string()
        record(event="launcher", path=path, uri=uri, props=props, types=types)

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(_WATCHER_XML)
    bus.register_object(WATCHER_PATH, node.interfaces[0], on_call, on_get, None)
    bus.signal_subscribe(None, LAUNCHER_IFACE, "Update", None, None, Gio.DBusSignalFlags.NONE, on_launcher)

    loop = GLib.MainLoop()

    def acquired(conn, name):
        if host:
            conn.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierHostRegistered", None)
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(bus, WATCHER_NAME, Gio.BusNameOwnerFlags.NONE, acquired, lambda *a: loop.quit())
    loop.run()


# -- the test side ------------------------------------------------------------------------------------------------

def _wait_line(proc, text, timeout):
    deadline = time.monotonic() + timeout
    buf = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 0.1)
        if ready:
            chunk = os.read(proc.stdout.fileno(), 4096)
            if not chunk:
                break
            buf += chunk
            if text.encode() in buf:
                return
        if proc.poll() is not None:
            break
    raise RuntimeError(f"{proc.args!r} did not print {text!r} (exit {proc.poll()}): {buf!r}")


class Services:
    """The watcher + recorder and, when asked, the mock notification daemon, on one bus."""

    def __init__(self, env, root, notifications=True, watcher=True, tray_host=True):
        self.env = dict(env)
        self.events_path = os.path.join(root, "desktop-events.jsonl")
        self.procs = []
        self.log = open(os.path.join(root, "desktop-services.log"), "ab")
        if watcher:
            args = [] if tray_host else ["--no-host"]
            p = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "desktop_bus.py"), self.events_path, *args],
                                 env=self.env, stdout=subprocess.PIPE, stderr=self.log, start_new_session=True)
            self.procs.append(p)
            _wait_line(p, "ready", 15)
        if notifications:
            p = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"],
                                 env=self.env, stdout=subprocess.PIPE, stderr=self.log, start_new_session=True)
            self.procs.append(p)
            self.bus().wait_for_name(NOTIFY_NAME, 15)

    def bus(self):
        return Bus(self.env["DBUS_SESSION_BUS_ADDRESS"])

    def events(self, kind=None):
        try:
            with open(self.events_path) as f:
                rows = [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []
        return [r for r in rows if kind is None or r["event"] == kind]

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(5)
            if p.stdout:
                p.stdout.close()
        self.log.close()


class Bus:
    """Synchronous calls on the test bus (dbus-python, which imports only under /usr/bin/python3)."""

    def __init__(self, address):
        import dbus
        self.dbus = dbus
        self.conn = dbus.bus.BusConnection(address)

    def wait_for_name(self, name, timeout):
        deadline = time.monotonic() + timeout
        while not self.conn.name_has_owner(name):
            if time.monotonic() > deadline:
                raise TimeoutError(f"nobody owns {name} after {timeout}s")
            time.sleep(0.05)

    def iface(self, name, path, interface):
        return self.dbus.Interface(self.conn.get_object(name, path, introspect=False), interface)

    # -- tray item ---------------------------------------------------------------------------------------------

    def item_properties(self, sender, path):
        props = self.iface(sender, path, "org.freedesktop.DBus.Properties").GetAll(ITEM_IFACE)
        return {str(k): _plain(v) for k, v in props.items()}

    def secondary_activate(self, sender, path):
        self.iface(sender, path, ITEM_IFACE).SecondaryActivate(self.dbus.Int32(0), self.dbus.Int32(0))

    def menu_items(self, sender, menu_path):
        """[(id, label, enabled)] of the menu's top level, in order (separators left out)."""
        _, layout = self.iface(sender, menu_path, MENU_IFACE).GetLayout(
            self.dbus.Int32(0), self.dbus.Int32(-1), self.dbus.Array([], signature="s"))
        out = []
        for child in layout[2]:
            cid, props, _ = child
            props = {str(k): _plain(v) for k, v in props.items()}
            if props.get("type") == "separator" or not props.get("visible", True):
                continue
            out.append((int(cid), props.get("label"), props.get("enabled", True)))
        return out

    def click_menu_item(self, sender, menu_path, item_id, wait_reply=True):
        """A click as a panel sends it. wait_reply=False for an item that ends the app before it answers."""
        self.iface(sender, menu_path, MENU_IFACE).Event(
            self.dbus.Int32(item_id), "clicked", self.dbus.Int32(0, variant_level=1), self.dbus.UInt32(0),
            ignore_reply=not wait_reply)
        if not wait_reply:
            self.conn.flush()

    # -- the mock notification daemon --------------------------------------------------------------------------

    def notify_calls(self):
        """Each Notify call's arguments: (app_name, replaces_id, icon, summary, body, actions, hints, timeout)."""
        calls = self.iface(NOTIFY_NAME, NOTIFY_PATH, MOCK_IFACE).GetMethodCalls("Notify")
        return [tuple(_plain(a) for a in args) for _, args in calls]

    def capability_asks(self):
        """How many times the notification daemon was asked for its capabilities."""
        return len(self.iface(NOTIFY_NAME, NOTIFY_PATH, MOCK_IFACE).GetMethodCalls("GetCapabilities"))

    def notification_signal(self, name, signature, args):
        self.iface(NOTIFY_NAME, NOTIFY_PATH, MOCK_IFACE).EmitSignal(NOTIFY_NAME, name, signature, args)


def _plain(v):
    """dbus-python values as plain Python values."""
    import dbus
    if isinstance(v, dbus.Boolean):
        return bool(v)
    if isinstance(v, (dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64, dbus.Byte)):
        return int(v)
    if isinstance(v, dbus.Double):
        return float(v)
    if isinstance(v, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(v)
    if isinstance(v, dbus.Dictionary):
        return {_plain(k): _plain(x) for k, x in v.items()}
    if isinstance(v, (dbus.Array, dbus.Struct, list, tuple)):
        return [_plain(x) for x in v]
    return v


if __name__ == "__main__":
    _serve(sys.argv[1], host="--no-host" not in sys.argv[2:])
