"""A little Xlib through ctypes: find top-level windows, read their state, send a window-manager close request,
and record map/configure events from the root window. libX11 comes with GTK, so no extra package is needed."""

import ctypes
import ctypes.util
import select
import threading
import time

_x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")

Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
        ("root", Window), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom), ("format", ctypes.c_int),
        ("l", ctypes.c_long * 5),
    ]


class XAnyWindowEvent(ctypes.Structure):
    # The common head of CreateNotify, MapNotify, UnmapNotify, ConfigureNotify, DestroyNotify as seen through
    # SubstructureNotify on the root: `event` is the root (the parent for CreateNotify), `window` the child.
    _fields_ = [
        ("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p), ("event", Window), ("window", Window),
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("any", XAnyWindowEvent), ("client", XClientMessageEvent),
                ("pad", ctypes.c_long * 24)]


_x.XInitThreads.restype = ctypes.c_int
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XDefaultRootWindow.restype = Window
_x.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                          ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
_x.XQueryTree.restype = ctypes.c_int
_x.XFree.argtypes = [ctypes.c_void_p]
_x.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
_x.XFetchName.restype = ctypes.c_int
_x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
_x.XGetWindowAttributes.restype = ctypes.c_int
_x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x.XInternAtom.restype = Atom
_x.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
_x.XSendEvent.restype = ctypes.c_int
_x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x.XFlush.argtypes = [ctypes.c_void_p]
_x.XSelectInput.argtypes = [ctypes.c_void_p, Window, ctypes.c_long]
_x.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom, ctypes.POINTER(Atom),
    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
_x.XGetWindowProperty.restype = ctypes.c_int
_x.XPending.argtypes = [ctypes.c_void_p]
_x.XPending.restype = ctypes.c_int
_x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
_x.XConnectionNumber.argtypes = [ctypes.c_void_p]
_x.XConnectionNumber.restype = ctypes.c_int

# The default error handler ends the process; a window that vanishes between two calls is normal here.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
_x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
_x.XInitThreads()
_x.XSetErrorHandler(ctypes.cast(_ERROR_HANDLER, ctypes.c_void_p))

IS_UNMAPPED, IS_UNVIEWABLE, IS_VIEWABLE = 0, 1, 2
CREATE_NOTIFY, DESTROY_NOTIFY, UNMAP_NOTIFY, MAP_NOTIFY, CONFIGURE_NOTIFY = 16, 17, 18, 19, 22
_SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
_CLIENT_MESSAGE = 33


class Display:
    def __init__(self, name):
        self._d = _x.XOpenDisplay(name.encode())
        if not self._d:
            raise RuntimeError(f"cannot open X display {name}")
        self.root = _x.XDefaultRootWindow(self._d)

    def close(self):
        if self._d:
            _x.XCloseDisplay(self._d)
            self._d = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def children(self, window=None):
        root, parent = Window(), Window()
        kids = ctypes.POINTER(Window)()
        n = ctypes.c_uint()
        if not _x.XQueryTree(self._d, window or self.root, ctypes.byref(root), ctypes.byref(parent),
                             ctypes.byref(kids), ctypes.byref(n)):
            return []
        out = [kids[i] for i in range(n.value)]
        if kids:
            _x.XFree(kids)
        return out

    def name(self, window):
        p = ctypes.c_char_p()
        if not _x.XFetchName(self._d, window, ctypes.byref(p)) or not p.value:
            return None
        text = p.value.decode("utf-8", "replace")
        _x.XFree(p)
        return text

    def attributes(self, window):
        a = XWindowAttributes()
        if not _x.XGetWindowAttributes(self._d, window, ctypes.byref(a)):
            return None
        return a

    def pid(self, window):
        """The window's _NET_WM_PID, or None."""
        atom = _x.XInternAtom(self._d, b"_NET_WM_PID", 1)
        if not atom:
            return None
        kind, fmt, n, after = Atom(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ubyte)()
        if _x.XGetWindowProperty(self._d, window, atom, 0, 1, 0, 6,  # XA_CARDINAL
                                 ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(n), ctypes.byref(after),
                                 ctypes.byref(data)) != 0:
            return None
        try:
            if fmt.value != 32 or n.value != 1:
                return None
            return ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0]  # format 32 is stored as long
        finally:
            if data:
                _x.XFree(data)

    def toplevels(self, name, pid=None):
        """Top-level windows (children of the root, no window manager here) titled `name`, of process `pid` when
        given; override-redirect windows (menus, tooltips) left out."""
        found = []
        for w in self.children():
            a = self.attributes(w)
            if a is None or a.override_redirect or self.name(w) != name:
                continue
            if pid is None or self.pid(w) == pid:
                found.append(w)
        return found

    def state(self, window):
        """(map_state, (x, y, width, height)) or None when the window no longer exists."""
        a = self.attributes(window)
        if a is None:
            return None
        return a.map_state, (a.x, a.y, a.width, a.height)

    def request_close(self, window):
        """What a window manager sends when the user clicks the close button: WM_PROTOCOLS / WM_DELETE_WINDOW.
        A request, not a destruction: the client decides."""
        ev = XEvent()
        ev.client.type = _CLIENT_MESSAGE
        ev.client.window = window
        ev.client.message_type = _x.XInternAtom(self._d, b"WM_PROTOCOLS", 0)
        ev.client.format = 32
        ev.client.l[0] = _x.XInternAtom(self._d, b"WM_DELETE_WINDOW", 0)
        ev.client.l[1] = 0  # CurrentTime
        ok = _x.XSendEvent(self._d, window, 0, 0, ctypes.byref(ev))
        _x.XSync(self._d, 0)
        return bool(ok)


class RootRecorder:
    """Records, with wall-clock receive times, what happens to the root's children from the moment it starts:
    (time, type, window, (x, y, w, h) for create/configure)."""

    def __init__(self, display_name):
        self._name = display_name
        self.events = []
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()
        if not self._ready.wait(5):
            raise RuntimeError("X event recorder did not start")
        return self

    def stop(self):
        self._stop.set()
        self._thread.join(5)

    def snapshot(self):
        with self._lock:
            return list(self.events)

    def _run(self):
        d = _x.XOpenDisplay(self._name.encode())
        if not d:
            self._ready.set()
            return
        try:
            root = _x.XDefaultRootWindow(d)
            _x.XSelectInput(d, root, _SUBSTRUCTURE_NOTIFY_MASK)
            _x.XSync(d, 0)
            self._ready.set()
            fd = _x.XConnectionNumber(d)
            ev = XEvent()
            while not self._stop.is_set():
                if not _x.XPending(d):
                    select.select([fd], [], [], 0.05)
                    continue
                _x.XNextEvent(d, ctypes.byref(ev))
                t = time.time()
                kind = ev.type
                if kind not in (CREATE_NOTIFY, DESTROY_NOTIFY, UNMAP_NOTIFY, MAP_NOTIFY, CONFIGURE_NOTIFY):
                    continue
                a = ev.any
                geo = (a.x, a.y, a.width, a.height) if kind in (CREATE_NOTIFY, CONFIGURE_NOTIFY) else None
                with self._lock:
                    self.events.append((t, kind, a.window, geo))
        finally:
            _x.XCloseDisplay(d)
