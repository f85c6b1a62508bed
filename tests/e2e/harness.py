"""Runs the real pelory under Xvfb and drives it through WebKitWebDriver (selenium).

Each App gets a fresh folder with its own copy of the binary (the data folder `pelory-files` is created beside the
real executable, and /proc/self/exe resolves links), its own HOME/XDG folders, its own D-Bus session bus (so a
second instance never hands over to a leftover one) and its own WebKitWebDriver (the driver's environment is the
app's environment). Every wait has a deadline: a session request to an app that does not enable automation hangs.
"""

import contextlib
import json
import os
import select
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time
import urllib.request

import pytest
import urllib3
from selenium import webdriver
from selenium.webdriver.remote.remote_connection import RemoteConnection

import xwin

AUTOMATION_NAME = "Pelory"
SCREEN = (1920, 1080)


class Connection(RemoteConnection):
    """No retries (a retried POST /session would start a second app) and a timeout read at every request."""

    def __init__(self, url):
        super().__init__(url, keep_alive=False)

    def _get_connection_manager(self):
        return urllib3.PoolManager(timeout=self.get_timeout(), retries=False)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def stop_process(proc, grace=5.0):
    """SIGTERM, then SIGKILL after `grace`; proc is a Popen we started."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(5)


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A zombie is gone for our purposes.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Xvfb:
    """An X server on the first free display number (-displayfd)."""

    def __init__(self, width=SCREEN[0], height=SCREEN[1]):
        r, w = os.pipe()
        self.log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=self.log, start_new_session=True)
        os.close(w)
        # Read up to the newline: Xvfb dies ("Cannot write display number") if the pipe closes mid-answer.
        answer = b""
        deadline = time.monotonic() + 15
        try:
            while b"\n" not in answer:
                ready, _, _ = select.select([r], [], [], max(0.0, deadline - time.monotonic()))
                if not ready:
                    break
                chunk = os.read(r, 64)
                if not chunk:
                    break
                answer += chunk
        finally:
            os.close(r)
        number = answer.decode().strip()
        if not number:
            stop_process(self.proc)
            raise RuntimeError("Xvfb did not report a display: " + self.log_text())
        self.display = ":" + number
        try:
            wait_until(self.accepts, 5, what=f"Xvfb to accept connections on {self.display}")
        except TimeoutError:
            stop_process(self.proc)
            raise RuntimeError(f"Xvfb reported {self.display} but does not accept connections: {self.log_text()}")

    def accepts(self):
        try:
            xwin.Display(self.display).close()
            return True
        except RuntimeError:
            return False

    def log_text(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        stop_process(self.proc)
        self.log.close()


class App:
    """One launch of the app under WebKitWebDriver. `start()` creates the session and waits for the page."""

    def __init__(self, pelory, display, tmp_parent=None, folder="app", keyring=False):
        self.display = display
        self.keyring = keyring
        self.keyring_proc = None
        self.root = tempfile.mkdtemp(prefix="pelory-e2e-", dir=tmp_parent)
        self.bin_dir = os.path.join(self.root, folder)
        os.makedirs(self.bin_dir)
        self.exe = os.path.join(self.bin_dir, "pelory")
        shutil.copy2(pelory, self.exe)
        self.data_dir = os.path.join(self.bin_dir, "pelory-files")
        self.db_path = os.path.join(self.data_dir, "pelory.db")
        self.log_path = os.path.join(self.data_dir, "logs", "Pelory.log")
        self.pid_file = os.path.join(self.root, "app.pid")
        self.exit_file = os.path.join(self.root, "exit-code")
        self.out_file = os.path.join(self.root, "app.out")
        self.err_file = os.path.join(self.root, "app.err")
        self.wrapper = os.path.join(self.root, "run-pelory")
        self._write_wrapper()
        self.env = self._environment()
        self.dbus = None
        self.wd = None
        self.wd_port = None
        self.driver = None
        self.recorder = None

    # -- set-up -------------------------------------------------------------------------------------------------

    def _environment(self):
        home = os.path.join(self.root, "home")
        runtime = os.path.join(self.root, "runtime")
        for d in (home, os.path.join(home, ".config"), os.path.join(home, ".local", "share"),
                  os.path.join(home, ".cache")):
            os.makedirs(d, exist_ok=True)
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        os.chmod(runtime, 0o700)
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "DISPLAY": self.display,
            "GDK_BACKEND": "x11",
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
            "NO_AT_BRIDGE": "1",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        }
        if os.geteuid() == 0:
            env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        return env

    def _write_wrapper(self):
        # The driver starts this instead of the app: it keeps the app's pid and exit code, which the driver hides.
        q = lambda p: "'" + p.replace("'", "'\\''") + "'"
        script = f"""#!/bin/bash
{q(self.exe)} "$@" >>{q(self.out_file)} 2>>{q(self.err_file)} &
child=$!
echo "$child" >{q(self.pid_file)}.tmp && mv {q(self.pid_file)}.tmp {q(self.pid_file)}
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
while :; do
  wait "$child"; rc=$?
  kill -0 "$child" 2>/dev/null || break
