"""How the process starts and ends."""

import os
import signal
import subprocess

import pytest

import harness
from harness import invoke, invoke_nowait


def test_app_quit_exits_with_zero(app):
    assert invoke(app.driver, "ping") == {"ok": "pong"}
    pid = app.pid()
    invoke_nowait(app.driver, "app_quit")
    assert app.exit_code(timeout=15) == 0
    assert not harness.pid_alive(pid)


def test_sigterm_exits_with_zero(app):
    pid = app.pid()
    os.kill(pid, signal.SIGTERM)
    assert app.exit_code(timeout=15) == 0


def test_url_keeps_spaces_and_non_ascii(pelory_bin, xserver, tmp_parent):
    app = harness.App(pelory_bin, xserver.display, tmp_parent, folder="Mail Apps/Grüße")
    try:
        app.start()
        url = invoke(app.driver, "get_database_url")
        assert url == {"ok": "sqlite:" + os.path.realpath(app.db_path)}
        assert "Mail Apps/Grüße/pelory-files/pelory.db" in url["ok"]
        assert app.driver.execute_script("return document.documentElement.dataset.dbState") == "ready"
        assert os.path.isfile(app.db_path)
    finally:
        app.stop()


def test_data_folder_that_is_a_file_is_fatal(unstarted_app):
    app = unstarted_app
    with open(app.data_dir, "w") as f:
        f.write("not a folder\n")
    env = dict(app.env)
    try:
        r = subprocess.run([app.exe], env=env, cwd=app.root, capture_output=True, timeout=20)
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"the app kept running with a file named pelory-files beside it: {e.stderr!r}")
    err = r.stderr.decode(errors="replace")
    assert r.returncode != 0, err
    assert "create pelory-files" in err
    assert os.path.isfile(app.data_dir)  # left as it was
