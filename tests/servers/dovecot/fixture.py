#!/usr/bin/python3
"""A real Dovecot for end-to-end tests: the twin of dovecot.cpp, on the same dovecot.conf.in.

    from fixture import Dovecot            # tests/servers/dovecot on sys.path
    with Dovecot() as d:                   # started from a temp folder on free loopback ports
        d.seed_generated("alice@example.test", "INBOX", 1000)
        ... d.host, d.imaps_port (TLS from the first byte), d.imap_port (STARTTLS, 127.0.0.1 counts as
        secured), d.strict_host / d.strict_port (127.0.0.2: STARTTLS required) ...
    # stopped here; nothing is left running

As a command (for shell-driven tests): `fixture.py run [--seed USER:FOLDER:COUNT ...]` prints one JSON line
{"host", "imaps", "imap", "strict_host", "strict", "root"} once the server accepts connections, and stops it on
SIGTERM, SIGINT or when its standard input closes.

Runs as root (Dovecot drops to nobody for mail, and refuses uid 0 for it).
"""
import argparse
import ctypes
import datetime as _dt
import json
import os
import pwd
import grp
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
from owned_tempdir import make_owned_tempdir  # noqa: E402
TLS_DIR = os.path.normpath(os.path.join(HERE, "..", "..", "fixtures", "tls"))
TEMPLATE = os.path.join(HERE, "dovecot.conf.in")
DEFAULT_USERS = (("alice@example.test", "alicepass"), ("bob@example.test", "bobpass"))
_FLAG_LETTERS = {"\\Draft": "D", "\\Flagged": "F", "\\Answered": "R", "\\Seen": "S", "\\Deleted": "T"}
_seq_lock = threading.Lock()
_seq = 0


def _next_seq():
    global _seq
    with _seq_lock:
        _seq += 1
        return _seq


def free_port(address="127.0.0.1"):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def wait_for_port(address, port, timeout):
    end = time.monotonic() + timeout
    while True:
        try:
            with socket.create_connection((address, port), timeout=0.5):
                return True
        except OSError:
            if time.monotonic() >= end:
                return False
            time.sleep(0.005)


def wait_for_line(address, port, prefix, timeout):
    """Connects and reads lines until one begins with prefix (bytes); False on a close or timeout."""
    end = time.monotonic() + timeout
    try:
        with socket.create_connection((address, port), timeout=timeout) as s:
            buf = b""
            while time.monotonic() < end:
                s.settimeout(max(0.01, end - time.monotonic()))
                chunk = s.recv(1024)
                if not chunk:
                    return False
                buf += chunk
                if any(line.startswith(prefix) for line in buf.split(b"\n")[:-1]):
                    return True
    except OSError:
        pass
    return False


def group_members(pgid):
    out = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if len(fields) >= 3 and int(fields[2]) == pgid and fields[0] != "Z":
            out.append(int(name))
    return out


def _comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def _die_with_parent():
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def make_message(subject="Test message", sender="Alice <alice@example.test>", to="Bob <bob@example.test>",
                 date=None, message_id=None, body="Hello.\r\n", extra_headers=()):
    """A small RFC 5322 message with CRLF line ends, as bytes."""
    date = date or _dt.datetime.now(_dt.timezone.utc)
    message_id = message_id or "<%d.%d@example.test>" % (int(date.timestamp()), _next_seq())
    lines = ["From: " + sender, "To: " + to, "Subject: " + subject,
             "Date: " + date.strftime("%a, %d %b %Y %H:%M:%S +0000"), "Message-ID: " + message_id,
             "MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8"] + list(extra_headers)
    return ("\r\n".join(lines) + "\r\n\r\n" + body).encode("utf-8")


