#!/usr/bin/python3
"""smtpd.py as a fixture for end-to-end tests (the twin of smtp_server.cpp).

    from fixture import SmtpServer          # tests/servers/smtp on sys.path
    with SmtpServer() as s:                 # s.host, s.smtps_port, s.submission_port, s.plain_port
        ...
        mails = s.wait_for_messages(1)      # [{"listener", "tls", "mail_from", "rcpt_to", "auth_user",
                                            #   "auth_mechanism", "data": bytes, ...}]
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
from owned_tempdir import make_owned_tempdir  # noqa: E402
DEFAULT_USERS = (("alice@example.test", "alicepass"), ("bob@example.test", "bobpass"))


class SmtpServer:
    host = "127.0.0.1"

    def __init__(self, users=DEFAULT_USERS, offer_plain=True, reply_delay=0.0):
        self.users = list(users)
        self.offer_plain = offer_plain
        self.reply_delay = reply_delay
        self.root = None
        self.proc = None
        self.smtps_port = self.submission_port = self.plain_port = None

    @property
    def out_dir(self):
        return os.path.join(self.root, "out")

    def start(self):
        self.root = make_owned_tempdir("pelory-smtp-")
        argv = ["/usr/bin/python3", os.path.join(HERE, "smtpd.py"), "--out", self.out_dir, "--exit-on-stdin-eof"]
        for name, password in self.users:
            argv += ["--user", "%s:%s" % (name, password)]
        if not self.offer_plain:
            argv.append("--no-plain")
        if self.reply_delay:
            argv += ["--reply-delay", str(self.reply_delay)]
        self._log = open(os.path.join(self.root, "smtpd.log"), "wb")
        # stdin stays open as a pipe: when this process goes away, so does the server.
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._log)
        line = self.proc.stdout.readline()
        if not line:
            self.stop()
            raise RuntimeError("smtpd.py did not start")
        ports = json.loads(line)
        self.smtps_port, self.submission_port, self.plain_port = ports["smtps"], ports["submission"], ports["plain"]
        return self

    def stop(self):
        if self.proc is not None:
            if self.proc.poll() is None:
                self.proc.send_signal(signal.SIGTERM)
                try:
                    self.proc.wait(10)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait()
            for f in (self.proc.stdin, self.proc.stdout):
                if f:
                    f.close()
            self.proc = None
            self._log.close()
        if self.root:
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def log(self):
        with open(os.path.join(self.root, "smtpd.log"), errors="replace") as f:
            return f.read()

    def messages(self):
        out = []
        for name in sorted(os.listdir(self.out_dir)):
            if not name.endswith(".json"):
                continue
            with open(os.path.join(self.out_dir, name)) as f:
                meta = json.load(f)
            with open(os.path.join(self.out_dir, name[:-5] + ".eml"), "rb") as f:
                meta["data"] = f.read()
            out.append(meta)
        return out

    def wait_for_messages(self, n, timeout=5.0):
        end = time.monotonic() + timeout
        while True:
            m = self.messages()
            if len(m) >= n or time.monotonic() >= end:
                return m
            time.sleep(0.01)
