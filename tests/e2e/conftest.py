import os
import signal
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import desktop_bus  # noqa: E402
import harness  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def pytest_addoption(parser):
    parser.addoption("--pelory", default=os.environ.get("PELORY_BIN"), help="the built pelory executable")
    parser.addoption("--artifacts", default=os.environ.get("PELORY_ARTIFACTS",
                                                           os.path.join(REPO, "build", "artifacts")),
                     help="folder for screenshots")


def pytest_configure(config):
    # An outer timeout sends SIGTERM: turn it into an interruption so that fixtures stop Xvfb, drivers and apps.
    def interrupt(signum, frame):
        raise KeyboardInterrupt(f"signal {signum}")
    signal.signal(signal.SIGTERM, interrupt)


@pytest.fixture(scope="session")
def pelory_bin(request):
    path = request.config.getoption("--pelory")
    if not path or not os.access(path, os.X_OK):
        pytest.exit(f"no executable pelory given (--pelory or PELORY_BIN): {path!r}", returncode=2)
    return os.path.abspath(path)


@pytest.fixture(scope="session")
def artifacts(request):
    path = os.path.abspath(request.config.getoption("--artifacts"))
    os.makedirs(path, exist_ok=True)
    return path


@pytest.fixture(scope="session")
def xserver():
    x = harness.Xvfb()
    yield x
    x.stop()


@pytest.fixture(scope="session")
def tmp_parent(tmp_path_factory):
    return str(tmp_path_factory.mktemp("apps"))


def _finish(app, request, failed_before):
    app.stop()
    # Keep the folder (binary copy, logs, database) only when something failed.
    if request.session.testsfailed == failed_before:
        app.cleanup()


@pytest.fixture
def unstarted_app(pelory_bin, xserver, tmp_parent, request):
    """A fresh copy of the app with its folders, not yet started."""
    failed_before = request.session.testsfailed
    app = harness.App(pelory_bin, xserver.display, tmp_parent)
    yield app
    _finish(app, request, failed_before)


@pytest.fixture
def app(unstarted_app):
    """A fresh app, its page ready (or failed: tests check which)."""
    return unstarted_app.start()


class DesktopApp(harness.App):
    """An app whose session bus also carries the desktop's services, started before the app: a panel's
    StatusNotifierWatcher (with a host that shows the tray icon, unless tray_host is false) and LauncherEntry
    recorder, and, when asked, the mock notification daemon."""

    def __init__(self, *args, notifications=True, tray_host=True, **kwargs):
        super().__init__(*args, **kwargs)
        self.services = None
        self._services_options = {"notifications": notifications, "tray_host": tray_host}

    def _start_dbus(self):
        super()._start_dbus()
        self.services = desktop_bus.Services(self.env, self.root, **self._services_options)

    def stop(self):
        if self.services is not None:
            self.services.stop()
            self.services = None
        super().stop()


def started(app_class, pelory_bin, xserver, tmp_parent, request, **options):
    """Starts an app of the class for a fixture to yield from; stopped and kept or removed after."""
    failed_before = request.session.testsfailed
    app = app_class(pelory_bin, xserver.display, tmp_parent, **options)
    try:
        app.start()
        yield app
    finally:
        _finish(app, request, failed_before)


@pytest.fixture
def tray_app(pelory_bin, xserver, tmp_parent, request):
    """A fresh app on a desktop whose panel shows its tray icon."""
    yield from started(DesktopApp, pelory_bin, xserver, tmp_parent, request, notifications=False)


def running_app(pelory_bin, xserver, tmp_parent, request, **app_options):
    """Starts an app (App's options) for a module's fixture to yield from; stopped and kept or removed after."""
    yield from started(harness.App, pelory_bin, xserver, tmp_parent, request, **app_options)


@pytest.fixture(scope="module")
def shared_app(pelory_bin, xserver, tmp_parent, request):
    """One app for a module of tests that leave it running and unchanged."""
    yield from running_app(pelory_bin, xserver, tmp_parent, request)


@pytest.fixture(scope="module")
def dovecot():
    """A Dovecot of its own for the module, on 127.0.0.1 (tests/servers/dovecot). A module that seeds mail
    before its tests defines its own `dovecot`."""
    sys.path.insert(0, os.path.join(REPO, "tests", "servers", "dovecot"))
    from fixture import Dovecot
    d = Dovecot()
    d.start()
    try:
        yield d
    finally:
        d.stop()


@pytest.fixture(scope="module")
def smtpd():
    """An aiosmtpd of its own for the module, on 127.0.0.1 (tests/servers/smtp)."""
    s = harness.smtp_fixture_module().SmtpServer()
    s.start()
    try:
        yield s
    finally:
        s.stop()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    # On failure, add what the app and the driver printed.
    outcome = yield
    report = outcome.get_result()
    if report.when == "call" and report.failed:
        for name in ("app", "shared_app", "unstarted_app", "tray_app", "trayless_app"):
            a = item.funcargs.get(name)
            if isinstance(a, harness.App):
                report.sections.append((f"pelory ({a.root})", a.diagnostics()))
                break