class Dovecot:
    host = "127.0.0.1"
    strict_host = "127.0.0.2"

    def __init__(self, users=DEFAULT_USERS, extra_config=""):
        self.users = list(users)
        self.extra_config = extra_config
        self.root = None
        self.proc = None
        self.imap_port = self.imaps_port = self.strict_port = None
        nobody, nogroup = pwd.getpwnam("nobody"), grp.getgrnam("nogroup")
        self._uid, self._gid = nobody.pw_uid, nogroup.gr_gid

    # -- life cycle ------------------------------------------------------------------------------------------
    def start(self):
        if os.geteuid() != 0:
            raise RuntimeError("the Dovecot fixture runs as root (it drops to nobody itself)")
        self.root = make_owned_tempdir("pelory-dovecot-")
        os.chmod(self.root, 0o755)
        for sub in ("run", "state", "log", "mail"):
            os.makedirs(os.path.join(self.root, sub))
        os.chown(os.path.join(self.root, "mail"), self._uid, self._gid)
        users = os.path.join(self.root, "users")
        with open(users, "w") as f:
            for name, password in self.users:
                f.write("%s:{PLAIN}%s::::::\n" % (name, password))
        os.chmod(users, 0o644)
        last_log = ""
        for _ in range(5):
            imap, imaps, strict = free_port(), free_port(), free_port(self.strict_host)
            while imaps == imap:
                imaps = free_port()
            self._write_config(imap, imaps, strict)
            log = open(os.path.join(self.root, "log", "stdout.log"), "ab")
            self.proc = subprocess.Popen(["/usr/sbin/dovecot", "-F", "-c", self.config_path], stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=subprocess.STDOUT, start_new_session=True,
                                         preexec_fn=_die_with_parent)
            log.close()
            end = time.monotonic() + 10
            up = False
            while time.monotonic() < end and self.proc.poll() is None:
                # The greeting with capabilities comes once the login process has its auth process; tests
                # start with a server past that point.
                if (wait_for_port(self.host, imaps, 0.02) and wait_for_port(self.strict_host, strict, 5)
                        and wait_for_line(self.host, imap, b"* OK [CAPABILITY", 5)):
                    up = True
                    break
            if up and self.proc.poll() is None:
                self.imap_port, self.imaps_port, self.strict_port = imap, imaps, strict
                return self
            self._stop_process()
            last_log = self.log()
            if "Address already in use" not in last_log:
                break
        self._remove_root()
        raise RuntimeError("Dovecot did not start:\n" + last_log)

    def stop(self):
        self._stop_process()
        self._remove_root()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _stop_process(self):
        """SIGTERM, repeated every 100 ms. Dovecot then waits for its workers, and a fixed second more once only
        its log process is left; a test instance has nothing worth that wait, so the group is killed once only the
        log process is left, or after 500 ms at the latest."""
        if self.proc is None:
            return
        group = self.proc.pid
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            begun = last_term = time.monotonic()
            while self.proc.poll() is None:
                others = [p for p in group_members(group) if p != group]
                now = time.monotonic()
                if all(_comm(p) == "log" for p in others) or now - begun >= 0.5:
                    self._kill_group(group)
                    break
                if now - last_term >= 0.1:
                    self.proc.send_signal(signal.SIGTERM)
                    last_term = now
                time.sleep(0.002)
        self.proc.wait()
        if group_members(group):
            self._kill_group(group)
        self.proc = None

    @staticmethod
    def _kill_group(group):
        try:
            os.killpg(group, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def _remove_root(self):
        if self.root:
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None

    def _write_config(self, imap, imaps, strict):
        with open(TEMPLATE) as f:
            text = f.read()
        values = {
            "@INSTANCE@": "pelory-test-" + os.path.basename(self.root),
            "@ROOT@": self.root,
            "@CERT@": os.path.join(TLS_DIR, "server.crt"),
            "@KEY@": os.path.join(TLS_DIR, "server.key"),
            "@MAIL_UID@": str(self._uid),
            "@MAIL_GID@": str(self._gid),
            "@IMAP_PORT@": str(imap),
            "@IMAPS_PORT@": str(imaps),
            "@STRICT_PORT@": str(strict),
            "@EXTRA@": self.extra_config,
        }
        for k, v in values.items():
            text = text.replace(k, v)
        with open(self.config_path, "w") as f:
            f.write(text)

    # -- inspection ------------------------------------------------------------------------------------------
    @property
    def config_path(self):
        return os.path.join(self.root, "dovecot.conf")

    def log(self):
        out = ""
        for name in ("stdout.log", "dovecot.log"):
            try:
                with open(os.path.join(self.root, "log", name), errors="replace") as f:
                    out += f.read()
            except OSError:
                pass
        return out

    def doveadm(self, *args):
        r = subprocess.run(["/usr/bin/doveadm", "-c", self.config_path] + list(args), capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("doveadm %s failed: %s" % (" ".join(args), r.stderr))
        return r.stdout

    def message_count(self, user, folder="INBOX"):
        out = self.doveadm("mailbox", "status", "-u", user, "messages", folder)
        return int(out.strip().split("=", 1)[1])

    def home(self, user):
        local, _, domain = user.partition("@")
        return os.path.join(self.root, "mail", domain, local) if domain else os.path.join(self.root, "mail", user)

    def maildir(self, user, folder="INBOX"):
        md = os.path.join(self.home(user), "Maildir")
        return md if folder == "INBOX" else os.path.join(md, "." + folder.replace("/", "."))

    # -- seeding ---------------------------------------------------------------------------------------------
    def _ensure_maildir(self, user, folder):
        mail = os.path.join(self.root, "mail")
        path = self.home(user)
        chain = []
        while path != mail:
            chain.append(path)
            path = os.path.dirname(path)
        md = self.maildir(user, folder)
        for d in list(reversed(chain)) + [os.path.join(self.home(user), "Maildir"), md] + [
                os.path.join(md, s) for s in ("cur", "new", "tmp")]:
            if not os.path.isdir(d):
                os.mkdir(d, 0o700)
            os.chown(d, self._uid, self._gid)
        if folder != "INBOX" and not os.path.exists(os.path.join(md, "maildirfolder")):
            open(os.path.join(md, "maildirfolder"), "w").close()
            os.chown(os.path.join(md, "maildirfolder"), self._uid, self._gid)
        return md

    def seed(self, user, folder, messages):
        """Writes messages straight into the folder's maildir (created when missing; the server may run).
        messages: iterable of (raw bytes, flags, internal date) where flags are IMAP flags ("\\Seen", ...) or
        keywords, and the date is a datetime or epoch seconds (None = now). Returns how many were written."""
        md = self._ensure_maildir(user, folder)
        kw_file = os.path.join(md, "dovecot-keywords")
        keywords = []
        if os.path.exists(kw_file):
            with open(kw_file) as f:
                keywords = [line.rstrip("\n").split(" ", 1)[1] for line in f if " " in line]
        kw_before = list(keywords)
        pid = os.getpid()
        written = 0
        for raw, flags, when in messages:
            if isinstance(raw, str):
                raw = raw.encode("utf-8")
            when = time.time() if when is None else when.timestamp() if isinstance(when, _dt.datetime) else when
            sys_letters, kw_letters = set(), set()
            for flag in flags or ():
                if flag in _FLAG_LETTERS:
                    sys_letters.add(_FLAG_LETTERS[flag])
                elif flag.startswith("\\"):
                    raise ValueError("unknown system flag " + flag)
                else:
                    if flag not in keywords:
                        if len(keywords) >= 26:
                            raise ValueError("more than 26 keywords in one maildir")
                        keywords.append(flag)
                    kw_letters.add(chr(ord("a") + keywords.index(flag)))
            bare_lf = raw.count(b"\n") - raw.count(b"\r\n")
            name = "%d.M%dP%dQ%d.pelory,S=%d,W=%d:2,%s%s" % (int(when), _next_seq(), pid, written, len(raw),
                                                              len(raw) + bare_lf, "".join(sorted(sys_letters)),
                                                              "".join(sorted(kw_letters)))
            path = os.path.join(md, "cur", name)
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            try:
                os.write(fd, raw)
                os.fchown(fd, self._uid, self._gid)
            finally:
                os.close(fd)
            os.utime(path, (int(when), int(when)))
            written += 1
        if keywords != kw_before:
            with open(kw_file, "w") as f:
                f.write("".join("%d %s\n" % (i, k) for i, k in enumerate(keywords)))
            os.chown(kw_file, self._uid, self._gid)
        return written

    def seed_generated(self, user, folder, count):
        """count messages "Message 1".. dated one minute apart ending now; every even-numbered one \\Seen."""
        now = int(time.time())

        def gen():
            for i in range(1, count + 1):
                when = now - 60 * (count - i)
                date = _dt.datetime.fromtimestamp(when, _dt.timezone.utc)
                raw = make_message(subject="Message %d" % i, date=date,
                                   message_id="<seed-%d-%d@example.test>" % (i, _next_seq()),
                                   body="Body of message %d.\r\n" % i)
                yield raw, (["\\Seen"] if i % 2 == 0 else []), when
        return self.seed(user, folder, gen())


def _main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("command", choices=["run"])
    p.add_argument("--seed", action="append", default=[], metavar="USER:FOLDER:COUNT")
    args = p.parse_args(argv)
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())

    def watch_stdin():
        try:
            while os.read(sys.stdin.fileno(), 4096):
                pass
        except OSError:
            pass
        stop.set()
    with Dovecot() as d:
        for item in args.seed:
            user, folder, count = item.rsplit(":", 2)
            d.seed_generated(user, folder, int(count))
        print(json.dumps({"host": d.host, "imaps": d.imaps_port, "imap": d.imap_port,
                          "strict_host": d.strict_host, "strict": d.strict_port, "root": d.root}), flush=True)
        if not sys.stdin.isatty():
            threading.Thread(target=watch_stdin, daemon=True).start()
        while not stop.wait(0.2):
            pass


if __name__ == "__main__":
    _main()