done
wait "$child" 2>/dev/null; again=$?
[ "$again" -ne 127 ] && rc=$again
echo "$rc" >{q(self.exit_file)}.tmp && mv {q(self.exit_file)}.tmp {q(self.exit_file)}
exit "$rc"
"""
        with open(self.wrapper, "w") as f:
            f.write(script)
        os.chmod(self.wrapper, 0o755)

    def _start_dbus(self):
        r, w = os.pipe()
        self.dbus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={w}"],
            pass_fds=(w,), env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(w)
        try:
            ready, _, _ = select.select([r], [], [], 10)
            address = os.read(r, 4096).decode().strip() if ready else ""
        finally:
            os.close(r)
        if not address:
            raise RuntimeError("dbus-daemon did not print an address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        if self.keyring:
            self._start_keyring()

    def _start_keyring(self):
        """An unlocked gnome-keyring on the app's own bus, owning its name before the app starts (or the first
        client would start a second, locked one)."""
        self.keyring_proc = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            env=self.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        self.keyring_proc.stdin.write(b"pelory-test")
        self.keyring_proc.stdin.close()

        def owned():
            r = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                "org.freedesktop.secrets"], env=self.env, capture_output=True, text=True)
            return "true" in r.stdout
        wait_until(owned, 15, interval=0.1, what="gnome-keyring to own org.freedesktop.secrets")

    def _start_driver(self):
        # The port was free when free_port looked; a test process started at the same moment may bind it first.
        # That collision (and only it, as the driver words it) is met with another port.
        log_path = os.path.join(self.root, "webdriver.log")
        for attempt in range(3):
            self.wd_port = free_port()
            self.wd_log = open(log_path, "wb")
            self.wd = subprocess.Popen(["WebKitWebDriver", f"--port={self.wd_port}", "--host=127.0.0.1"],
                                       env=self.env, stdout=self.wd_log, stderr=subprocess.STDOUT,
                                       start_new_session=True)

            def ready():
                if self.wd.poll() is not None:
                    raise RuntimeError(f"WebKitWebDriver exited with {self.wd.returncode}")
                try:
                    with urllib.request.urlopen(f"http://127.0.0.1:{self.wd_port}/status", timeout=1) as r:
                        return json.load(r)["value"]["ready"]
                except OSError:
                    return False

            try:
                wait_until(ready, 15, what="WebKitWebDriver /status")
                return
            except RuntimeError:
                self.wd_log.close()
                with open(log_path, errors="replace") as f:
                    port_taken = "Unable to listen for HTTP server" in f.read()
                if attempt == 2 or not port_taken:
                    raise

    def start(self, session_timeout=30, page_timeout=30, record_x=False):
        try:
            xwin.Display(self.display).close()
        except RuntimeError:
            raise RuntimeError(f"the X server {self.display} does not accept connections") from None
        self._start_dbus()
        if record_x:
            self.recorder = xwin.RootRecorder(self.display).start()
        # WebKitWebDriver hands the app a remote-inspector port that was free when it looked; when another
        # process binds it first, the app cannot serve the session and the request hangs. That collision (and
        # only it) is met with a fresh driver, its new port and a fresh profile.
        for attempt in range(3):
            self._start_driver()
            try:
                return self._create_session(session_timeout, page_timeout)
            except RuntimeError:
                if attempt == 2 or not self._inspector_port_was_taken():
                    raise
                self._end_failed_launch()

    def _inspector_port_was_taken(self):
        try:
            with open(self.err_file, errors="replace") as f:
                err = f.read()
        except OSError:
            return False
        return "Failed to start remote inspector server" in err and "Address already in use" in err

    def _end_failed_launch(self):
        if os.path.exists(self.pid_file):
            pid = self.pid(1)
            if pid_alive(pid):
                os.kill(pid, signal.SIGKILL)
                wait_until(lambda: not pid_alive(pid), 5, what="the app to end")
            with contextlib.suppress(TimeoutError):
                self.exit_code(5)  # the wrapper records the end: gone before the next launch starts
        stop_process(self.wd)
        self.wd_log.close()
        for path in (self.pid_file, self.exit_file, self.out_file, self.err_file):
            if os.path.exists(path):
                os.remove(path)
        shutil.rmtree(self.data_dir, ignore_errors=True)

    def _create_session(self, session_timeout, page_timeout):
        opts = webdriver.WebKitGTKOptions()
        opts.binary_location = self.wrapper
        opts.add_argument("--automation")
        opts.set_capability("browserName", AUTOMATION_NAME)
        # Session creation hangs when the app does not enable automation, and also when the app dies at start:
        # bound the request, and watch the app meanwhile.
        RemoteConnection.set_timeout(session_timeout)
        outcome = {}

        def create():
            try:
                outcome["driver"] = webdriver.Remote(
                    command_executor=Connection(f"http://127.0.0.1:{self.wd_port}"), options=opts)
            except Exception as e:
                outcome["error"] = e

        t = threading.Thread(target=create, daemon=True)
        t.start()
        while t.is_alive():
            t.join(0.1)
            if t.is_alive() and self.has_exited():
                stop_process(self.wd)  # unblocks the pending request
                t.join(10)
                raise RuntimeError(f"the app exited with {self.exit_code(1)} before the WebDriver session was "
                                   f"created\n{self.diagnostics()}")
        if "error" in outcome:
            raise RuntimeError(f"WebDriver session not created: {outcome['error']}\n{self.diagnostics()}")
        self.driver = outcome["driver"]
        RemoteConnection.set_timeout(120)
        self.driver.set_script_timeout(30)
        self.wait_for_page(page_timeout)
        return self

    def wait_for_page(self, timeout=30):
        """Waits until the start page has the host bridge and has reported the database state."""
        probe = ("const h = window.__PELORY_HOST__; return [location.href, typeof h, "
                 "document.documentElement.dataset.dbState || null];")
        last = [None]

        def settled():
            try:
                last[0] = self.driver.execute_script(probe)
            except Exception as e:  # the page may be between documents
                last[0] = repr(e)
                return False
            return isinstance(last[0], list) and last[0][1] == "object" and last[0][2] in ("ready", "failed")

        try:
            wait_until(settled, timeout, interval=0.1, what="the start page's dbState")
        except TimeoutError:
            raise TimeoutError(f"page not ready: [href, typeof __PELORY_HOST__, dbState] = {last[0]}\n"
                               f"{self.diagnostics()}") from None
        return last[0][2]

    # -- the app ------------------------------------------------------------------------------------------------

    def pid(self, timeout=10):
        def read():
            try:
                with open(self.pid_file) as f:
                    return int(f.read().strip())
            except (OSError, ValueError):
                return None
        return wait_until(read, timeout, what="the app's pid file")

    def exit_code(self, timeout=15):
        """The app's exit code as recorded by the wrapper (128+N for a signal N); raises on timeout."""
        def read():
            try:
                with open(self.exit_file) as f:
                    return f.read().strip() or None
            except OSError:
                return None
        return int(wait_until(read, timeout, what="the app to exit"))

    def has_exited(self):
        return os.path.exists(self.exit_file)

    def diagnostics(self, tail=40):
        parts = []
        for label, path in (("app stderr", self.err_file), ("app stdout", self.out_file),
                            ("webdriver", os.path.join(self.root, "webdriver.log"))):
            try:
                with open(path, errors="replace") as f:
                    lines = f.read().splitlines()[-tail:]
            except OSError:
                continue
            if lines:
                parts.append(f"--- {label} ({path}) ---\n" + "\n".join(lines))
        return "\n".join(parts)

    # -- X windows ----------------------------------------------------------------------------------------------

    def main_window(self, timeout=10):
        """The X id of this app's top-level window titled "Pelory"."""
        pid = self.pid()
        with xwin.Display(self.display) as d:
            found = wait_until(lambda: d.toplevels(AUTOMATION_NAME, pid), timeout,
                               what=f"a top-level window 'Pelory' of pid {pid}")
            if len(found) != 1:
                raise AssertionError(f"expected one top-level 'Pelory' window of pid {pid}, found {len(found)}")
            return found[0]

    def screenshot(self, window, path):
        """The window as the X server holds it. (WebDriver's screenshot never answers when WebKit runs without
        compositing, as it must under Xvfb here.)"""
        env = {"DISPLAY": self.display, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        subprocess.run(["import", "-window", hex(window), path], env=env, check=True, timeout=30, capture_output=True)

    def window_state(self, window):
        with xwin.Display(self.display) as d:
            return d.state(window)

    def map_state(self, window):
        """xwin.IS_VIEWABLE / IS_UNMAPPED / IS_UNVIEWABLE, or None when the window is gone."""
        s = self.window_state(window)
        return None if s is None else s[0]

    # -- tear-down ----------------------------------------------------------------------------------------------

    def stop(self):
        if self.driver is not None:
            RemoteConnection.set_timeout(10)
            try:
                self.driver.quit()
            except Exception:
                pass
            self.driver = None
        if self.recorder is not None:
            self.recorder.stop()
        # The driver closes its session but an app that ignores the close would stay: end it by its pid.
        if os.path.exists(self.pid_file):
            pid = self.pid(1)
            for sig, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
                if not pid_alive(pid):
                    break
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    break
                try:
                    wait_until(lambda: not pid_alive(pid), wait, what="the app to end")
                except TimeoutError:
                    pass
        stop_process(self.wd)
        if self.keyring_proc is not None:
            stop_process(self.keyring_proc)
            self.keyring_proc = None
        stop_process(self.dbus)
        if getattr(self, "wd_log", None):
            self.wd_log.close()

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


# -- page calls ---------------------------------------------------------------------------------------------------

_INVOKE = """
const [cmd, args, done] = arguments;
const host = window.__PELORY_HOST__;
if (!host) { done({error: "window.__PELORY_HOST__ is missing", error_type: "harness"}); return; }
let p;
try { p = args === null ? host.invoke(cmd) : host.invoke(cmd, args); }
catch (e) { done({error: String(e), error_type: "threw synchronously"}); return; }
p.then(v => done({ok: v === undefined ? null : v}),
       e => done(typeof e === "string" ? {error: e} : {error: String(e), error_type: typeof e}));
"""


def invoke(driver, cmd, args=None):
    """Calls window.__PELORY_HOST__.invoke(cmd, args) in the page and awaits it: {"ok": value} or {"error": text}.
    A rejection that is not a plain string also carries "error_type"."""
    return driver.execute_async_script(_INVOKE, cmd, args)


def invoke_nowait(driver, cmd, args=None):
    """Starts a call without awaiting its answer (for calls that end the process)."""
    # Deferred so that the script's own answer reaches the driver before the process may end.
    driver.execute_script("const [c, a] = arguments;"
                          "setTimeout(() => window.__PELORY_HOST__.invoke(c, a || {}).catch(() => {}), 100);"
                          "return true;", cmd, args)


def alice_imap_config(dovecot):
    """The ImapConfig of the test Dovecot's user alice over implicit TLS."""
    return {"host": dovecot.host, "port": dovecot.imaps_port, "username": "alice@example.test", "password": "alicepass",
            "security": "ssl"}


def trusted_imap_app(app, imap_config):
    """The app once it has signed in to the test Dovecot with imap_config. Skips the module against a build that does
    not trust the test CA (only a build configured with -DPELORY_TEST_SETTINGS=ON does, and nothing at run time may
    change what the app trusts)."""
    r = invoke(app.driver, "imap_test_connection", {"config": imap_config})
    if "certificate verify failed" in str(r.get("error", "")):
        pytest.skip("this build does not trust the test CA (configure with -DPELORY_TEST_SETTINGS=ON)")
    assert r == {"ok": None}, r
    return app


# ---- a stand-in system browser ----------------------------------------------------------------------------

def install_fake_browser(app):
    """Makes a desktop entry the default handler of http and https links in the app's own XDG folders; its program
    only writes the URL it was given to a file (nothing is fetched). Returns that file's path."""
    return install_fake_handler(app, "browser", ("http", "https"), opened="opened-urls")


def install_fake_handler(app, name, schemes, opened=None):
    """A stand-in program `name`, made the default handler of the URL `schemes` in the app's own XDG folders
    (handlers installed before stay); it only writes the URL it was given to a file. Returns that file's path."""
    opened = os.path.join(app.root, opened or f"opened-{name}")
    script = os.path.join(app.root, f"fake-{name}")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{opened}'\n")
    os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
    apps = os.path.join(app.env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    entry = f"pelory-test-{name}.desktop"
    mime = "".join(f"x-scheme-handler/{s};" for s in schemes)
    with open(os.path.join(apps, entry), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Test {name}\n"
                f"Exec={script} %u\nMimeType={mime}\nNoDisplay=true\n")
    mimeapps = os.path.join(app.env["XDG_CONFIG_HOME"], "mimeapps.list")
    header = "" if os.path.exists(mimeapps) else "[Default Applications]\n"
    with open(mimeapps, "a") as f:
        f.write(header + "".join(f"x-scheme-handler/{s}={entry}\n" for s in schemes))
    return opened


def opened_urls(path):
    try:
        with open(path) as f:
            return [line.strip() for line in f if line.strip()]
    except FileNotFoundError:
        return []


@contextlib.contextmanager
def fresh_app(pelory, keyring=False, ready=None):
    """A fresh app on its own X server (with a keyring on its bus when asked), once the page's automation hooks (and
    `ready`, a page expression, when given) are there; stopped and removed after. For the benches under bench/."""
    x = Xvfb()
    app = App(os.path.abspath(pelory), x.display, keyring=keyring)
    try:
        app.start()
        wait_until(lambda: app.driver.execute_script("return typeof window.__PELORY_TEST__") == "object", 10,
                   what="the page's automation hooks")
        if ready:
            wait_until(lambda: app.driver.execute_script("return !!(" + ready + ")"), 10, what=ready)
        yield app
    finally:
        app.stop()
        app.cleanup()
        x.stop()


def run_script(app, script, *args, timeout=300):
    """Runs `script` as an async WebDriver script with `args` under a time limit, and answers its value."""
    RemoteConnection.set_timeout(timeout + 100)
    app.driver.set_script_timeout(timeout)
    return app.driver.execute_async_script(script, *args)


def run_in_fresh_app(pelory, script, *args, timeout=300, ready=None, keyring=False):
    """Runs `script` (see run_script) in a fresh_app and answers its value."""
    with fresh_app(pelory, keyring=keyring, ready=ready) as app:
        return run_script(app, script, *args, timeout=timeout)



class WindowManager:
    """openbox on the test display, for what only a window manager does (maximising). It reparents top-levels into
    its frames, so start it only around the tests that need it."""

    def __init__(self, display, root):
        env = {"DISPLAY": display, "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": root,
               "XDG_CONFIG_HOME": os.path.join(root, ".config"), "XDG_CACHE_HOME": os.path.join(root, ".cache")}
        self.proc = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        time.sleep(0.5)
        if self.proc.poll() is not None:
            raise RuntimeError(f"openbox exited with {self.proc.returncode}")

    def stop(self):
        stop_process(self.proc)


# -- shared helpers of the feature tests ---------------------------------------------------------------------------

_RUN_IN_PAGE = """
const done = arguments[arguments.length - 1];
const args = Array.prototype.slice.call(arguments, 0, -1);
const T = window.__PELORY_TEST__;
if (!T) { done({error: "window.__PELORY_TEST__ is missing"}); return; }
%s
(async (...args) => { %s })(...args).then(
  v => done({ok: v === undefined ? null : v}),
  e => done({error: typeof e === "string" ? e : String(e && e.stack || e)}));
"""


def run_in_page(driver, prelude, body, *args):
    """page_run with `prelude` declared too (kept for the callers that still pass their own)."""
    return page_run(driver, body, *args, prelude=prelude)


def smtp_fixture_module():
    """tests/servers/smtp/fixture.py, loaded under its own name (the Dovecot one is also called fixture.py)."""
    import importlib.util
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers", "smtp", "fixture.py")
    spec = importlib.util.spec_from_file_location("smtp_fixture", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


_PAGE_PRELUDE = ("const L = T.dataLayer, A = T.accountsStore, S = T.accountsStore, M = T.mailListStore, "
                 "P = T.prefsStore, C = T.compose;")


def page_run(driver, body, *args, prelude=""):
    """Runs `body` (an async function body) in the page and answers its value; a rejection fails the test with the
    page's text. At hand: `args` (the extra arguments), T the automation hooks, L the data layer, A (or S) the
    accounts store, M the mail list store, P the preferences, C the compose hooks, and what `prelude` declares."""
    # The caller's prelude opens the function, so that it may declare again a name of the usual ones.
    r = driver.execute_async_script(_RUN_IN_PAGE % (_PAGE_PRELUDE, prelude + "\n" + body), *args)
    if "error" in r:
        raise AssertionError("page: " + r["error"])
    return r["ok"]


def reload_page(app):
    """Reloads the page and waits until it and its automation hooks are back."""
    app.driver.execute_script("location.reload()")
    time.sleep(0.3)
    app.wait_for_page()
    wait_until(lambda: app.driver.execute_script("return typeof window.__PELORY_TEST__") == "object", 10,
               what="the hooks after a reload")


def newest_message(dovecot, user, password, folder):
    """(flags, bytes) of the folder's newest message, read back over IMAP; (), b"" when it is empty."""
    import imaplib
    import ssl
    ca = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "tls", "ca.crt")
    with imaplib.IMAP4_SSL(dovecot.host, dovecot.imaps_port, ssl_context=ssl.create_default_context(cafile=ca)) as m:
        m.login(user, password)
        typ, _ = m.select('"%s"' % folder, readonly=True)
        assert typ == "OK"
        typ, data = m.uid("FETCH", "*", "(FLAGS BODY.PEEK[])")
        assert typ == "OK", data
        if not data or data[0] is None:
            return (), b""
        head, body = data[0]
        return imaplib.ParseFlags(head), body
